#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <QObject>

class QSocketNotifier;

// Runs functions handed over by worker threads on the thread that owns this object. With call()
// the worker waits until its function has returned; the owner runs those from its event loop, and
// also inside waitUntil() while it waits for a worker, so a worker that is in the middle of a
// hand-over when the owner starts waiting for it finishes instead of deadlocking both. start()
// hands a function over the same way but lets the worker wait for it later, with finish(). post()
// does not wait; posted functions run from the event loop only.
//
// Workers wake the owner through an event descriptor of our own rather than Qt's posted events,
// so every hand-over is ordered by our lock alone. The owner must have waited for every worker
// before it destroys this object.
//
// A call still waits for its function, one at a time, but a burst of them does not pay for a
// round of the owner's event loop at every call. A worker that already holds its next call says
// so (nextWaiting); having run such a call from its event loop, the owner watches for the next one
// before it returns to the loop, and never keeps the loop waiting longer than DrainBudget in all.
// It spins for up to SpinWindow, and a worker whose call it spun for spins for that call to be
// done for up to SpinWindow before it sleeps: neither thread sleeps while the burst goes well.
// After that the owner waits for the call asleep on its lock. A spin that runs out means the other
// thread did not get a processor in time (or ran a long function), so the owner leaves out the
// spin of the next watch, of twice as many after every further spin that runs out, until a spin
// pays again: busy processors lose no time to spinning. Calls that come one at a time are not
// watched for: the owner sleeps in its event loop and the worker on the lock. On a single
// processor nobody spins.
class BusHandOver : public QObject
{
public:
    explicit BusHandOver(QObject *parent = nullptr);
    ~BusHandOver() override;

    Q_DISABLE_COPY(BusHandOver)

    struct Call;

    // Worker thread: runs fn on the owner thread and returns once it has returned. An exception
    // from fn is traced on the owner thread and never reaches the worker. nextWaiting: the worker
    // already has the call that will follow this one, so a burst is under way.
    void call(std::function<void()> fn, bool nextWaiting = false);
    // Worker thread: hands fn over as call() does, but returns at once, for a worker that has
    // nothing to do until something else wakes it. It must finish() the call before it hands
    // anything else over and before it ends, so its calls still run one at a time and in order;
    // meanwhile it can sleep on what it waits for next and be woken once, rather than once when
    // the call has returned and again when its next work comes.
    std::shared_ptr<Call> start(std::function<void()> fn);
    // Worker thread: waits until the call start() made has returned, then clears pending. An
    // empty pending returns at once.
    void finish(std::shared_ptr<Call> &pending);
    // Any thread: runs fn on the owner thread later. An exception from fn is traced.
    void post(std::function<void()> fn);

    // Owner thread: waits until done() holds, running handed-over functions meanwhile. done() is
    // evaluated under the hand-over's lock, so a worker must change what it reads before notify().
    void waitUntil(const std::function<bool()> &done);

    // Any thread: wakes waitUntil() to look at its condition again.
    void notify();

    // Owner thread: how many handed-over functions are running on the stack right now. While one
    // is, waiting for its worker would wait for ourselves.
    int depth() const { return m_depth; }

    // Any thread: a worker waits for the owner to run its function.
    bool isCallWaiting() const;

    static constexpr std::chrono::microseconds SpinWindow{50};
    static constexpr std::chrono::milliseconds DrainBudget{5};
    // The most watches without a spin after spins that ran out.
    static constexpr int MaxBackOff = 1024;

    struct Call
    {
        std::function<void()> fn;
        bool nextWaiting = false;
        std::atomic<bool> done{false};
    };

private:
    // Worker thread: queues the call and wakes the owner unless it watches; how the owner watched.
    enum class Watch { None, Spinning, Sleeping };
    Watch enqueue(const std::shared_ptr<Call> &entry);

    void runPending();
    void runOne(std::unique_lock<std::mutex> &lock);
    // Owner thread, lock held: watches for a next call until until has passed, spinning for the
    // first SpinWindow unless it backs off; true when one came.
    bool watchForCall(std::unique_lock<std::mutex> &lock, std::chrono::steady_clock::time_point until);
    // Lock held: a spin ran out; the next watches do not spin.
    void backOff();
    void wakeOwner();

    int m_wakeFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::deque<std::function<void()>> m_posts;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Call>> m_calls;
    // m_calls.size(), for watching without the lock.
    std::atomic<std::size_t> m_callCount{0};
    // The owner watches for calls and needs no wake-up through the descriptor; when it spins, a
    // worker spins too.
    Watch m_ownerWatch = Watch::None;
    // Watches still to make without a spin, and how many the next spin that runs out adds.
    int m_sleepingWatches = 0;
    int m_backOff = 1;
    int m_depth = 0;
};
