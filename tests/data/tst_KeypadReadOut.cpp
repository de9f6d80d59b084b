// The keypad read-out's counting, its checks that an answer came whole and alone, and its
// watchdog, without a window or a gateway.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "data/KeypadReadOut.h"
#include "platform/Errors.h"
#include "KeypadFixture.h"

namespace {

using AfterQuiet = KeypadReadOut::AfterQuiet;
using AfterSettle = KeypadReadOut::AfterSettle;
using Collected = KeypadReadOut::Collected;
using Verdict = KeypadReadOut::Verdict;

// Both keypads of the fixture are in group 1.
constexpr int kGroup = 1;

// The read-out stream's telegram n (from 0): dump byte n / 2 (which is its value too), then a
// filler.
quint8 lsbOf(int n)
{
    return n % 2 == 0 ? quint8(n / 2) : 0;
}

quint8 readOutMsb(int group)
{
    return quint8(KeypadReadOut::ReadOutFunction << 4 | group);
}

} // namespace

class KeypadReadOutTest : public KeypadFixture
{
protected:
    void SetUp() override
    {
        KeypadFixture::SetUp();
        fresh();
    }

    // A new read-out object for K1 over an empty read-out table, as the window makes at its start.
    void fresh()
    {
        select("K1");
        m_readOut = std::make_unique<KeypadReadOut>(dm().cdsMembers, dm().cdsReadOut);
        m_readOut->EmptyTable();
    }

    // Telegrams first to first + count - 1 of the stream in group, each after others telegrams of
    // another function and othersOfGroup read-out telegrams of group 3; the last one's result.
    Collected feed(int first, int count, int others = 0, int othersOfGroup = 0, int group = kGroup)
    {
        Collected last = Collected::Ignored;
        for (int n = first; n < first + count; ++n) {
            for (int i = 0; i < others; ++i)
                EXPECT_EQ(m_readOut->Collect(0x21, quint8(0x31 + 0x10 * i)), Collected::Ignored);
            for (int i = 0; i < othersOfGroup; ++i)
                EXPECT_EQ(m_readOut->Collect(0x21, readOutMsb(3)), Collected::Ignored);
            last = m_readOut->Collect(lsbOf(n), readOutMsb(group));
        }
        return last;
    }

    KeypadReadOut &readOut() { return *m_readOut; }

private:
    std::unique_ptr<KeypadReadOut> m_readOut;
};

TEST_F(KeypadReadOutTest, OnlyOneWholeAnswerOfTheGroupAloneIsDecoded)
{
    struct Case
    {
        const char *name;
        bool started;
        int telegrams;
        int others;          // telegrams of other functions before each read-out telegram
        int othersOfGroup;   // read-out telegrams of another group before each one
        const char *moveTo;  // the member made current before the quiet after the dump
        int readCount, downloadByte, rows;
        Collected last;
        bool readItOut, running;
        AfterSettle settled; // once the group stayed quiet
    };
    const Case cases[] = {
        {"no read-out started", false, 5, 0, 0, nullptr, 0, 0, 0, Collected::Heard, false, false, AfterSettle::Nothing},
        {"a byte and its filler", true, 2, 0, 0, nullptr, 2, 1, 1, Collected::Counted, true, true, AfterSettle::Nothing},
        {"other functions count for nothing", true, 3, 2, 0, nullptr, 3, 2, 2, Collected::Counted, true, true,
         AfterSettle::Nothing},
        {"another group's read-out telegrams count for nothing", true, 489, 0, 1, nullptr, 489, 245, 245,
         Collected::Settling, false, true, AfterSettle::Decode},
        {"the 488th telegram leaves the dump one byte short", true, 488, 0, 0, nullptr, 488, 244, 244,
         Collected::Counted, true, true, AfterSettle::Nothing},
        {"the 489th telegram completes the dump", true, 489, 0, 0, nullptr, 489, 245, 245, Collected::Settling, false,
         true, AfterSettle::Decode},
        {"the answer's last filler may follow", true, 490, 0, 0, nullptr, 490, 245, 245, Collected::Settling, false,
         true, AfterSettle::Decode},
        {"a telegram more is a second stream: nothing is kept", true, 491, 0, 0, nullptr, 491, 245, 0,
         Collected::Mixed, false, false, AfterSettle::Nothing},
        {"and so are two answers", true, 980, 0, 0, nullptr, 491, 245, 0, Collected::Heard, false, false,
         AfterSettle::Nothing},
        {"a dump completed under another member is discarded", true, 490, 0, 0, "K2", 490, 245, 245,
         Collected::Settling, false, true, AfterSettle::Discard},
        {"a member picked and picked back keeps the dump", true, 490, 0, 0, "K1", 490, 245, 245, Collected::Settling,
         false, true, AfterSettle::Decode},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.started) {
            ASSERT_TRUE(readOut().Start());
        }
        const Collected last = feed(0, c.telegrams, c.others, c.othersOfGroup);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(readOut().ReadCount(), c.readCount);
        EXPECT_EQ(readOut().DownloadByte(), c.downloadByte);
        EXPECT_EQ(dm().cdsReadOut.RecordCount(), c.rows);
        EXPECT_EQ(readOut().ReadItOut(), c.readItOut);
        EXPECT_EQ(readOut().Running(), c.running);
        EXPECT_EQ(readOut().MemberID(), c.started ? "K1" : "");
        if (c.moveTo) {
            select("K2");
            select(c.moveTo);
        }
        EXPECT_EQ(readOut().Settled(), c.settled);
        EXPECT_EQ(readOut().Running(), c.running && c.settled == AfterSettle::Nothing);
        EXPECT_EQ(readOut().Settled(), AfterSettle::Nothing);
    }
}

