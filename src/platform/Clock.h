#pragma once

#include <functional>

#include <QDateTime>

// The program's one clock. Tests replace its source; set it only while no other thread reads it.
class Clock
{
public:
    static QDateTime now();
    static QDate today() { return now().date(); }

    // An empty function restores the system clock.
    static void setSource(std::function<QDateTime()> source);
};
