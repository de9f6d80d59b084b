/*
 * Holds one callback that Write forwards each line to; until Connect installs one, Write drops the
 * line.
 */
#include "platform/LogSink.h"

namespace {
std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> connected;
    return connected;
}
} // namespace

void LogSink::Connect(std::function<void(const QString &line)> sink_)
{
    sink() = std::move(sink_);
}

void LogSink::Write(const QString &line)
{
    // An empty std::function, which is what Disconnect installs, is skipped rather than called.
    if (sink())
        sink()(line);
}
