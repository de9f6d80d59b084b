// Every message builder and the exact telegrams it puts on the link, read back by the simulated
// gateway.

#include <gtest/gtest.h>

#include "BusTestSupport.h"
#include "platform/Errors.h"

using namespace bustest;

namespace {

// Version and type default to a QUV_45 of type 1, which most builder cases use.
TBusMember memberAt(int group, int address, const QString &version = QStringLiteral("QUV_45"), int type = 1)
{
    TBusMember m;
    m.Group = group;
    m.Address = address;
    m.Version = version;
    m.MemberType = type;
    return m;
}

// Parameter numbers are 1-based: 1 sets Param[0] and 16 sets Param[15].
TBusMember withParams(TBusMember m, std::initializer_list<int> params)
{
    for (int p : params)
        m.Param[std::size_t(p - 1)] = true;
    return m;
}

// call drives one builder on the connection. telegrams are the exact pairs the gateway must
// receive, events the probe's slot signals, and message the single text shown, if any. line is
// what CurrentActionLine returns.
struct BuilderCase
{
    const char *name;
    TBusMember member;
    std::function<void(TdmBusConnection &)> call;
    std::vector<Telegram> telegrams;
    QStringList events = {};
    QString message = {};
    TBusActionLine line = {};
};

// The three telegrams for one pair of characters, e.g. textLine(3, 1, 'A', 'B', 10, 1) gives {3,
// 0xF1}, {'A', 'B'}, {10, 1}.
std::vector<Telegram> textLine(int address, int group, int c1, int c2, int line, int bank)
{
    return {{address, 0xF0 + group}, {c1, c2}, {line, bank}};
}

// Concatenates the parts in the order given.
std::vector<Telegram> joined(std::initializer_list<std::vector<Telegram>> parts)
{
    std::vector<Telegram> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The two lines differ only in their first field. Line number 41 shows up as the first byte of the
// third telegram in the cases that use them.
const TBusActionLine lineOff{false, 5, 3, 0x30, 41};
const TBusActionLine lineOn{true, 5, 3, 0x30, 41};

const std::vector<BuilderCase> builderCases = {
    {"read-out request", memberAt(2, 40), [](auto &b) { b.SendDS(17, true); }, {{0x11, 0xE0}, {0x28, 0xD2}}, {"erase"}},
    {"data select without clearing", memberAt(2, 40), [](auto &b) { b.SendDS(0x1FF, false); }, {{0xFF, 0xE0}, {0x28, 0xD2}}},
    {"program select", memberAt(4, 9), [](auto &b) { b.SendProgramToModule(); }, {{9, 0xF4}}},
    {"detail with action number", memberAt(0, 7), [](auto &b) { b.SendDataSetDetailACT(0x21, 0x43, 23); },
     {{7, 0xF0}, {0x21, 0x43}, {23, 0}}},
    {"detail with bank", memberAt(1, 7), [](auto &b) { b.SendDataSetDetailActBank(0x21, 0x43, 23, 0x102); },
     {{7, 0xF1}, {0x21, 0x43}, {23, 2}}},
    {"detail of the selected line", memberAt(1, 8), [](auto &b) { b.SendDataSetDetail(0x21, 0x43); },
     {{8, 0xF1}, {0x21, 0x43}, {41, 0}}, {}, {}, lineOff},
    {"line switched off", memberAt(1, 8), [](auto &b) { b.ProgramALine(false); }, {{8, 0xF1}, {0, 0}, {41, 0}}, {}, {}, lineOff},
    {"line switched on, next line", memberAt(1, 8), [](auto &b) { b.ProgramALine(true); }, {{8, 0xF1}, {5, 0x33}, {41, 0}},
     {"next"}, {}, lineOn},
    {"parameters of a QWT_3", withParams(memberAt(1, 2, "QWT_3"), {1, 16}), [](auto &b) { b.SendParameters(); },
     {{2, 0xF1}, {0x01, 0x80}, {0x7E, 0}}, {"erase"}},
    {"parameters of an OZW_192", withParams(memberAt(1, 2, "OZW_192"), {2, 3, 9}), [](auto &b) { b.SendParameters(); },
     {{2, 0xF1}, {0x06, 0x01}, {0x7E, 0}}, {"erase"}},
    {"parameters of a QWT_4", memberAt(1, 2, "QWT_4"), [](auto &b) { b.SendParameters(); },
     {{2, 0xF1}, {0, 0}, {0, 0}}, {"erase"}},
    {"initialize", memberAt(3, 45), [](auto &b) { b.SendInitialize(true); }, {{0, 0xF0}, {45, 0xB3}, {1, 0}}, {"erase"}},
    {"misc select", memberAt(3, 45), [](auto &b) { b.SendMiscSelect(9, false); }, {{9, 0x40}, {45, 0xD3}}},
    {"version", memberAt(3, 45, "QUV_45", 7), [](auto &b) { b.SendVersion(false); }, {{0x0F, 0xE0}, {45, 0xD3}}, {"clearled"}},
    {"version of a virtual member", memberAt(3, 45, "X_1", 4), [](auto &b) { b.SendVersion(true); }, {},
     {"clearled", "erase"}, "Van deze members kan je geen versie opvragen.\rHet zijn virtuele members"},
    {"version of the player", memberAt(3, 45, "X_1", 26), [](auto &b) { b.SendVersion(false); }, {}, {"clearled"},
     "Van deze members kan je geen versie opvragen.\rHet zijn virtuele members"},
    {"reboot", memberAt(3, 45), [](auto &b) { b.SendReboot(true); }, {{0x10, 0xE0}, {45, 0xD3}}, {"erase"},
     "Wacht 30 seconden tot de module terug opstart met 'System 3.45."},
    {"reset", memberAt(5, 6), [](auto &b) { b.SendReset(true); }, {{6, 0x15}}, {"erase"}},
    {"toggle", memberAt(5, 6), [](auto &b) { b.SendToggle(false); }, {{6, 0x25}}},
    {"set", memberAt(5, 6), [](auto &b) { b.SendSet(false); }, {{6, 0x35}}},
    {"status", memberAt(5, 6), [](auto &b) { b.SendStatus(false); }, {{6, 0x55}}},
    {"timer", memberAt(5, 6), [](auto &b) { b.SendTimer(false); }, {{6, 0x65}}},
    {"dimmer", memberAt(15, 255), [](auto &b) { b.SendDimmer(false); }, {{255, 0x8F}}},
    {"short text", memberAt(1, 3), [](auto &b) { b.Prog8CharText("AB", 10, 1); },
     joined({textLine(3, 1, 'A', 'B', 10, 1), textLine(3, 1, ' ', ' ', 11, 1), textLine(3, 1, ' ', ' ', 12, 1),
             textLine(3, 1, ' ', ' ', 13, 1)})},
    {"long text and a nul", memberAt(1, 3), [](auto &b) { b.Prog8CharText(QString("Ab") + QChar(0) + "defghIJ", 0, 0); },
     joined({textLine(3, 1, 'A', 'b', 0, 0), textLine(3, 1, ' ', 'd', 1, 0), textLine(3, 1, 'e', 'f', 2, 0),
             textLine(3, 1, 'g', 'h', 3, 0)})},
    {"code 1000", memberAt(0, 7), [](auto &b) { b.ProgCode4Digits("1000", 5); }, {{7, 0xF0}, {0xB1, 0xBB}, {5, 0}}},
    {"code 12a4", memberAt(0, 7), [](auto &b) { b.ProgCode4Digits("12a4", 5); }, {{7, 0xF0}, {0x21, 0x4D}, {5, 0}}},
    {"code too short", memberAt(0, 7), [](auto &b) { b.ProgCode4Digits("12", 5); }, {{7, 0xF0}, {0x21, 0xDD}, {5, 0}}},
};

// Connects one bus to a freshly started gateway, routing shown texts into messages and
// NextActionLine into the probe's events.
class BusBuildersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gateway = startGateway();
        ASSERT_TRUE(gateway);
        bus.ShowMessage = [this](const QString &text) { messages << text; };
        bus.NextActionLine = [this] { probe.events << QStringLiteral("next"); };
        bus.SetConnection(QStringLiteral("127.0.0.1"), gateway->Port());
        // Cases send only once connected. Events from the connection itself are cleared next, so
        // they are not counted.
        ASSERT_TRUE(waitFor([this] { return bus.Connected(); }));
        probe.events.clear();
    }

