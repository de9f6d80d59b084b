// The keypad read-out's counting, discarding and watchdog, without a window or a gateway.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "data/KeypadReadOut.h"
#include "platform/Errors.h"
#include "KeypadFixture.h"

namespace {

using AfterQuiet = KeypadReadOut::AfterQuiet;
using Collected = KeypadReadOut::Collected;
using Verdict = KeypadReadOut::Verdict;

// The read-out stream's telegram n (from 0): dump byte n / 2 (which is its value too), then a
// filler. The group changes with every telegram: answers of other modules count as well.
quint8 lsbOf(int n)
{
    return n % 2 == 0 ? quint8(n / 2) : 0;
}

quint8 msbOf(int n)
{
    return quint8(KeypadReadOut::ReadOutFunction << 4 | n % 16);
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

    // Telegrams first to first + count - 1 of the stream, each after others telegrams of another
    // function; the last one's result.
    Collected feed(int first, int count, int others = 0)
    {
        Collected last = Collected::Ignored;
        for (int n = first; n < first + count; ++n) {
            for (int i = 0; i < others; ++i)
                EXPECT_EQ(m_readOut->Collect(0x21, quint8(0x31 + 0x10 * i)), Collected::Ignored);
            last = m_readOut->Collect(lsbOf(n), msbOf(n));
        }
        return last;
    }

    KeypadReadOut &readOut() { return *m_readOut; }

private:
    std::unique_ptr<KeypadReadOut> m_readOut;
};

TEST_F(KeypadReadOutTest, EveryReadOutTelegramCountsAndEverySecondOneCarriesAByte)
{
    struct Case
    {
        const char *name;
        bool started;
        int telegrams;
        int others;          // telegrams of other functions before each read-out telegram
        const char *moveTo;  // the member made current before the last telegram
        int readCount, downloadByte;
        Collected last;
        bool readItOut;
    };
    const Case cases[] = {
        {"no read-out started", false, 5, 0, nullptr, 0, 0, Collected::Heard, false},
        {"a byte and its filler", true, 2, 0, nullptr, 2, 1, Collected::Counted, true},
        {"other functions count for nothing", true, 3, 2, nullptr, 3, 2, Collected::Counted, true},
        {"the 488th telegram leaves the dump one byte short", true, 488, 0, nullptr, 488, 244, Collected::Counted, true},
        {"the 489th telegram completes the dump", true, 489, 0, nullptr, 489, 245, Collected::Complete, false},
        {"a dump completed under another member is discarded", true, 489, 0, "K2", 489, 245, Collected::Discarded,
         false},
        {"a member picked and picked back keeps the dump", true, 489, 0, "K1", 489, 245, Collected::Complete, false},
        {"telegrams after the dump are not counted", true, 495, 0, nullptr, 489, 245, Collected::Heard, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.started)
            readOut().Start();
        const int beforeMove = c.moveTo ? 488 : c.telegrams;
        Collected last = feed(0, beforeMove, c.others);
        if (c.moveTo) {
            select("K2");
            select(c.moveTo);
            last = feed(beforeMove, c.telegrams - beforeMove);
        }
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(readOut().ReadCount(), c.readCount);
        EXPECT_EQ(readOut().DownloadByte(), c.downloadByte);
        EXPECT_EQ(dm().cdsReadOut.RecordCount(), c.downloadByte);
        EXPECT_EQ(readOut().ReadItOut(), c.readItOut);
        EXPECT_EQ(readOut().MemberID(), c.started ? "K1" : "");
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
        if (!readOut().Start())
            EXPECT_EQ(readOut().Quiet(), AfterQuiet::Send);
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

TEST_F(KeypadReadOutTest, TheWatchdogDecidesAtTheThirdTickByTheAnswersCounted)
{
    struct Case
    {
        const char *name;
        int earlierTicks;  // ticks of a read-out started before
        int answers;
        Verdict verdicts[3];
    };
    const Case cases[] = {
        {"no answer", 0, 0, {Verdict::Waiting, Verdict::Waiting, Verdict::Silent}},
        {"nine answers", 0, 9, {Verdict::Waiting, Verdict::Waiting, Verdict::Silent}},
        {"ten answers", 0, 10, {Verdict::Waiting, Verdict::Waiting, Verdict::Answering}},
        {"a whole dump", 0, 489, {Verdict::Waiting, Verdict::Waiting, Verdict::Answering}},
        {"the ticks of the read-out before are forgotten", 2, 9,
         {Verdict::Waiting, Verdict::Waiting, Verdict::Silent}},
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
    }
}

TEST_F(KeypadReadOutTest, StoppingEndsOnlyARunningReadOut)
{
    struct Case
    {
        const char *name;
        bool started;
        int telegrams;
        bool running;
    };
    const Case cases[] = {
        {"halfway", true, 40, true},
        {"after its dump", true, 489, false},
        {"never started", false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.started)
            readOut().Start();
        feed(0, c.telegrams);
        EXPECT_EQ(readOut().Stop(), c.running);
        EXPECT_FALSE(readOut().ReadItOut());
        EXPECT_FALSE(readOut().Running());
        EXPECT_EQ(feed(c.telegrams, 1), Collected::Heard);
    }
}

TEST_F(KeypadReadOutTest, ARequestWaitsForABusQuietOfReadOutTelegrams)
{
    struct Case
    {
        const char *name;
        int before;    // read-out telegrams heard before the start, of an answer no longer wanted
        bool quietBefore;
        int meanwhile; // read-out telegrams heard after the start, before the bus is quiet
        bool sendsAtOnce;
    };
    const Case cases[] = {
        {"a bus never heard", 0, false, 0, true},
        {"a bus quiet since the last answer", 100, true, 0, true},
        {"the rest of an answer still coming", 100, false, 389, false},
        {"only the last filler still coming", 489, false, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.before > 0) {
            readOut().Start();
            feed(0, c.before);
            readOut().Stop();
            if (c.quietBefore)
                EXPECT_EQ(readOut().Quiet(), AfterQuiet::Nothing);
        }
        select("K2");
        EXPECT_EQ(readOut().Start(), c.sendsAtOnce);
        EXPECT_TRUE(readOut().Running());
        EXPECT_EQ(readOut().ReadItOut(), c.sendsAtOnce);
        if (!c.sendsAtOnce) {
            // Nothing of what comes before the request lands in the dump.
            EXPECT_EQ(feed(c.before, c.meanwhile), Collected::Heard);
            EXPECT_EQ(readOut().ReadCount(), 0);
            EXPECT_EQ(dm().cdsReadOut.RecordCount(), 0);
            EXPECT_EQ(readOut().Quiet(), AfterQuiet::Send);
            EXPECT_TRUE(readOut().ReadItOut());
        }
        EXPECT_EQ(feed(0, 489), Collected::Complete);
        EXPECT_EQ(readOut().MemberID(), "K2");
        EXPECT_EQ(readOut().Dump().at(46), 46);
        // The answer's last filler: a read-out started now waits for it to pass.
        EXPECT_EQ(feed(489, 1), Collected::Heard);
        EXPECT_FALSE(readOut().Start());
        readOut().Stop();
    }
}

TEST_F(KeypadReadOutTest, AnAnswerThatStopsMidwayEndsWhenTheBusIsQuiet)
{
    struct Case
    {
        const char *name;
        int telegrams;
        AfterQuiet after;
        int bytesLeft;
    };
    const Case cases[] = {
        {"no answer yet: the watchdog's case", 0, AfterQuiet::Nothing, 0},
        {"nine telegrams: the watchdog's silent module, whose late answer is still taken", 9, AfterQuiet::Nothing, 5},
        {"ten telegrams", 10, AfterQuiet::Stalled, 0},
        {"a hundred telegrams", 100, AfterQuiet::Stalled, 0},
        {"the dump one byte short", 488, AfterQuiet::Stalled, 0},
        {"a whole dump", 489, AfterQuiet::Nothing, 245},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ASSERT_TRUE(readOut().Start());
        feed(0, c.telegrams);
        EXPECT_EQ(readOut().Quiet(), c.after);
        EXPECT_EQ(dm().cdsReadOut.RecordCount(), c.bytesLeft);
        const bool collecting = c.telegrams < KeypadReadOut::FewestAnswers;
        EXPECT_EQ(readOut().ReadItOut(), collecting);
        EXPECT_EQ(readOut().Running(), collecting);
        if (collecting)
            continue;
        // The rest of the stream, however late, is no new answer.
        EXPECT_EQ(feed(c.telegrams, 489), Collected::Heard);
        EXPECT_EQ(dm().cdsReadOut.RecordCount(), c.bytesLeft);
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
