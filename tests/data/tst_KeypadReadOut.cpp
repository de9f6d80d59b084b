// The keypad read-out's counting, its checks that an answer came whole and alone, its watchdog
// and its deadlines, without a window or a gateway: the object's clock is the test's own, so
// every wait is stepped, not waited for.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QStringList>

#include <gtest/gtest.h>

#include "data/KeypadReadOut.h"
#include "platform/Errors.h"
#include "KeypadFixture.h"

// Readable texts, and lists of them, in test failures.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using Collected = KeypadReadOut::Collected;
using Expired = KeypadReadOut::Expired;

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

    // A new read-out object for K1 over an empty read-out table, as the window makes at its start,
    // on the test's clock.
    void fresh()
    {
        select("K1");
        m_now = 1'000'000;
        m_readOut = std::make_unique<KeypadReadOut>(dm().cdsMembers, dm().cdsReadOut);
        m_readOut->SetClock([this] { return m_now; });
        m_readOut->EmptyTable();
    }

    // Telegrams first to first + count - 1 of the stream in group, a millisecond apart, each
    // after others telegrams of another function and othersOfGroup read-out telegrams of group
    // 3; the last one's result.
    Collected feed(int first, int count, int others = 0, int othersOfGroup = 0, int group = kGroup)
    {
        Collected last = Collected::Ignored;
        for (int n = first; n < first + count; ++n) {
            ++m_now;
            for (int i = 0; i < others; ++i)
                EXPECT_EQ(m_readOut->Collect(0x21, quint8(0x31 + 0x10 * i)), Collected::Ignored);
            for (int i = 0; i < othersOfGroup; ++i)
                EXPECT_EQ(m_readOut->Collect(0x21, readOutMsb(3)), Collected::Ignored);
            last = m_readOut->Collect(lsbOf(n), readOutMsb(group));
        }
        return last;
    }

    // Lets ms pass as the window's timer would: every deadline on the way is handled when it
    // comes. What the deadlines did, Ticked left out.
    std::vector<Expired> pass(qint64 ms)
    {
        std::vector<Expired> did;
        const qint64 until = m_now + ms;
        for (;;) {
            const std::optional<qint64> due = m_readOut->NextDeadline();
            if (!due || *due > until)
                break;
            m_now = std::max(m_now, *due);
            const Expired e = m_readOut->Expire();
            EXPECT_NE(e, Expired::Nothing) << "a deadline that does nothing would wake the window for ever";
            if (e != Expired::Ticked)
                did.push_back(e);
        }
        m_now = until;
        return did;
    }

    KeypadReadOut &readOut() { return *m_readOut; }

    qint64 m_now = 0;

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
        const char *moveTo;  // the member made current before the quiet after the answer
        int readCount, downloadByte, rows;
        Collected last;
        bool readItOut, running;
        std::vector<Expired> afterQuiet; // what the quiet after the last telegram does
    };
    const Case cases[] = {
        {"no read-out started", false, 5, 0, 0, nullptr, 0, 0, 0, Collected::Heard, false, false, {}},
        {"a byte and its filler", true, 2, 0, 0, nullptr, 2, 1, 1, Collected::Counted, true, true, {}},
        {"other functions count for nothing", true, 3, 2, 0, nullptr, 3, 2, 2, Collected::Counted, true, true, {}},
        {"another group's read-out telegrams count for nothing", true, 490, 0, 1, nullptr, 490, 245, 245,
         Collected::Settling, false, true, {Expired::Decode}},
        {"the 489th telegram brings the last byte, but the answer is not whole", true, 489, 0, 0, nullptr, 489, 245,
         245, Collected::Counted, true, true, {}},
        {"the 490th ends the answer", true, 490, 0, 0, nullptr, 490, 245, 245, Collected::Settling, false, true,
         {Expired::Decode}},
        {"a telegram more is a second stream: nothing is kept", true, 491, 0, 0, nullptr, 491, 245, 0,
         Collected::Mixed, false, false, {}},
        {"and so are two answers", true, 980, 0, 0, nullptr, 491, 245, 0, Collected::Heard, false, false, {}},
        {"an answer completed under another member is discarded", true, 490, 0, 0, "K2", 490, 245, 245,
         Collected::Settling, false, true, {Expired::Discard}},
        {"a member picked and picked back keeps the answer", true, 490, 0, 0, "K1", 490, 245, 245,
         Collected::Settling, false, true, {Expired::Decode}},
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
        // Not a millisecond before the settle gap has passed.
        if (!c.afterQuiet.empty()) {
            EXPECT_EQ(pass(KeypadReadOut::SettleMs - 1), std::vector<Expired>{});
        }
        EXPECT_EQ(pass(1), c.afterQuiet);
    }
}