TEST_F(KeypadReadOutTest, TheDumpHoldsTheBytesOfTheLastStartOnlyAndMustBeWhole)
{
    struct Case
    {
        const char *name;
        int earlier;  // telegrams of a read-out started before
        int telegrams;
        bool whole;
    };
    const Case cases[] = {
        {"one read-out", 0, 489, true},
        {"a read-out started again drops the bytes before", 100, 489, true},
        {"a dump cut short", 0, 300, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.earlier > 0) {
            readOut().Start();
            feed(0, c.earlier);
        }
        if (!readOut().Start()) {
            EXPECT_EQ(readOut().Quiet(), AfterQuiet::Send);
        }
        feed(0, c.telegrams);
        if (!c.whole) {
            EXPECT_THROW(readOut().Dump(), GeneralError);
            continue;
        }
        const std::vector<quint8> dump = readOut().Dump();
        ASSERT_EQ(dump.size(), std::size_t(KeypadSlots::DumpSize));
        for (std::size_t i = 0; i < dump.size(); ++i)
            ASSERT_EQ(dump[i], quint8(i)) << i;
    }
}

TEST_F(KeypadReadOutTest, TheWatchdogDecidesAtTheThirdTickAndASilentModuleHasNoTimeLimit)
{
    struct Case
    {
        const char *name;
        int earlierTicks;  // ticks of a read-out started before
        int answers;
        Verdict verdicts[3];
        bool endsAtTheLimit;
    };
    const Case cases[] = {
        {"no answer", 0, 0, {Verdict::Waiting, Verdict::Waiting, Verdict::Silent}, false},
        {"nine answers", 0, 9, {Verdict::Waiting, Verdict::Waiting, Verdict::Silent}, false},
        {"ten answers", 0, 10, {Verdict::Waiting, Verdict::Waiting, Verdict::Answering}, true},
        {"a whole dump", 0, 489, {Verdict::Waiting, Verdict::Waiting, Verdict::Answering}, false},
        {"the ticks of the read-out before are forgotten", 2, 9,
         {Verdict::Waiting, Verdict::Waiting, Verdict::Silent}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        readOut().Start();
        for (int tick = 0; tick < c.earlierTicks; ++tick)
            readOut().Tick();
        readOut().Start();
        feed(0, c.answers);
        for (int tick = 0; tick < 3; ++tick) {
            EXPECT_EQ(readOut().Tick(), c.verdicts[tick]) << tick;
            EXPECT_EQ(readOut().DetectCounter(), tick + 1);
        }
        // A silent module's late answer is still taken, and a dump waits only for its quiet.
        const bool running = readOut().Running();
        EXPECT_EQ(readOut().TimeUp(), c.endsAtTheLimit);
        EXPECT_EQ(readOut().Running(), running && !c.endsAtTheLimit);
        if (c.endsAtTheLimit) {
            EXPECT_EQ(dm().cdsReadOut.RecordCount(), 0);
        }
    }
}

TEST_F(KeypadReadOutTest, StoppingEndsOnlyARunningReadOut)
{
    struct Case
    {
        const char *name;
        bool started;
        int telegrams;
        bool decoded;
        bool running;
    };
    const Case cases[] = {
        {"halfway", true, 40, false, true},
        {"waiting for the quiet after its dump", true, 489, false, true},
        {"after its dump was decoded", true, 489, true, false},
        {"never started", false, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.started)
            readOut().Start();
        feed(0, c.telegrams);
        if (c.decoded) {
            EXPECT_EQ(readOut().Settled(), AfterSettle::Decode);
        }
        EXPECT_EQ(readOut().Stop(), c.running);
        EXPECT_FALSE(readOut().ReadItOut());
        EXPECT_FALSE(readOut().Running());
        EXPECT_EQ(readOut().Settled(), AfterSettle::Nothing);
        EXPECT_EQ(feed(c.telegrams, 1), Collected::Heard);
    }
}

TEST_F(KeypadReadOutTest, ARequestWaitsForAGroupQuietOfReadOutTelegramsButNotForEver)
{
    struct Case
    {
        const char *name;
        int before;      // read-out telegrams heard before the start, of an answer no longer wanted
        int beforeGroup; // their group
        bool quietBefore;
        int meanwhile;   // read-out telegrams of the group heard after the start
        bool sendsAtOnce;
        bool quietComes; // false: the group stays busy and the wait runs out
    };
    const Case cases[] = {
        {"a bus never heard", 0, kGroup, false, 0, true, true},
        {"a bus quiet since the last answer", 100, kGroup, true, 0, true, true},
        {"another group still busy", 100, 3, false, 0, true, true},
        {"the rest of an answer still coming", 100, kGroup, false, 389, false, true},
        {"only the last filler still coming", 489, kGroup, false, 1, false, true},
        {"traffic of the group that never stops", 100, kGroup, false, 8, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.before > 0) {
            readOut().Start();
            feed(0, c.before, 0, 0, c.beforeGroup);
            readOut().Stop();
            if (c.quietBefore) {
                EXPECT_EQ(readOut().Quiet(), AfterQuiet::Nothing);
            }
        }
        select("K2");
        EXPECT_EQ(readOut().Start(), c.sendsAtOnce);
        EXPECT_TRUE(readOut().Running());
        EXPECT_EQ(readOut().ReadItOut(), c.sendsAtOnce);
        if (!c.sendsAtOnce && !c.quietComes) {
            EXPECT_EQ(feed(c.before, c.meanwhile), Collected::Heard);
            EXPECT_TRUE(readOut().WaitOver());
        } else if (!c.sendsAtOnce) {
            // Nothing of what comes before the request lands in the dump.
            EXPECT_EQ(feed(c.before, c.meanwhile), Collected::Heard);
            EXPECT_EQ(readOut().ReadCount(), 0);
            EXPECT_EQ(dm().cdsReadOut.RecordCount(), 0);
            EXPECT_EQ(readOut().Quiet(), AfterQuiet::Send);
        }
        EXPECT_TRUE(readOut().ReadItOut());
        EXPECT_EQ(readOut().WaitOver(), false);
        EXPECT_EQ(feed(0, 489), Collected::Settling);
        EXPECT_EQ(readOut().MemberID(), "K2");
        EXPECT_EQ(readOut().Settled(), AfterSettle::Decode);
        EXPECT_EQ(readOut().Dump().at(46), 46);
        // A telegram after the quiet: a read-out started now waits for the group to be quiet again.
        EXPECT_EQ(feed(489, 1), Collected::Heard);
        EXPECT_FALSE(readOut().Start());
        readOut().Stop();
    }
}

TEST_F(KeypadReadOutTest, AnAnswerThatStopsMidwayEndsWhenTheGroupIsQuiet)
{
    struct Case
    {
        const char *name;
        int telegrams;
        AfterQuiet after;
        int bytesLeft;
        bool running;
    };
    const Case cases[] = {
        {"no answer yet: the watchdog's case", 0, AfterQuiet::Nothing, 0, true},
        {"nine telegrams: the watchdog's silent module, whose late answer is still taken", 9, AfterQuiet::Nothing, 5,
         true},
        {"ten telegrams", 10, AfterQuiet::Stalled, 0, false},
        {"a hundred telegrams", 100, AfterQuiet::Stalled, 0, false},
        {"the dump one byte short", 488, AfterQuiet::Stalled, 0, false},
        {"a whole dump: its own quiet decides", 489, AfterQuiet::Nothing, 245, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ASSERT_TRUE(readOut().Start());
        feed(0, c.telegrams);
        EXPECT_EQ(readOut().Quiet(), c.after);
        EXPECT_EQ(dm().cdsReadOut.RecordCount(), c.bytesLeft);
        EXPECT_EQ(readOut().Running(), c.running);
        if (c.after != AfterQuiet::Stalled)
            continue;
        // The rest of the stream, however late, is no new answer.
        EXPECT_EQ(feed(c.telegrams, 489), Collected::Heard);
        EXPECT_EQ(dm().cdsReadOut.RecordCount(), 0);
        EXPECT_EQ(readOut().Quiet(), AfterQuiet::Nothing);
    }
}

TEST_F(KeypadReadOutTest, TheCurrentMemberIsTheCurrentRowOfAnOpenTable)
{
    EXPECT_EQ(KeypadReadOut::CurrentMemberID(dm().cdsMembers), "K1");
    select("K2");
    EXPECT_EQ(KeypadReadOut::CurrentMemberID(dm().cdsMembers), "K2");
    dm().cdsMembers.EmptyDataSet();
    EXPECT_EQ(KeypadReadOut::CurrentMemberID(dm().cdsMembers), "");
    dm().cdsMembers.Close();
    EXPECT_EQ(KeypadReadOut::CurrentMemberID(dm().cdsMembers), "");
}
