// The bus link against the simulated gateway on loopback: pairing, watchdog, reconnects, the
// hand-over to the user-interface thread and failing writes.

#include <chrono>
#include <thread>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "BusTestSupport.h"

using namespace bustest;

namespace {

// Each test starts its own simulated gateway, points the bus at it and reads back through probe
// what the bus handed over and which events it reported, while dayLog collects the logged lines.
// Members are built in declaration order and torn down in reverse, so bus must stay declared
// before probe, which is built from it.
class BusLinkTest : public ::testing::Test
{
protected:
    void start(BusGatewayOptions options = {})
    {
        // Assigning a new gateway destroys any earlier one, so a test that calls start again talks
        // only to the new gateway. A failed ASSERT here returns from this helper only; the calling
        // test goes on.
        gateway = startGateway(std::move(options));
        ASSERT_TRUE(gateway);
    }

    void connectBus()
    {
        // Both ends: what the gateway sends before it has taken the connection reaches no one.
        const int accepted = gateway->AcceptedConnections();
        // The count read first makes the wait need a fresh acceptance. With a gateway kept over
        // several rounds, round 1 waits for more than 0 accepted and round 2 for more than 1, not
        // for an acceptance left over from before.
        bus.SetConnection(QStringLiteral("127.0.0.1"), gateway->Port());
        ASSERT_TRUE(waitFor([&] { return bus.Connected() && gateway->AcceptedConnections() > accepted; }));
    }

    // A keypad on the gateway at group 2, address 40, which the bus's message builders address.
    GatewayModule addressKeypad()
    {
        GatewayModule keypad;
        keypad.group = 2;
        keypad.address = 40;
        // The bus's message builders use CurrentMember, and the returned module carries the same
        // group and address. A caller must push the module into the gateway options before start
        // for the request to find it.
        bus.CurrentMember = [] {
            TBusMember m;
            m.Group = 2;
            m.Address = 40;
            return m;
        };
        return keypad;
    }

    void waitForTelegrams(std::size_t count)
    {
        // Waits for at least count, so extra telegrams do not end the wait; the tests compare
        // exact contents afterwards. The current size goes into the failure message.
        ASSERT_TRUE(waitFor([&] { return probe.telegrams.size() >= count; })) << probe.telegrams.size();
    }

    ScopedDayLog dayLog;
    std::unique_ptr<BusGateway> gateway;
    TdmBusConnection bus;
    SlotProbe probe{bus};
};

// Flattens the pairs into the wire order, low byte first, e.g. {(1,2),(3,4)} becomes 1, 2, 3, 4.
std::vector<quint8> bytesOf(const std::vector<Telegram> &telegrams)
{
    std::vector<quint8> bytes;
    for (const auto &[lsb, msb] : telegrams) {
        bytes.push_back(quint8(lsb));
        bytes.push_back(quint8(msb));
    }
    return bytes;
}

// Varied values, so any telegram out of place or wrongly paired changes the comparison: i = 0
// gives (0, 1), i = 1 gives (7, 14), and i = 40 gives (280 % 256 = 24, 521 % 256 = 9).
std::vector<Telegram> sampleTelegrams(int count)
{
    std::vector<Telegram> telegrams;
    for (int i = 0; i < count; ++i)
        telegrams.emplace_back(i * 7 % 256, (i * 13 + 1) % 256);
    return telegrams;
}

} // namespace

TEST_F(BusLinkTest, PairsTelegramsHoweverTheStreamIsCut)
{
    for (GatewayChunking chunking :
         {GatewayChunking::AllAtOnce, GatewayChunking::OneTelegram, GatewayChunking::SplitTelegram}) {
        SCOPED_TRACE(int(chunking));
        BusGatewayOptions options;
        options.chunking = chunking;
        start(options);
        connectBus();
        // probe outlives each round's gateway, so telegrams from the round before are cleared.
        probe.telegrams.clear();
        const auto sent = sampleTelegrams(chunking == GatewayChunking::SplitTelegram ? 20 : 300);
        gateway->Send(bytesOf(sent));
        waitForTelegrams(sent.size());
        EXPECT_EQ(probe.telegrams, sent);
        // The reset ends this round's link so the next round's connectBus starts a new one.
        bus.ResetConnection();
    }
}

