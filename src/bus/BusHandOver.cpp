#include "bus/BusHandOver.h"

#include <cerrno>
#include <exception>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "data/CodeSiteObject.h"

namespace {

void runTraced(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        CodeSite::Send(QStringLiteral("Hand-over failed: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        CodeSite::Send(QStringLiteral("Hand-over failed"));
    }
}

} // namespace

BusHandOver::BusHandOver(QObject *parent)
    : QObject(parent)
    , m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_wakeFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    m_notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        quint64 count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        runPending();
    });
}

BusHandOver::~BusHandOver()
{
    delete m_notifier;
    ::close(m_wakeFd);
}

void BusHandOver::wakeOwner()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void BusHandOver::post(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        m_posts.push_back(std::move(fn));
    }
    wakeOwner();
}

void BusHandOver::call(std::function<void()> fn)
{
    auto entry = std::make_shared<Call>();
    entry->fn = std::move(fn);
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(entry);
    }
    m_changed.notify_all();
    wakeOwner();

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
    std::deque<std::function<void()>> posts;
    posts.swap(m_posts);
    lock.unlock();
    for (const auto &fn : posts)
        runTraced(fn);
}

void BusHandOver::runOne(std::unique_lock<std::mutex> &lock)
{
    const std::shared_ptr<Call> entry = m_calls.front();
    m_calls.pop_front();
    lock.unlock();
    ++m_depth;
    runTraced(entry->fn);
    --m_depth;
    lock.lock();
    entry->done = true;
    m_changed.notify_all();
}
