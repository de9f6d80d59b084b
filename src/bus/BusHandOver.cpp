#include "bus/BusHandOver.h"

#include <exception>

#include "data/CodeSiteObject.h"

BusHandOver::BusHandOver(QObject *parent)
    : QObject(parent)
{
}

BusHandOver::~BusHandOver() = default;

void BusHandOver::call(std::function<void()> fn)
{
    auto entry = std::make_shared<Call>();
    entry->fn = std::move(fn);
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(entry);
    }
    m_changed.notify_all();
    QMetaObject::invokeMethod(this, [this] { runPending(); }, Qt::QueuedConnection);

    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&entry] { return entry->done; });
}

void BusHandOver::waitUntil(const std::function<bool()> &done)
{
    std::unique_lock lock(m_mutex);
    while (!done()) {
        if (!m_calls.empty())
            runOne(lock);
        else
            m_changed.wait(lock);
    }
}

void BusHandOver::notify()
{
    // Taking the lock orders the caller's change before a waiter's next look at its condition.
    { std::lock_guard lock(m_mutex); }
    m_changed.notify_all();
}

bool BusHandOver::isCallWaiting() const
{
    std::lock_guard lock(m_mutex);
    return !m_calls.empty();
}

void BusHandOver::runPending()
{
    // A call that waitUntil() ran already leaves its posted event with nothing to do.
    std::unique_lock lock(m_mutex);
    while (!m_calls.empty())
        runOne(lock);
}

void BusHandOver::runOne(std::unique_lock<std::mutex> &lock)
{
    const std::shared_ptr<Call> entry = m_calls.front();
    m_calls.pop_front();
    lock.unlock();
    ++m_depth;
    try {
        entry->fn();
    } catch (const std::exception &e) {
        CodeSite::Send(QStringLiteral("Hand-over failed: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        CodeSite::Send(QStringLiteral("Hand-over failed"));
    }
    --m_depth;
    lock.lock();
    entry->done = true;
    m_changed.notify_all();
}