    std::unique_ptr<BusGateway> gateway;
    TdmBusConnection bus;
    // Declared after bus, so it is built after the bus it watches.
    SlotProbe probe{bus};
    QStringList messages;
};

} // namespace

TEST_F(BusBuildersTest, EachBuilderSendsItsTelegrams)
{
    // A marker after every case shows that a case sent nothing beyond its own telegrams.
    const Telegram marker{0xAA, 0x55};
    // Telegrams received through the previous case's marker; the gateway's Received list grows
    // over the whole test.
    std::size_t seen = 0;
    for (const BuilderCase &c : builderCases) {
        SCOPED_TRACE(c.name);
        probe.events.clear();
        messages.clear();
        // Captures c by reference, which stays valid because builderCases is a namespace-scope
        // vector.
        bus.CurrentMember = [&c] { return c.member; };
        bus.CurrentActionLine = [&c] { return c.line; };

        c.call(bus);
        // Telegrams arrive in order, so whatever comes between seen and the marker belongs to this
        // case alone.
        bus.SendData(marker.first, marker.second, false);

        // For the first case: seen 0, two telegrams and the marker, so the wait is for 3.
        const std::size_t expected = seen + c.telegrams.size() + 1;
        ASSERT_TRUE(waitFor([&] { return gateway->Received().size() >= expected; }));
        const auto received = telegramsOf(gateway->Received());
        // Cuts the marker off the end and the earlier cases off the front.
        const std::vector<Telegram> sent(received.begin() + std::ptrdiff_t(seen), received.end() - 1);
        ASSERT_EQ(received.back(), marker);
        EXPECT_EQ(sent, c.telegrams);
        EXPECT_EQ(probe.events, c.events);
        EXPECT_EQ(messages, c.message.isEmpty() ? QStringList() : QStringList{c.message});
        // Includes this case's marker, so the next slice starts after it.
        seen = received.size();
    }
}