TEST_F(BusLinkTest, AnOddByteWaitsForItsPartner)
{
    start();
    connectBus();
    // 1 and 2 pair at once while 3 waits; 4 completes (3, 4) while 5 waits; 6 completes (5, 6).
    gateway->Send({1, 2, 3});
    waitForTelegrams(1);
    gateway->Send({4, 5});
    waitForTelegrams(2);
    gateway->Send({6});
    waitForTelegrams(3);
    EXPECT_EQ(probe.telegrams, (std::vector<Telegram>{{1, 2}, {3, 4}, {5, 6}}));
}

TEST_F(BusLinkTest, GatewayCloseIsNoticedOnEveryConnectionAndPairingStartsAfresh)
{
    start();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        connectBus();
        // The gateway stays the same over the rounds, and only its clients are dropped.
        gateway->Send({0x40, 0x31});
        waitForTelegrams(1);
        // A byte left without its partner when the link goes must not pair with the next link's.
        gateway->Send({0x99});
        gateway->DropClients();
        ASSERT_TRUE(waitFor([this, round] { return probe.count(QStringLiteral("disconnect")) == round; }));
        EXPECT_FALSE(bus.Connected());
        // Had the lone 0x99 been kept, the next round would hand over (0x99, 0x40) instead of
        // (0x40, 0x31).
        EXPECT_EQ(probe.telegrams, (std::vector<Telegram>{{0x40, 0x31}}));
        probe.telegrams.clear();
    }
    EXPECT_EQ(probe.count(QStringLiteral("connect")), 3);
}

TEST_F(BusLinkTest, SetConnectionOnAnOpenLinkClosesItFirst)
{
    start();
    connectBus();
    // The test expects this address to reach the same gateway: one disconnect between two
    // connects, and one connection left open there.
    bus.SetConnection(QStringLiteral("127.0.0.1"), gateway->Port() + 65536);
    ASSERT_TRUE(waitFor([this] { return probe.events.size() == 3; }));
    EXPECT_EQ(probe.events, (QStringList{"connect", "disconnect", "connect"}));
    ASSERT_TRUE(waitFor([this] { return gateway->OpenConnections() == 1; }));
    gateway->Send({8, 0x21});
    waitForTelegrams(1);
    EXPECT_EQ(probe.telegrams, (std::vector<Telegram>{{8, 0x21}}));
}

TEST_F(BusLinkTest, SendDataWritesOneTelegramOnlyWhileConnected)
{
    start();
    // Going by the expected events, each reset records an erase, and one on an open link records a
    // disconnect before it.
    bus.ResetConnection(); // before any connection: nothing to report
    EXPECT_FALSE(bus.SendData(1, 2, true));
    connectBus();
    bus.ResetConnection();
    EXPECT_FALSE(bus.SendData(3, 4, true));
    EXPECT_FALSE(bus.SendData(5, 6, false));
    connectBus();
    // Only the low byte of each value goes out: 0x1F5 becomes 0xF5 and 0x131 becomes 0x31. The
    // gateway numbers this link 2, as it is the second it took.
    EXPECT_TRUE(bus.SendData(0x1F5, 0x131, false));
    ASSERT_TRUE(waitFor([this] { return gateway->Received().size() == 1; }));

    EXPECT_EQ(telegramsOf(gateway->Received()), (std::vector<Telegram>{{0xF5, 0x31}}));
    EXPECT_EQ(gateway->Received().front().connection, 2);
    EXPECT_EQ(probe.events, (QStringList{"erase", "connect", "disconnect", "erase", "connect"}));
    // Writes refused while disconnected leave no log line.
    EXPECT_TRUE(dayLog.lines().isEmpty());
}

