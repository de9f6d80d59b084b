#pragma once

#include <functional>

#include <QString>

// Where the libraries below the program's own data layer (the bus link, the project-server client)
// send a line for the day log, so they need nothing of that layer to log. Start-up connects the
// sink to the day log; while nothing is connected a line goes nowhere.
//
// Lines are written on the thread that writes them, which for every writer today is the
// user-interface thread, as the day log requires. Connecting or disconnecting is done on that
// thread too, before any line is written or after the last. The sink swallows nothing itself:
// the day log swallows its own errors.
class LogSink
{
public:
    LogSink() = delete;

    static void Connect(std::function<void(const QString &line)> sink);
    static void Disconnect() { Connect({}); }
    static void Write(const QString &line);
};
