#pragma once

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <QString>
#include <QtGlobal>

#include "data/KeypadSlots.h"

class TClientDataSet;

// One keypad read-out at a time, without a window: counts the answer telegrams of the module
// asked, stores every dump byte as a row of the read-out table, and decides, on its own clock,
// when the request goes out, when the dump may be decoded, whether the module is silent and when
// a read-out is over. The window sends the request, shows what is decided and wakes the object at
// NextDeadline; the bus and the decoding stay with their own classes.
//
// The module sends each dump byte in a read-out telegram of its own followed by a filler one, so
// the 1st, 3rd, 5th... telegram carries a byte, the 489th the dump's last and the 490th ends the
// answer. A read-out telegram carries its group, never its module: only telegrams of the group of
// the module asked can be its answer, and those of another module of that group cannot be told
// from it. Counting alone cannot tell the rest of an earlier answer followed by the start of a new
// one from one whole answer either. So the keypad table may change only from one whole answer
// alone on the bus, and the object remembers, per group, what an earlier answer still owes:
// - An answer comes as a stream: a read-out telegram of a group that follows the group's one before
//   within StreamGapMs is a stream telegram. One that comes StreamGapMs or more after the one before
//   it stands alone: a stray of another tool, no answer's rest (though a stream's first telegram
//   stands alone too, the one after it makes the stream).
// - A read-out that ends before its answer did (stopped, replaced, stalled, mixed, out of time)
//   leaves the rest of that answer owed to its group. A request whose read-out heard no stream is
//   unanswered: it owes a whole answer, to every member but the one asked, at least until its late
//   answer would no longer be taken (ReadOutLimitMs after it). Every read-out telegram of the group
//   heard later pays one telegram of what is owed; a stream that goes on past the rest without a
//   quiet gap holds another answer, whose rest is owed in turn.
// - The invariant: what is owed lapses OwedBoundMs after the group's last stream telegram, or
//   ReadOutLimitMs after the unanswered request, whichever is later, and never later than that,
//   whatever stray telegrams of the group come meanwhile: a module that pauses longer has stopped
//   for good. A request that waited for it goes out as it lapses, the group having carried no
//   stream for OwedBoundMs. So a retry started while a rest is owed is asked at the latest
//   OwedBoundMs after the broken answer's last stream telegram (ReadOutLimitMs after a request
//   nothing answered), unless streams of the group go on and keep paying.
// - A request goes out once nothing is owed and the group has been quiet of read-out telegrams
//   for QuietGapMs, or RequestWaitMs after the rest was paid (or after the start, when nothing was
//   owed) at the latest: traffic of the group that is no owed answer. While something is owed, it
//   waits for the rest, up to ReadOutLimitMs after the start.
// - The dump is decoded only once all 490 telegrams came and nothing of the group followed for
//   SettleMs. A telegram past 490 means two streams were counted as one: the read-out ends
//   undecoded, as Mixed. 489 telegrams and quiet is an answer missing one, which may have been
//   one in the middle: it ends undecoded too.
// - The watchdog ticks WatchdogTickMs apart from the request; at the SilentTicks-th tick fewer
//   than FewestAnswers telegrams mean a silent module, whose late answer is still taken until
//   ReadOutLimitMs after the request. An answer of FewestAnswers telegrams or more whose stream
//   stops for QuietGapMs (stray telegrams counted meanwhile do not keep it going), and any read-out
//   still counting ReadOutLimitMs after its request, end unfinished.
//
// Errors: the read-out table's TableError passes through. Lifetime: both tables outlive the
// object. Threads: the tables' thread only.
class KeypadReadOut
{
    Q_DISABLE_COPY(KeypadReadOut)

public:
    // The function code of the answer telegrams, and the value of the data-select request that
    // asks a module for its dump.
    static constexpr int ReadOutFunction = 9;
    static constexpr int RequestValue = 17;
    // The watchdog: its tick, the tick that decides, and the fewest answers of a module that is
    // not silent.
    static constexpr int WatchdogTickMs = 1000;
    static constexpr int SilentTicks = 3;
    static constexpr int FewestAnswers = 10;
    // The index of the dump's last byte: the dump is complete when DownloadByte passes it.
    static constexpr int DownloadMax = KeypadSlots::DumpSize - 1;
    // The telegrams of one whole answer: every dump byte and its filler.
    static constexpr int AnswerTelegrams = 2 * KeypadSlots::DumpSize;
    // How long the group must carry no read-out telegram to count as quiet: far longer than the
    // pauses within one answer, short enough that a user who reads out again barely waits.
    static constexpr int QuietGapMs = 2000;
    // The longest a request waits for that quiet when nothing is owed.
    static constexpr int RequestWaitMs = 3000;
    // The quiet after the answer's last telegram that shows the answer came alone: far longer
    // than the gap between two telegrams of a stream, short enough not to keep the user waiting.
    static constexpr int SettleMs = 300;
    // The longest a read-out may go on after its request, and a request may wait for an owed
    // rest: a whole answer takes a fraction of it.
    static constexpr int ReadOutLimitMs = 12000;
    // How long after the group's last stream an owed rest will not come any more.
    static constexpr int OwedBoundMs = 10000;
    // The longest gap between two telegrams of one stream: far longer than an answer's own gaps,
    // far shorter than the second between the telegrams of traffic that is no answer.
    static constexpr int StreamGapMs = 500;