TEST_F(BusLinkTest, ResetWhileAHandOverWaitsDeliversThatTelegram)
{
    start();
    connectBus();
    // The user-interface thread is busy when the telegram arrives, then resets the link.
    gateway->Send({9, 0x90});
    // The test thread stays out of its event loop until the hand-over waits, so the telegram
    // cannot have been delivered yet.
    ASSERT_TRUE(waitBlocked([this] { return bus.HandOverWaiting(); }));
    bus.ResetConnection();

    // Checked without waiting: ResetConnection itself ran the waiting telegram before it returned.
    EXPECT_EQ(probe.telegrams, (std::vector<Telegram>{{9, 0x90}}));
    EXPECT_EQ(probe.events, (QStringList{"connect", "disconnect"}));
    EXPECT_FALSE(bus.Connected());
}

TEST_F(BusLinkTest, ResetFromInsideAHandlerNeitherDeadlocksNorLosesTheNextLink)
{
    start();
    // This replaces the handler that fills probe.telegrams, so it records them itself. Telegram 1
    // resets the link from inside the handler and telegram 2 throws; telegram 3 must still arrive
    // and the link stay up.
    bus.TranslateData = [this](quint8 lsb, quint8 msb) {
        probe.telegrams.emplace_back(lsb, msb);
        if (lsb == 1)
            bus.ResetConnection();
        if (lsb == 2)
            throw std::runtime_error("handler failed");
    };
    connectBus();
    gateway->Send({1, 0x31});
    ASSERT_TRUE(waitFor([this] { return probe.count(QStringLiteral("disconnect")) == 1; }));

    connectBus();
    gateway->Send({2, 0x31, 3, 0x31});
    waitForTelegrams(3);
    EXPECT_EQ(probe.telegrams, (std::vector<Telegram>{{1, 0x31}, {2, 0x31}, {3, 0x31}}));
    EXPECT_TRUE(bus.Connected());
}

TEST_F(BusLinkTest, AStaleConnectNeverKillsTheLiveLink)
{
    BusGatewayOptions hanging;
    hanging.connects = GatewayConnects::Hang;
    auto silent = startGateway(hanging);
    ASSERT_TRUE(silent);
    start();

    // The hanging gateway never completes this connect, so after 100 ms the bus is still down when
    // connectBus moves it to the live gateway.
    bus.SetConnection(QStringLiteral("127.0.0.1"), silent->Port());
    waitFor([] { return false; }, 100);
    EXPECT_FALSE(bus.Connected());
    connectBus();

    // Without a listener the old attempt's next try is refused; its failure must go nowhere.
    silent.reset();
    waitFor([] { return false; }, 1500);
    EXPECT_TRUE(bus.Connected());
    EXPECT_EQ(probe.events, (QStringList{"connect"}));
    gateway->Send({4, 0x51});
    waitForTelegrams(1);
}

TEST_F(BusLinkTest, ARefusedConnectLeavesTheLinkDownQuietly)
{
    BusGatewayOptions refusing;
    refusing.connects = GatewayConnects::Refuse;
    start(refusing);
    bus.SetConnection(QStringLiteral("127.0.0.1"), gateway->Port());
    waitFor([] { return false; }, 200);
    EXPECT_FALSE(bus.Connected());
    // No events and no log lines after 200 ms: a refused connect is silent.
    EXPECT_TRUE(probe.events.isEmpty());
    EXPECT_TRUE(dayLog.lines().isEmpty());
}

