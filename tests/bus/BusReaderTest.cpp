// The reader on one end of a socket pair, the test's thread its owner: it sleeps while nothing
// arrives, and stop() or wake() reach it there although the link stays up.

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include "bus/BusHandOver.h"
#include "bus/BusReader.h"
#include "bus/TBusLink.h"
#include "support/TestSupport.h"

using dvtest::waitFor;

namespace {

class BusReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        link = std::make_shared<TBusLink>(fds[0]);
        peer = fds[1];
        BusReader::Handlers handlers;
        handlers.telegram = [this](quint8 lsb, quint8 msb) { telegrams.emplace_back(lsb, msb); };
        handlers.afterPass = [this] { ++passes; };
        reader = std::make_unique<BusReader>(link, handOver, std::move(handlers));
        reader->start();
    }

    void TearDown() override
    {
        // A reader that missed its stop still ends once its peer has gone.
        if (peer >= 0)
            ::close(peer);
        reader.reset();
    }

    void send(std::vector<quint8> bytes)
    {
        ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Until the reader has handed over every telegram sent so far and gone back to its wait.
    void settle(std::size_t telegramCount)
    {
        ASSERT_TRUE(waitFor([&] { return telegrams.size() == telegramCount; }));
        waitFor([] { return false; }, 100);
    }

    // How often the reader's thread has gone to sleep and been woken.
    static long readerWakeUps()
    {
        long wakeUps = 0;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString dir = tasks.filePath(task) + QLatin1Char('/');
            if (dvtest::readFile(dir + QStringLiteral("comm")).trimmed() != "Bus Verbinding")
                continue;
            const QByteArray status = dvtest::readFile(dir + QStringLiteral("status"));
            const QByteArray key = "\nvoluntary_ctxt_switches:";
            const qsizetype at = status.indexOf(key);
            if (at >= 0)
                wakeUps += status.mid(at + key.size()).split('\n').front().trimmed().toLong();
        }
        return wakeUps;
    }

    // Heap bytes in use, large blocks included.
    static std::size_t heapInUse()
    {
        const struct mallinfo2 info = ::mallinfo2();
        return info.uordblks + info.hblkhd;
    }

    BusHandOver handOver;
    std::shared_ptr<TBusLink> link;
    int peer = -1;
    std::atomic<int> passes{0};
    std::vector<std::pair<int, int>> telegrams;
    std::unique_ptr<BusReader> reader;
};

} // namespace

TEST_F(BusReaderTest, AnIdleReaderSleepsUntilBytesCome)
{
    send({1, 0x31});
    settle(1);
    const int before = passes;
    waitFor([] { return false; }, 300);
    // A reader that looked every few milliseconds would have made a hundred passes by now.
    EXPECT_LE(passes - before, 1);

    send({2, 0x31});
    ASSERT_TRUE(waitFor([&] { return telegrams.size() == 2; }));
    EXPECT_EQ(telegrams, (std::vector<std::pair<int, int>>{{1, 0x31}, {2, 0x31}}));
}

TEST_F(BusReaderTest, ATelegramThatComesAloneWakesTheReaderOnce)
{
    settle(0);
    const long before = readerWakeUps();
    constexpr int kLone = 100;
    for (int i = 0; i < kLone; ++i) {
        send({quint8(i), 0x31});
        ASSERT_TRUE(waitFor([&] { return telegrams.size() == std::size_t(i + 1); }));
        // Some time between telegrams, as on a quiet bus.
        waitFor([] { return false; }, 2);
    }
    const long wakeUps = readerWakeUps() - before;
    // A reader woken when its telegram comes and again when the handler has returned makes two a
    // telegram.
    EXPECT_GE(wakeUps, kLone / 2);
    EXPECT_LT(wakeUps, kLone * 3 / 2);
    for (int i = 0; i < kLone; ++i)
        ASSERT_EQ(telegrams[std::size_t(i)], std::make_pair(i, 0x31));
}

TEST_F(BusReaderTest, StopReachesASleepingReaderWhileTheLinkStaysUp)
{
    settle(0);
    const int before = passes;
    reader->stop();
    ASSERT_TRUE(waitFor([&] { return passes > before; }, 10000)) << "the reader slept through its stop";
    EXPECT_TRUE(reader->join());
    EXPECT_TRUE(link->IsAlive());
    EXPECT_TRUE(telegrams.empty());
}

TEST_F(BusReaderTest, WakeGivesASleepingReaderAPassWithoutATelegram)
{
    settle(0);
    const int before = passes;
    reader->wake();
    ASSERT_TRUE(waitFor([&] { return passes > before; }, 10000)) << "the reader slept through its wake-up";
    EXPECT_TRUE(telegrams.empty());
    send({3, 0x31});
    ASSERT_TRUE(waitFor([&] { return telegrams.size() == 1; }));
}

TEST_F(BusReaderTest, AStreamOneByteOutOfStepWithItsWritesKeepsItsBufferSmall)
{
    constexpr int kWrites = 50000;
    telegrams.reserve(kWrites + 1);
    // From here on every read leaves the first byte of a telegram behind.
    send({0x10});
    settle(0);
    const std::size_t heapBefore = heapInUse();
    for (int i = 0; i < kWrites; ++i) {
        send({quint8(i), 0x31});
        while (telegrams.size() < std::size_t(i + 1))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const std::size_t heapAfter = heapInUse();
    EXPECT_EQ(telegrams.front(), std::make_pair(0x10, 0));
    EXPECT_EQ(telegrams.back(), std::make_pair(0x31, (kWrites - 1) % 256));
    // Keeping every byte read would take twice as many bytes as there were writes.
    EXPECT_LT(heapAfter, heapBefore + kWrites) << heapAfter - heapBefore;
}
