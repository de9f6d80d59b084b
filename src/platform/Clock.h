#pragma once

#include <functional>

#include <QDateTime>
#include <QTime>

// The program's one clock. Tests replace its source; set it only while no other thread reads it.
// Every function is thread-safe otherwise.
class Clock
{
public:
    static QDateTime now();
    static QDate today() { return now().date(); }
    // The local time of day to the second, for callers that ask many times a second (a line per
    // received telegram): working out local time reads the time-zone rules, so it is done once
    // per second of UTC and the answer kept until the second changes. A change of daylight-saving
    // time therefore shows from its first second on. With a source set, the source's instant in
    // local time.
    static QTime timeOfDay();

    // An empty function restores the system clock.
    static void setSource(std::function<QDateTime()> source);
};
