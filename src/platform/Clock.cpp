#include "platform/Clock.h"

#include <limits>
#include <mutex>

namespace {

std::function<QDateTime()> &source()
{
    static std::function<QDateTime()> s;
    return s;
}

struct SecondCache
{
    std::mutex mutex;
    qint64 second = std::numeric_limits<qint64>::min();
    QTime time;
};

SecondCache &secondCache()
{
    static SecondCache cache;
    return cache;
}

} // namespace

QDateTime Clock::now()
{
    const auto &s = source();
    return s ? s() : QDateTime::currentDateTime();
}

QTime Clock::timeOfDay()
{
    const auto &s = source();
    // The seconds since the epoch come from the system without any look-up of the zone.
    const qint64 second = s ? s().toSecsSinceEpoch() : QDateTime::currentSecsSinceEpoch();
    SecondCache &cache = secondCache();
    std::lock_guard lock(cache.mutex);
    if (second != cache.second) {
        cache.time = QDateTime::fromSecsSinceEpoch(second, Qt::LocalTime).time();
        cache.second = second;
    }
    return cache.time;
}

void Clock::setSource(std::function<QDateTime()> source_)
{
    source() = std::move(source_);
    // The kept time of day belongs to the old source.
    SecondCache &cache = secondCache();
    std::lock_guard lock(cache.mutex);
    cache.second = std::numeric_limits<qint64>::min();
}
