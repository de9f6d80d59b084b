// Hand-overs in bursts: the owner keeps running calls without going back to its event loop, and
// must neither lose a call that comes as it stops watching nor keep its event loop waiting.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "bus/BusHandOver.h"
#include "support/TestSupport.h"

using dvtest::waitFor;

TEST(BusHandOverTest, EveryCallRunsOnceInOrderOnTheOwnerWhateverTheGapsBetweenThem)
{
    BusHandOver handOver;
    const std::thread::id owner = std::this_thread::get_id();
    std::vector<int> ran;
    std::atomic<bool> finished{false};
    bool allOnOwner = true;
    bool eachDoneOnReturn = true;
    std::thread worker([&] {
        // Gaps around the owner's watch window, so calls come while it watches, just after it
        // stopped and while it sleeps in its event loop.
        const std::chrono::microseconds gaps[] = {std::chrono::microseconds(0), BusHandOver::SpinWindow / 2,
                                                  BusHandOver::SpinWindow, BusHandOver::SpinWindow * 2,
                                                  std::chrono::microseconds(1500)};
        std::shared_ptr<BusHandOver::Call> started;
        for (int i = 0; i < 3000; ++i) {
            const auto fn = [&, i] {
                allOnOwner = allOnOwner && std::this_thread::get_id() == owner;
                ran.push_back(i);
            };
            // Some said to be part of a burst, so the owner watches for the next one, which may be
            // late or come after a call that was not; some not waited for until after the gap.
            if (i % 3 == 0) {
                started = handOver.start(fn);
            } else {
                handOver.call(fn, true);
                // The call has returned, so its function has run.
                eachDoneOnReturn = eachDoneOnReturn && int(ran.size()) == i + 1;
            }
            if (i % 7 < 5)
                std::this_thread::sleep_for(gaps[i % 7]);
            handOver.finish(started);
            eachDoneOnReturn = eachDoneOnReturn && int(ran.size()) == i + 1 && !started;
        }
        finished = true;
    });
    const bool done = waitFor([&] { return finished.load(); });
    worker.join();
    ASSERT_TRUE(done);
    ASSERT_EQ(ran.size(), 3000u);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(ran[std::size_t(i)], i);
    EXPECT_TRUE(allOnOwner);
    EXPECT_TRUE(eachDoneOnReturn);
}

TEST(BusHandOverTest, AnEndlessBurstLeavesTheEventLoopAndPostsTheirTurn)
{
    using std::chrono::steady_clock;
    BusHandOver handOver;
    std::atomic<int> turn{0};
    std::atomic<bool> stop{false};
    std::atomic<int> ended{0};
    int calls = 0;
    // Two workers take turns, and each call returns only once the other's next call waits, so
    // the owner finds a call waiting after every call for as long as the workers go on.
    const auto work = [&](int me) {
        const auto giveUp = steady_clock::now() + std::chrono::seconds(10);
        while (!stop && steady_clock::now() < giveUp) {
            if (turn != me) {
                std::this_thread::yield();
                continue;
            }
            handOver.call(
                [&, me] {
                    ++calls;
                    turn = 1 - me;
                    const auto limit = steady_clock::now() + std::chrono::seconds(1);
                    while (!stop && !handOver.isCallWaiting() && steady_clock::now() < limit)
                        std::this_thread::yield();
                },
                true);
        }
        ++ended;
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    waitFor([&] { return calls > 0; });
    bool timerFired = false;
    QTimer::singleShot(20, [&] { timerFired = true; });
    const bool timerServed = waitFor([&] { return timerFired; }, 15000);
    bool postRan = false;
    std::thread([&] { handOver.post([&] { postRan = true; }); }).join();
    const bool postServed = waitFor([&] { return postRan; }, 15000);
    const bool burstStillRunning = ended == 0;
    stop = true;
    // Their last calls still need the event loop.
    waitFor([&] { return ended == 2; });
    first.join();
    second.join();
    EXPECT_TRUE(timerServed);
    EXPECT_TRUE(postServed);
    EXPECT_TRUE(burstStillRunning);
}

namespace {

// One worker makes calls back to back; counts the calls that ran in the same turn of the owner's
// event loop as the call before them, so the owner had watched for them instead of sleeping.
int callsInTheTurnOfTheirPredecessor(bool nextWaiting)
{
    BusHandOver handOver;
    int turn = 0;
    int lastTurn = -1;
    int sameTurn = 0;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            handOver.call(
                [&] {
                    sameTurn += turn == lastTurn ? 1 : 0;
                    lastTurn = turn;
                },
                nextWaiting);
        }
        finished = true;
    });
    // Wakes the loop below once the worker has finished.
    QTimer tick;
    tick.start(10);
    while (!finished) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ++turn;
    }
    worker.join();
    return sameTurn;
}

} // namespace

TEST(BusHandOverTest, TheOwnerWatchesForTheNextCallOnlyInABurst)
{
    // Calls one at a time: watching would cost both threads on every call.
    EXPECT_EQ(callsInTheTurnOfTheirPredecessor(false), 0);
    // A burst: some calls at least were caught while the owner watched, whatever the machine's load.
    EXPECT_GT(callsInTheTurnOfTheirPredecessor(true), 0);
}