TEST_F(BusLinkTest, AWriteToAClosedLinkIsLoggedAndTakesTheLinkDown)
{
    start();
    int failedWrites = 0;
    // The loop makes up to 500 writes 2 ms apart, about one second, and ends as soon as the link
    // is down. Exactly one failed write means the first failure already took the link down.
    bus.TranslateData = [&](quint8, quint8) {
        // The reader waits for this hand-over, so only the write can find the link closed.
        gateway->DropClients();
        for (int i = 0; i < 500 && bus.Connected(); ++i) {
            failedWrites += bus.SendData(0x10, 0x20, false) ? 0 : 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    connectBus();
    gateway->Send({1, 0x31});
    ASSERT_TRUE(waitFor([this] { return probe.count(QStringLiteral("disconnect")) == 1; }));

    const QStringList lines = dayLog.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Fout bij SendData: "))) << lines[0].toStdString();
    EXPECT_EQ(failedWrites, 1);
    for (const GatewayTelegram &t : gateway->Received())
        EXPECT_EQ(std::make_pair(int(t.lsb), int(t.msb)), Telegram(0x10, 0x20));
}

TEST_F(BusLinkTest, AGatewayThatStopsReadingFailsTheWriteWithinTheLimitAndTakesTheLinkDown)
{
    EXPECT_EQ(bus.SendTimeout(), std::chrono::milliseconds(3000));
    constexpr int limitMs = 200;
    // The gateway only closes after 10 s, so a failure within about 200 ms can come only from the
    // bus's own limit. The smaller send buffer lets the link fill sooner.
    bus.SetSendTimeout(std::chrono::milliseconds(limitMs));
    // Without a limit of its own the write would wait for the peer to give up after 10 s.
    StalledPeer::Options options;
    options.closeAfterMs = 10000;
    StalledPeer peer(options);
    ASSERT_TRUE(peer.IsListening());
    bus.SetConnection(QStringLiteral("127.0.0.1"), peer.Port());
    ASSERT_TRUE(waitFor([&] { return bus.Connected() && peer.Accepted(); }));
    ASSERT_TRUE(peer.ShrinkClientSendBuffer(16384));

    // As the user-interface thread would: telegram after telegram until one is refused.
    QElapsedTimer total;
    total.start();
    qint64 failedCallMs = -1;
    int written = 0;
    for (;;) {
        QElapsedTimer call;
        call.start();
        const bool ok = bus.SendData(written & 0xFF, 0x31, false);
        if (!ok) {
            failedCallMs = call.elapsed();
            break;
        }
        ++written;
        // A guard against a link that never fills: the test fails after 15 s of writes.
        ASSERT_LT(total.elapsed(), 15000) << "the link took " << written << " telegrams and never filled";
    }

    EXPECT_GT(written, 0);
    EXPECT_FALSE(peer.ClosedByDeadline()) << "the write waited for the peer to close";
    // The failing call took at least the 200 ms limit and less than 2.2 s.
    EXPECT_GE(failedCallMs, limitMs);
    EXPECT_LT(failedCallMs, limitMs + 2000);
    EXPECT_FALSE(bus.Connected());
    const QStringList lines = dayLog.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(
        QRegularExpression(QStringLiteral("^Fout bij SendData: .*accepted by the gateway (for|within) 200 ms @ "))))
        << lines[0].toStdString();

    // Later telegrams are dropped at once and not logged again; the link is reset. A write that
    // tried the stalled peer again would now wait far longer than a busy machine delays a call.
    bus.SetSendTimeout(std::chrono::milliseconds(30000));
    QElapsedTimer after;
    after.start();
    EXPECT_FALSE(bus.SendData(1, 0x31, false));
    EXPECT_LT(after.elapsed(), 10000);
    ASSERT_TRUE(waitFor([this] { return probe.count(QStringLiteral("disconnect")) == 1; }));
    EXPECT_FALSE(bus.Connected());
    EXPECT_EQ(dayLog.lines().size(), 1);
}

TEST_F(BusLinkTest, AGatewayThatPausesWithinTheLimitGetsEveryTelegramWholeAndInOrder)
{
    bus.SetSendTimeout(std::chrono::milliseconds(5000));
    StalledPeer::Options options;
    options.readAfterMs = 1500;
    StalledPeer peer(options);
    ASSERT_TRUE(peer.IsListening());
    bus.SetConnection(QStringLiteral("127.0.0.1"), peer.Port());
    ASSERT_TRUE(waitFor([&] { return bus.Connected() && peer.Accepted(); }));
    ASSERT_TRUE(peer.ShrinkClientSendBuffer(16384));

    // Until a write has had to wait for the peer, and a good deal more after it.
    std::vector<Telegram> sent;
    int after = -1;
    while (after != 0) {
        // The low byte cycles with the count and the high byte counts blocks of 256, e.g. telegram
        // 300 is (2100 % 256 = 52, 1).
        const Telegram telegram(int(sent.size() * 7 % 256), int(sent.size() / 256 % 256));
        QElapsedTimer call;
        call.start();
        ASSERT_TRUE(bus.SendData(telegram.first, telegram.second, false)) << sent.size();
        sent.push_back(telegram);
        // after stays -1 until a write takes 50 ms or more, then counts 3000 further writes down
        // to 0, so writes go on while the peer pauses its reading for 1500 ms, within the 5000 ms
        // limit.
        if (after < 0 && call.elapsed() >= 50)
            after = 3000;
        else if (after > 0)
            --after;
        ASSERT_LT(sent.size(), 200000u) << "no write ever waited";
    }

    ASSERT_TRUE(waitFor([&] { return peer.Received().size() >= 2 * sent.size(); }));
    EXPECT_EQ(peer.Received(), bytesOf(sent));
    EXPECT_TRUE(bus.Connected());
    EXPECT_TRUE(dayLog.lines().isEmpty());
}

TEST_F(BusLinkTest, AReadOutStreamArrivesWholeAndInOrder)
{
    BusGatewayOptions options;
    GatewayModule keypad = addressKeypad();
    for (int i = 0; i < GatewayModule::MemorySize; ++i)
        keypad.memory[std::size_t(i)] = quint8(i * 3);
    options.modules.push_back(keypad);
    options.chunking = GatewayChunking::OneTelegram;
    options.interleaveEvery = 50;
    start(options);
    connectBus();
    // Queued for the reader, which sends it between two passes.
    bus.SetPendingRequest(0x11);
    // 490 read-out telegrams plus 490 / 50 = 9 interleaved ones, by integer division, make 499.
    const std::size_t expected = 490 + 490 / 50;
    waitForTelegrams(expected);

    std::vector<int> bytes;
    int readout = 0;
    for (const auto &[lsb, msb] : probe.telegrams) {
        // Of the telegrams with msb 0x92, the first, third, fifth and so on carry the memory bytes
        // in order.
        if (msb == 0x92 && readout++ % 2 == 0)
            bytes.push_back(lsb);
    }
    ASSERT_EQ(bytes.size(), std::size_t(GatewayModule::MemorySize));
    for (int i = 0; i < GatewayModule::MemorySize; ++i)
        EXPECT_EQ(bytes[std::size_t(i)], i * 3 % 256) << i;
    EXPECT_EQ(probe.telegrams.size(), expected);
    EXPECT_FALSE(probe.events.contains(QStringLiteral("erase")));
}

TEST_F(BusLinkTest, AnIdleLinkStillResetsAndSendsItsPendingRequest)
{
    BusGatewayOptions options;
    options.modules.push_back(addressKeypad());
    start(options);
    connectBus();
    gateway->Send({1, 0x31});
    waitForTelegrams(1);
    // Nothing arrives now, so the reader sleeps.
    waitFor([] { return false; }, 200);

    // The request goes out, and the module's read-out comes back.
    bus.SetPendingRequest(0x11);
    waitForTelegrams(1 + 490);
    waitFor([] { return false; }, 200);

    bus.ResetConnection();
    EXPECT_FALSE(bus.Connected());
    EXPECT_EQ(probe.events, (QStringList{"connect", "disconnect"}));
    ASSERT_TRUE(waitFor([this] { return gateway->OpenConnections() == 0; }));
    // No telegram arrived after the reset: the count is still the first telegram plus the 490 of
    // the read-out.
    EXPECT_EQ(probe.telegrams.size(), 1u + 490u);
}