// Once ResetConnection has dropped the link, builders still raise their events and messages, but
// the gateway receives nothing.
TEST_F(BusBuildersTest, BuildersWorkAndShowTheirMessagesWhileTheLinkIsDown)
{
    bus.CurrentMember = [] { return memberAt(3, 45); };
    bus.ResetConnection();
    probe.events.clear();
    bus.SendReboot(true);
    bus.SendDS(17, true);
    EXPECT_EQ(messages, QStringList{"Wacht 30 seconden tot de module terug opstart met 'System 3.45."});
    EXPECT_EQ(probe.events, (QStringList{"erase", "erase"}));
    EXPECT_TRUE(gateway->Received().empty());
}

// No CurrentMember is set here. SendDS(17, false) puts {0x11, 0xE0} on the link before it throws,
// and SendProgramToModule throws without sending anything.
TEST_F(BusBuildersTest, AClosedMemberTableFailsTheBuilderAfterWhatWasSent)
{
    EXPECT_THROW(bus.SendDS(17, false), TableError);
    EXPECT_THROW(bus.SendProgramToModule(), TableError);
    ASSERT_TRUE(waitFor([this] { return !gateway->Received().empty(); }));
    EXPECT_EQ(telegramsOf(gateway->Received()), (std::vector<Telegram>{{0x11, 0xE0}}));
}