    // Milliseconds on a clock that never goes back.
    using MonotonicClock = std::function<qint64()>;

    // What one telegram did to the read-out.
    enum class Collected {
        Ignored,    // no read-out telegram, or one of another group than the module asked
        Heard,      // a read-out telegram that no read-out collects
        Counted,    // counted, and its byte stored when it carries one
        Settling,   // the answer is complete: it is decoded once the group stays quiet for SettleMs
        Mixed,      // more telegrams than one answer: the read-out ended and its bytes are dropped
    };

    // What a deadline that came did to the read-out.
    enum class Expired {
        Nothing,     // nothing was due
        Send,        // the request that waited may go out now
        Ticked,      // a watchdog tick that found no silent module
        Silent,      // the watchdog's silent module: a late answer is still taken
        Decode,      // the answer came whole and alone, and its member is still current
        Discard,     // the answer came whole and alone, but another member is current now
        Unfinished,  // the answer stopped before its end, or did not end in time: nothing kept
        Disturbed,   // the group never went quiet for the request: nothing was asked
    };

    // members: the member table, whose current row is the module read out; readOut: the
    // in-memory read-out table with its field LSB.
    KeypadReadOut(TClientDataSet &members, TClientDataSet &readOut);

    // The MemberID of the current member row; empty when the table is closed or empty.
    static QString CurrentMemberID(const TClientDataSet &members);

    // An empty function restores the system's monotonic clock.
    void SetClock(MonotonicClock now);
    qint64 Now() const;

    // Makes the read-out table open and empty.
    void EmptyTable();
    // Starts a read-out of the current member, ending the one before as Stop does: every count
    // back to 0, the bytes before dropped. True when the request may go out at once; false when
    // it waits for the deadlines to send it (Expired::Send). With no current member nothing starts
    // and nothing changes: false, and Running() tells whether the read-out before still runs.
    bool Start();
    Collected Collect(quint8 LSB, quint8 MSB);
    // Handles the first deadline that has come, if any. Call again while NextDeadline has come.
    Expired Expire();
    // When Expire has something to do next, on the object's clock; none while no read-out runs.
    std::optional<qint64> NextDeadline() const;
    // Ends the running or waiting read-out undecoded, its answer's rest owed; false when there
    // was none.
    bool Stop();
    // The stored dump, in arrival order. GeneralError when it is not complete.
    std::vector<quint8> Dump();

    // True from the request until the answer's last telegram, or the read-out's end.
    bool ReadItOut() const { return m_state == State::Collecting; }
    // True from Start until the dump is decoded or dropped: waiting to send the request,
    // collecting, or settling.
    bool Running() const { return m_state != State::Idle; }
    // The watchdog found the module silent.
    bool FoundSilent() const { return m_silent; }
    // Read-out telegrams counted since the request.
    int ReadCount() const { return m_readCount; }
    // Bytes stored since the request.
    int DownloadByte() const { return m_downloadByte; }
    // Watchdog ticks since the request.
    int DetectCounter() const { return m_detectCounter; }
    // The member the read-out was started for.
    const QString &MemberID() const { return m_memberID; }
    // Telegrams of an earlier answer that group still owes.
    int Owed(int group) const { return m_groups[std::size_t(group & 0x0F)].owed; }

private:
    enum class State { Idle, Waiting, Collecting, Settling };

    // Before any time the clock gives, yet far from overflowing when a bound is added.
    static constexpr qint64 LongAgo = std::numeric_limits<qint64>::min() / 4;

    // The read-out telegrams heard of one group.
    struct Group
    {
        bool heard = false;
        qint64 lastHeard = 0;
        // The last stream telegram; long ago while none was heard.
        qint64 lastStream = LongAgo;
        // The last telegram heard came alone, not within StreamGapMs of the one before it.
        bool lastAlone = true;
        int owed = 0;
        // The member whose request went unanswered, while nothing of what it owes has come: its
        // own late answer is no stranger's to it.
        QString unansweredOf;
        // What is owed is not forgotten before then, however quiet the group.
        qint64 keptUntil = 0;
        // The telegrams heard since the group was last quiet paid an owed rest.
        bool payingBurst = false;
    };

    Group &group() { return m_groups[std::size_t(m_group)]; }
    const Group &group() const { return m_groups[std::size_t(m_group)]; }
    bool quiet(const Group &g, qint64 now) const { return !g.heard || now - g.lastHeard >= QuietGapMs; }
    // When an owed rest will not come any more: OwedBoundMs after the group's last stream
    // telegram, and not before keptUntil.
    static qint64 lapsesAt(const Group &g);
    // Forgets an owed rest once it lapsed; the request that waited for it may then go out at once.
    void forgetLapsed(Group &g, qint64 now);
    // Leaves what the running answer did not bring owed to its group, and makes the object idle.
    void end();
    void request(qint64 now);

    TClientDataSet &m_members;
    TClientDataSet &m_readOut;
    MonotonicClock m_clock;
    State m_state = State::Idle;
    std::array<Group, 16> m_groups{};
    int m_group = 0;
    bool m_silent = false;
    // When a waiting request goes out even though the group is not quiet; when the read-out
    // started; when its request went out.
    qint64 m_sendBy = 0;
    qint64 m_startedAt = 0;
    qint64 m_requestAt = 0;
    int m_readCount = 0;
    int m_downloadByte = 0;
    int m_detectCounter = 0;
    QString m_memberID;
};
