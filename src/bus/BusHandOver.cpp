#include "bus/BusHandOver.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "platform/CodeSiteObject.h"
#include "platform/Errors.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Watching the other thread only pays when it runs on a processor of its own meanwhile.
bool watchingPays()
{
    static const bool pays = std::thread::hardware_concurrency() > 1;
    return pays;
}

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until ready() holds or end has passed; true when it holds. The clock is read only every few
// turns: a watch that reads it on every turn spends much of its time there.
template<typename Ready>
bool watchUntil(const Ready &ready, SteadyClock::time_point end)
{
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (ready())
                return true;
            relax();
        }
        if (SteadyClock::now() >= end)
            return ready();
    }
}

void runTraced(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        CodeSite::Send(QStringLiteral("Hand-over failed: ") + errorText(e));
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
    // An owner that sleeps watching for a call stops for a post too.
    m_changed.notify_all();
    wakeOwner();
}

BusHandOver::Watch BusHandOver::enqueue(const std::shared_ptr<Call> &entry)
{
    Watch ownerWatch = Watch::None;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(entry);
        m_callCount.store(m_calls.size(), std::memory_order_release);
        ownerWatch = m_ownerWatch;
    }
    m_changed.notify_all();
    if (ownerWatch == Watch::None)
        wakeOwner();
    return ownerWatch;
}

std::shared_ptr<BusHandOver::Call> BusHandOver::start(std::function<void()> fn)
{
    auto entry = std::make_shared<Call>();
    entry->fn = std::move(fn);
    enqueue(entry);
    return entry;
}

void BusHandOver::finish(std::shared_ptr<Call> &pending)
{
    if (!pending)
        return;
    if (!pending->done.load(std::memory_order_acquire)) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&pending] { return pending->done.load(std::memory_order_acquire); });
    }
    pending.reset();
}

void BusHandOver::call(std::function<void()> fn, bool nextWaiting)
{
    auto entry = std::make_shared<Call>();
    entry->fn = std::move(fn);
    entry->nextWaiting = nextWaiting;
    const Watch ownerWatch = enqueue(entry);

    // Only an owner that spun takes the call at once; one that has to be woken first takes
    // longer than spinning for it is worth.
    const auto done = [&entry] { return entry->done.load(std::memory_order_acquire); };
    const bool watchedInVain =
        ownerWatch == Watch::Spinning && !watchUntil(done, SteadyClock::now() + SpinWindow);
    std::unique_lock lock(m_mutex);
    if (watchedInVain)
        backOff();
    m_changed.wait(lock, done);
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
    // A call that waitUntil() ran already leaves its wake-up with nothing to do.
    std::unique_lock lock(m_mutex);
    const SteadyClock::time_point until = SteadyClock::now() + DrainBudget;
    bool ran = false;
    bool burst = false;
    do {
        while (!m_calls.empty() && (!ran || SteadyClock::now() < until)) {
            burst = m_calls.front()->nextWaiting;
            runOne(lock);
            ran = true;
        }
    } while (burst && m_calls.empty() && m_posts.empty() && watchForCall(lock, until));
    // Calls left for the event loop's next round, some of which came while we watched and did
    // not wake it.
    if (!m_calls.empty())
        wakeOwner();
    std::deque<std::function<void()>> posts;
    posts.swap(m_posts);
    lock.unlock();
    for (const auto &fn : posts)
        runTraced(fn);
}

bool BusHandOver::watchForCall(std::unique_lock<std::mutex> &lock, SteadyClock::time_point until)
{
    SteadyClock::time_point now = SteadyClock::now();
    if (now >= until)
        return false;
    // A call that comes while we watch is seen here, so its worker leaves the descriptor alone;
    // one that comes after we stop watching wakes the event loop as usual.
    if (m_sleepingWatches > 0 || !watchingPays()) {
        m_sleepingWatches = std::max(0, m_sleepingWatches - 1);
    } else {
        const SteadyClock::time_point end = std::min(until, now + SpinWindow);
        m_ownerWatch = Watch::Spinning;
        lock.unlock();
        watchUntil([this] { return m_callCount.load(std::memory_order_acquire) != 0; }, end);
        lock.lock();
        m_ownerWatch = Watch::None;
        if (!m_calls.empty()) {
            m_backOff = 1;
            return true;
        }
        // A spin cut short by the budget says nothing about the worker.
        if (end >= until)
            return false;
        backOff();
    }
    // The worker has its next call ready, so it comes as soon as the worker gets a processor:
    // waiting for it asleep costs less than a round of the event loop.
    m_ownerWatch = Watch::Sleeping;
    m_changed.wait_until(lock, until, [this] { return !m_calls.empty() || !m_posts.empty(); });
    m_ownerWatch = Watch::None;
    return !m_calls.empty();
}

void BusHandOver::backOff()
{
    m_sleepingWatches = std::max(m_sleepingWatches, m_backOff);
    m_backOff = std::min(2 * m_backOff, MaxBackOff);
}

void BusHandOver::runOne(std::unique_lock<std::mutex> &lock)
{
    const std::shared_ptr<Call> entry = m_calls.front();
    m_calls.pop_front();
    m_callCount.store(m_calls.size(), std::memory_order_release);
    lock.unlock();
    ++m_depth;
    runTraced(entry->fn);
    --m_depth;
    lock.lock();
    entry->done.store(true, std::memory_order_release);
    m_changed.notify_all();
}