TEST_F(KeypadReadOutTest, TheDumpHoldsTheBytesOfTheLastStartOnlyAndMustBeWhole)
{
    struct Case
    {
        const char *name;
        int earlier;  // telegrams of a read-out started before, then a quiet group
        int telegrams;
        bool whole;
    };
    const Case cases[] = {
        {"one read-out", 0, 490, true},
        {"a read-out started again drops the bytes before", 100, 490, true},
        {"a dump cut short", 0, 300, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.earlier > 0) {
            readOut().Start();
            feed(0, c.earlier);
            pass(KeypadReadOut::QuietGapMs);
            // The rest of that answer comes before the next one is asked.
            feed(c.earlier, KeypadReadOut::AnswerTelegrams - c.earlier);
        }
        if (!readOut().Start()) {
            EXPECT_EQ(pass(KeypadReadOut::QuietGapMs), std::vector<Expired>{Expired::Send});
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

TEST_F(KeypadReadOutTest, TheWatchdogDecidesAtTheThirdTickAndASilentModuleIsTakenUntilTheLimit)
{
    struct Case
    {
        const char *name;
        int answers;                      // a millisecond apart, answersAtMs after the request
        int answersAtMs;
        std::vector<Expired> beforeThird; // up to a millisecond before the third tick
        std::vector<Expired> atThird;
        std::vector<Expired> untilLimit;  // from then until a millisecond before the limit
        std::vector<Expired> atLimit;
    };
    const Case cases[] = {
        {"no answer", 0, 0, {}, {Expired::Silent}, {}, {Expired::Unfinished}},
        {"nine answers", 9, 0, {}, {Expired::Silent}, {}, {Expired::Unfinished}},
        {"ten answers, then quiet: the answer stopped", 10, 0, {Expired::Unfinished}, {}, {}, {}},
        {"nine answers still coming at the third tick", 9, 1500, {}, {Expired::Silent}, {}, {Expired::Unfinished}},
        {"ten answers still coming at the third tick: no message", 10, 1500, {}, {}, {Expired::Unfinished}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ASSERT_TRUE(readOut().Start());
        const qint64 request = m_now;
        m_now += c.answersAtMs;
        feed(0, c.answers);
        m_now = request;
        EXPECT_EQ(pass(2 * KeypadReadOut::WatchdogTickMs), std::vector<Expired>{});
        EXPECT_EQ(readOut().DetectCounter(), 2);
        EXPECT_EQ(pass(KeypadReadOut::WatchdogTickMs - 1), c.beforeThird);
        EXPECT_EQ(pass(1), c.atThird);
        EXPECT_EQ(readOut().FoundSilent(), !c.atThird.empty());
        // A silent module's late answer is still taken until ReadOutLimitMs after the request.
        EXPECT_EQ(pass(KeypadReadOut::ReadOutLimitMs - 3 * KeypadReadOut::WatchdogTickMs - 1), c.untilLimit);
        EXPECT_EQ(readOut().Running(), !c.atThird.empty());
        EXPECT_EQ(pass(1), c.atLimit);
        EXPECT_FALSE(readOut().Running());
    }
}

TEST_F(KeypadReadOutTest, StoppingEndsOnlyARunningReadOut)
{
    struct Case
    {
        const char *name;
        bool started;
        int telegrams;  // below 0: that many, then the read-out is started again
        bool decoded;
        bool running;
        int owed;
    };
    const Case cases[] = {
        {"halfway", true, 40, false, true, 450},
        {"before any answer", true, 0, false, true, 490},
        {"waiting for what an answer cut off halfway still owes", true, -40, false, true, 450},
        {"waiting for the quiet after its answer", true, 490, false, true, 0},
        {"after its answer was decoded", true, 490, true, false, 0},
        {"never started", false, 0, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.started)
            readOut().Start();
        feed(0, std::abs(c.telegrams));
        if (c.telegrams < 0) {
            EXPECT_FALSE(readOut().Start()) << "asked again while the rest is owed";
        }
        if (c.decoded) {
            EXPECT_EQ(pass(KeypadReadOut::SettleMs), std::vector<Expired>{Expired::Decode});
        }
        EXPECT_EQ(readOut().Stop(), c.running);
        EXPECT_FALSE(readOut().ReadItOut());
        EXPECT_FALSE(readOut().Running());
        EXPECT_EQ(readOut().NextDeadline(), std::nullopt);
        EXPECT_EQ(readOut().Owed(kGroup), c.owed);
        EXPECT_EQ(feed(std::abs(c.telegrams), 1), Collected::Heard);
    }
}

// Streams as a bus brings them, on the test's clock: the modules answer each request the way a
// row says, other traffic comes when it says, and the user starts and stops read-outs. Each row
// lists what happened, in order, and which module's memory reached the keypad table, if any.
TEST_F(KeypadReadOutTest, OnlyAWholeAnswerOfTheModuleAskedAloneOnTheBusIsDecoded)
{
    // How a module answers a request.
    struct Shape
    {
        bool present = true;
        int delayMs = 5;
        int msPerTelegram = 4;
        int pauseAt = -1;       // telegrams of the first answer before it pauses
        int pauseMs = 0;        // for so long; -1: the rest never comes
        bool pauseEvery = false;
        int skip = -1;          // the telegram (from 1) every answer leaves out
        int stopAt = -1;        // telegrams of every answer before it stops for good
    };
    struct User
    {
        qint64 at;
        const char *start;      // the member picked, or nullptr to stop the read-out
    };
    struct Case
    {
        std::string name;
        Shape k1;
        Shape k2;
        std::vector<User> user;
        qint64 k2AnswersAt = -1;     // K2 answers unasked (another tool reads it) at this time
        int sameGroupEveryMs = 0;    // a read-out telegram of group 1 at this interval, from the start
        int otherGroupEveryMs = 0;   // one of group 3
        QStringList happened;
        const char *decoded;         // whose memory reached the table, if any
        qint64 endsBy;               // every read-out is over by then
        qint64 straysFrom = 1;       // when the read-out telegrams of sameGroupEveryMs and otherGroupEveryMs start
        // Every request after the first goes out within this of the end of the answer broken before
        // it (its last telegram, or its request when none came); 0: not checked.
        qint64 retryAskedWithin = 0;
    };
    const auto paused = [](int at, int ms, bool every) {
        Shape s;
        s.pauseAt = at;
        s.pauseMs = ms;
        s.pauseEvery = every;
        return s;
    };
    Shape absent;
    absent.present = false;
    Shape skip101;
    skip101.skip = 101;
    Shape noLastFiller;
    noLastFiller.skip = 490;
    Shape slow;  // about 40 telegrams a second: 12.25 s for an answer
    slow.msPerTelegram = 25;
    Shape lateThenStops;
    lateThenStops.delayMs = 3500;
    lateThenStops.stopAt = 100;
    Shape late;
    late.delayMs = 3500;
    Shape veryLate;  // after the owed bound, within the limit
    veryLate.delayMs = 11000;
    std::vector<Case> cases = {
        {"a clean answer", {}, {}, {{0, "K1"}}, -1, 0, 0, {"request", "decode"}, "K1", 2300},
        {"telegram 101 lost: the bytes after it would shift", skip101, {}, {{0, "K1"}}, -1, 0, 0,
         {"request", "unfinished"}, nullptr, 4000},
        {"the last filler lost: it cannot be told from a telegram lost midway", noLastFiller, {}, {{0, "K1"}}, -1, 0,
         0, {"request", "unfinished"}, nullptr, 4000},
        {"a slow answer runs out of time: unfinished, not disturbed", slow, {}, {{0, "K1"}}, -1, 0, 0,
         {"request", "unfinished"}, nullptr, 12000},
        {"the first answer pauses, retried during the pause: the retry waits for its rest",
         paused(150, 5000, false), {}, {{0, "K1"}, {3000, "K1"}}, -1, 0, 0,
         {"request", "unfinished", "wait", "send", "decode"}, "K1", 12000},
        {"retried again while the retry waits: the rest is still owed", paused(150, 5000, false), {},
         {{0, "K1"}, {3000, "K1"}, {3500, "K1"}}, -1, 0, 0, {"request", "unfinished", "wait", "wait", "send", "decode"},
         "K1", 12000},
        {"every answer pauses at the same telegram, retried during each pause: never decoded",
         paused(150, 5000, true), {}, {{0, "K1"}, {3000, "K1"}, {12000, "K1"}}, -1, 0, 0,
         {"request", "unfinished", "wait", "send", "unfinished", "wait", "send", "unfinished"}, nullptr, 30000},
        {"the first answer stops for good: the retry asks once the rest is given up, and decodes",
         paused(150, -1, false), {}, {{0, "K1"}, {3000, "K1"}}, -1, 0, 0,
         {"request", "unfinished", "wait", "send", "decode"}, "K1", 13000},
        {"another keypad of the group picked while the answer pauses: it waits for the rest",
         paused(150, 4000, false), {}, {{0, "K1"}, {1000, "K2"}}, -1, 0, 0, {"request", "wait", "send", "decode"},
         "K2", 11000},
        {"two modules answering at once, then a retry: it waits for the second answer's rest", {}, {},
         {{0, "K1"}, {1500, "K1"}}, 20, 0, 0, {"request", "mixed", "wait", "send", "decode"}, "K1",
         7000},
        {"an answer the module starts late, after another keypad was picked, never lands in that one", late, absent,
         {{0, "K1"}, {1000, "K2"}}, -1, 0, 0, {"request", "wait", "send", "silent", "unfinished"}, nullptr, 20000},
        {"a silent module's answer 11 s late, another keypad picked meanwhile: asked only after it", veryLate, absent,
         {{0, "K1"}, {5000, "K2"}}, -1, 0, 0, {"request", "silent", "wait", "send", "silent", "unfinished"}, nullptr,
         27000},
        {"another module's answer pays a stopped answer's rest and goes on: the rest is still waited for",
         paused(245, 6000, true), {}, {{0, "K1"}, {3600, "K1"}}, 3000, 0, 0,
         {"request", "unfinished", "wait", "send", "unfinished"}, nullptr, 13000},
        {"a module that did not answer, asked again: no owed answer of its own holds it up", absent, {},
         {{0, "K1"}, {3500, "K1"}}, -1, 0, 0, {"request", "silent", "request", "silent", "unfinished"}, nullptr, 16000},
        {"another module's whole answer within the limit after the silent message is taken", absent, {},
         {{0, "K1"}}, 5000, 0, 0, {"request", "silent", "decode"}, "K2", 7500},
        {"another module's whole answer after the limit is nothing", absent, {}, {{0, "K1"}}, 20000, 0, 0,
         {"request", "silent", "unfinished"}, nullptr, 12000},
        {"a late answer that stops midway after the silent message", lateThenStops, {}, {{0, "K1"}}, -1, 0, 0,
         {"request", "silent", "unfinished"}, nullptr, 6500},
        {"a read-out telegram of the group every second: asked at 3 s, and mixed", {}, {}, {{500, "K1"}}, -1, 1000, 0,
         {"wait", "send", "mixed"}, nullptr, 6000},
        {"read-out telegrams of another group", {}, {}, {{0, "K1"}}, -1, 0, 100, {"request", "decode"}, "K1", 2300},
        {"a read-out cut off halfway and started again: the rest comes first", paused(150, 3000, false), {},
         {{0, "K1"}, {1000, nullptr}, {1500, "K1"}}, -1, 0, 0, {"request", "wait", "send", "decode"}, "K1", 10000},
        {"two modules answering at once while one of them pauses: the retry waits for the rest of both",
         paused(300, 4000, false), {}, {{0, "K1"}, {1500, "K1"}}, 20, 0, 0, {"request", "mixed", "wait", "send", "decode"},
         "K1", 11000},
        {"a silent module's answer 11 s late, a lone telegram before, another keypad picked: asked only after it",
         veryLate, absent, {{0, "K1"}, {5000, "K2"}}, -1, 20000, 0,
         {"request", "silent", "wait", "send", "silent", "unfinished"}, nullptr, 27000, 1000},
        {"an answer cut off for good, retried just before its rest is given up: asked as it is, lone telegram or not",
         paused(150, -1, false), {}, {{0, "K1"}, {10000, "K1"}}, -1, 9000, 0,
         {"request", "unfinished", "wait", "send", "decode"}, "K1", 13000, 1500, KeypadReadOut::OwedBoundMs},
        {"another module answers a second after the rest was paid: the retry waits for quiet after the rest",
         paused(150, 5000, false), {}, {{0, "K1"}, {3000, "K1"}}, 8000, 0, 0,
         {"request", "unfinished", "wait", "send", "decode"}, "K1", 15000},
    };
    // A lone read-out telegram of the group every second or more after a broken answer is no answer's
    // rest: the retry is asked within 12 s of that answer's end (its last telegram, or its request).
    // A stray that lands in the retry's answer still mixes it: with one every second always, with one
    // every 3 s whenever the request waited for 2 s of quiet after one.
    struct Broken
    {
        const char *name;
        Shape k1;
        std::vector<User> user;
        qint64 k2AnswersAt;
        qint64 straysFrom;
        const char *ended;              // how the broken read-out ended
        const char *retried;
        std::array<bool, 3> decodes;    // with a stray every 1, 3 and 9 s
    };
    const Broken broken[] = {
        {"an answer cut off for good", paused(150, -1, false), {{0, "K1"}, {3000, "K1"}}, -1, 1500, "unfinished", "K1",
         {false, true, true}},
        {"two answers mixed", {}, {{0, "K1"}, {1500, "K1"}}, 20, 3000, "mixed", "K1", {false, false, true}},
        {"a request nobody answered, a group-mate picked", absent, {{0, "K1"}, {3500, "K2"}}, -1, 2500, "silent", "K2",
         {false, true, true}},
    };
    for (const Broken &b : broken) {
        for (std::size_t i = 0; i < 3; ++i) {
            const int every = std::array{1000, 3000, 9000}[i];
            const bool decodes = b.decodes[i];
            cases.push_back({b.name + std::string(", then a stray every ") + std::to_string(every / 1000) + " s", b.k1,
                             {}, b.user, b.k2AnswersAt, every, 0,
                             {"request", b.ended, "wait", "send", decodes ? "decode" : "mixed"},
                             decodes ? b.retried : nullptr, 15000, b.straysFrom, 12000});
        }
    }

    struct Module
    {
        QString id;
        int seed;
        Shape shape;
        int answers = 0;
    };
    const auto memory = [](int seed, int byte) { return quint8((byte * 7 + seed) & 0xFF); };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const qint64 t0 = m_now;
        std::map<QString, Module> modules{{QStringLiteral("K1"), {QStringLiteral("K1"), 1, c.k1}},
                                          {QStringLiteral("K2"), {QStringLiteral("K2"), 2, c.k2}}};
        struct Telegram
        {
            quint8 lsb, msb;
            bool answer;  // part of a module's answer, not a stray
        };
        std::multimap<qint64, Telegram> bus;
        const auto answer = [&](Module &m, qint64 from, bool asked) {
            const Shape s = asked ? m.shape : Shape{};
            if (asked && !s.present)
                return;
            const bool pauses = s.pauseAt >= 0 && (s.pauseEvery || m.answers == 0);
            ++m.answers;
            qint64 t = from + s.delayMs;
            for (int n = 1; n <= KeypadReadOut::AnswerTelegrams; ++n) {
                if (s.stopAt >= 0 && n > s.stopAt)
                    break;
                if (pauses && n == s.pauseAt + 1) {
                    if (s.pauseMs < 0)
                        break;
                    t += s.pauseMs;
                }
                if (n != s.skip)
                    bus.emplace(t, Telegram{n % 2 == 1 ? memory(m.seed, (n - 1) / 2) : quint8(0), readOutMsb(kGroup), true});
                t += s.msPerTelegram;
            }
        };
        std::multimap<qint64, const char *> user;
        for (const User &u : c.user)
            user.emplace(t0 + u.at, u.start);
        if (c.k2AnswersAt >= 0)
            answer(modules.at(QStringLiteral("K2")), t0 + c.k2AnswersAt, false);
        for (const auto &[every, group] : {std::pair{c.sameGroupEveryMs, kGroup}, std::pair{c.otherGroupEveryMs, 3}}) {
            for (qint64 t = t0 + c.straysFrom; every > 0 && t < t0 + 40000; t += every)
                bus.emplace(t, Telegram{quint8(0x2A), readOutMsb(group), false});
        }

        QStringList happened;
        const char *decoded = nullptr;
        qint64 lastEnd = t0;
        // The end of the last answer, or the last request when no answer came after it.
        qint64 answerEnd = t0;
        const auto asked = [&] {
            if (!happened.isEmpty()) {
                EXPECT_TRUE(c.retryAskedWithin == 0 || m_now - answerEnd <= c.retryAskedWithin)
                    << "asked " << m_now - answerEnd << " ms after the broken answer's end";
            }
            answerEnd = m_now;
        };
        const auto askedModule = [&]() -> Module & { return modules.at(readOut().MemberID()); };
        for (;;) {
            const std::optional<qint64> due = readOut().NextDeadline();
            qint64 next = due ? *due : std::numeric_limits<qint64>::max();
            if (!bus.empty())
                next = std::min(next, bus.begin()->first);
            if (!user.empty())
                next = std::min(next, user.begin()->first);
            if (next == std::numeric_limits<qint64>::max() || next > t0 + 40000)
                break;
            m_now = next;
            if (!user.empty() && user.begin()->first == next) {
                const char *start = user.begin()->second;
                user.erase(user.begin());
                if (!start) {
                    readOut().Stop();
                    continue;
                }
                select(start);
                const bool sendNow = readOut().Start();
                if (sendNow)
                    asked();
                happened << (sendNow ? "request" : "wait");
                if (sendNow)
                    answer(askedModule(), m_now, true);
            } else if (!bus.empty() && bus.begin()->first == next) {
                const Telegram t = bus.begin()->second;
                bus.erase(bus.begin());
                if (t.answer)
                    answerEnd = m_now;
                if (readOut().Collect(t.lsb, t.msb) == Collected::Mixed) {
                    happened << "mixed";
                    lastEnd = m_now;
                }
            } else {
                const bool wasRunning = readOut().Running();
                switch (readOut().Expire()) {
                case Expired::Nothing:
                    // The window's timer would wake for it again and again.
                    ADD_FAILURE() << "a deadline that does nothing";
                    user.clear();
                    bus.clear();
                    readOut().Stop();
                    break;
                case Expired::Ticked:
                    break;
                case Expired::Send:
                    asked();
                    happened << "send";
                    answer(askedModule(), m_now, true);
                    break;
                case Expired::Silent:
                    happened << "silent";
                    break;
                case Expired::Decode: {
                    happened << "decode";
                    const std::vector<quint8> dump = readOut().Dump();
                    for (const auto &[id, m] : modules) {
                        bool same = true;
                        for (int i = 0; i < KeypadSlots::DumpSize; ++i)
                            same = same && dump[std::size_t(i)] == memory(m.seed, i);
                        if (same)
                            decoded = id == QLatin1String("K1") ? "K1" : "K2";
                    }
                    EXPECT_NE(decoded, nullptr) << "a dump that is no module's memory";
                    break;
                }
                case Expired::Discard:
                    happened << "discard";
                    break;
                case Expired::Unfinished:
                    happened << "unfinished";
                    break;
                case Expired::Disturbed:
                    happened << "disturbed";
                    break;
                }
                if (wasRunning && !readOut().Running())
                    lastEnd = m_now;
            }
        }
        EXPECT_EQ(happened, c.happened);
        EXPECT_STREQ(decoded, c.decoded);
        EXPECT_FALSE(readOut().Running());
        EXPECT_LE(lastEnd - t0, c.endsBy);
    }
}

TEST_F(KeypadReadOutTest, ARequestWaitsForAQuietGroupButNotForEverWhenNothingIsOwed)
{
    struct Case
    {
        const char *name;
        int group;        // of the traffic heard before the start
        int everyMs;      // its interval; 0: none
        qint64 sendsAt;   // after the start
    };
    const Case cases[] = {
        {"a bus never heard", kGroup, 0, 0},
        {"another group busy", 3, 100, 0},
        {"the group busy for good: asked all the same", kGroup, 500, KeypadReadOut::RequestWaitMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.everyMs > 0)
            feed(0, 1, 0, 0, c.group);
        const qint64 start = m_now;
        const bool sendNow = readOut().Start();
        EXPECT_EQ(sendNow, c.sendsAt == 0);
        qint64 sentAt = sendNow ? m_now : -1;
        while (sentAt < 0 && m_now < start + 10000) {
            const std::vector<Expired> did = pass(c.everyMs);
            if (did == std::vector<Expired>{Expired::Send})
                sentAt = m_now;
            else
                feed(0, 1, 0, 0, c.group);
        }
        EXPECT_LE(sentAt - start, c.sendsAt + c.everyMs);
        EXPECT_GE(sentAt - start, c.sendsAt);
        EXPECT_EQ(readOut().Owed(kGroup), 0);
    }
}

// Without a current member there is no module to ask: nothing starts, and the read-out that runs
// and what the groups owe stay as they were.
TEST_F(KeypadReadOutTest, WithoutACurrentMemberNothingStarts)
{
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "while a read-out runs" : "after it was stopped");
        fresh();
        ASSERT_TRUE(readOut().Start());
        feed(0, 40);
        if (!running)
            readOut().Stop();
        // A single module the project no longer holds.
        dm().cdsMembers.SetFilter(QStringLiteral("MemberID = 'K9'"));
        dm().cdsMembers.SetFiltered(true);
        EXPECT_FALSE(readOut().Start());
        EXPECT_EQ(readOut().Running(), running);
        EXPECT_EQ(readOut().NextDeadline().has_value(), running);
        EXPECT_EQ(readOut().MemberID(), "K1");
        EXPECT_EQ(readOut().ReadCount(), 40);
        EXPECT_EQ(readOut().Owed(kGroup), running ? 0 : 450);
        EXPECT_EQ(readOut().Owed(0), 0);
        EXPECT_EQ(feed(40, 1), running ? Collected::Counted : Collected::Heard);
        dm().cdsMembers.SetFiltered(false);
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
