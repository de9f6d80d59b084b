#pragma once

#include <vector>

#include <QString>
#include <QtGlobal>

#include "data/KeypadSlots.h"

class TClientDataSet;

// One keypad read-out at a time, without a window: counts the answer telegrams of the module
// asked, stores every dump byte as a row of the read-out table, decides when the dump may be
// decoded and, tick by tick, whether the module is silent. The window shows what it decides and
// runs the timers it names; the bus and the decoding stay with their own classes.
//
// The module sends each dump byte in a read-out telegram of its own followed by a filler one, so
// the 1st, 3rd, 5th... telegram carries a byte, the 489th the dump's last and the 490th ends the
// answer. A read-out telegram carries its group, never its module: only telegrams of the group of
// the module asked can be its answer, and those of another module of that group cannot be told
// from it. So the keypad table may change only from one whole answer alone on the bus:
// - A request goes out once the group has been quiet of read-out telegrams for QuietGapMs, or
//   RequestWaitMs after the start at the latest: the rest of an earlier answer (one the user
//   walked away from, or one that paused) is mostly let pass first.
// - The dump is decoded only once no further telegram of the group has come for SettleMs after
//   the answer's last byte. A telegram past one answer's 490, before or within that gap, means
//   two streams were counted as one: the read-out ends undecoded, as Mixed, and may be tried again.
// - An answer that stopped midway ends once the group is quiet for QuietGapMs, and a read-out
//   still counting ReadOutLimitMs after the start ends too: other traffic of the group would
//   otherwise keep either going for ever.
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
    // Watchdog ticks after which fewer answers than FewestAnswers mean a silent module.
    static constexpr int SilentTicks = 3;
    static constexpr int FewestAnswers = 10;
    // The index of the dump's last byte: the dump is complete when DownloadByte passes it.
    static constexpr int DownloadMax = KeypadSlots::DumpSize - 1;
    // The telegrams of one whole answer: every dump byte and its filler.
    static constexpr int AnswerTelegrams = 2 * KeypadSlots::DumpSize;
    // How long the group must carry no read-out telegram to count as quiet: far longer than the
    // pauses within one answer, short enough that a user who reads out again barely waits.
    static constexpr int QuietGapMs = 2000;
    // The longest a request waits for that quiet, counted from the start.
    static constexpr int RequestWaitMs = 3000;
    // The quiet after the dump's last byte that shows the answer came alone: far longer than the
    // gap between two telegrams of a stream, short enough not to keep the user waiting.
    static constexpr int SettleMs = 300;
    // The longest a read-out may go on counting, from the start, unless the watchdog found the
    // module silent: a whole answer takes a fraction of it.
    static constexpr int ReadOutLimitMs = 12000;

    // What one telegram did to the read-out.
    enum class Collected {
        Ignored,    // no read-out telegram, or one of another group than the module asked
        Heard,      // a read-out telegram that no read-out collects: its group is not quiet
        Counted,    // counted, and its byte stored when it carries one
        Settling,   // the dump is complete: it is decoded once the group stays quiet for SettleMs
        Mixed,      // more telegrams than one answer: the read-out ended and its bytes are dropped
    };

    // What a quiet group does to the read-out.
    enum class AfterQuiet {
        Nothing,    // no read-out waits for it, or the watchdog's silent case is still open
        Send,       // the request that waited for the quiet group may go out now
        Stalled,    // the answer stopped midway: the read-out ended and its bytes are dropped
    };

    // What SettleMs of quiet after the dump's last byte does.
    enum class AfterSettle {
        Nothing,    // no dump waits to be decoded
        Decode,     // the dump came alone and its member is still current: decode it
        Discard,    // the dump came alone, but another member is current now: not to be decoded
    };

    // The watchdog's verdict after a tick.
    enum class Verdict {
        Waiting,    // too early to tell
        Answering,  // enough answers came: the watchdog is done, the read-out goes on
        Silent,     // too few answers came: the watchdog is done, a late answer is still taken
    };

    // members: the member table, whose current row is the module read out; readOut: the
    // in-memory read-out table with its field LSB.
    KeypadReadOut(TClientDataSet &members, TClientDataSet &readOut);

    // The MemberID of the current member row; empty when the table is closed or empty.
    static QString CurrentMemberID(const TClientDataSet &members);

    // Makes the read-out table open and empty.
    void EmptyTable();
    // Starts a read-out of the current member: every count back to 0, the bytes of an earlier
    // read-out dropped. True when the request may go out at once; false when the member's group
    // still carries read-out telegrams, and the request waits for Quiet or WaitOver.
    bool Start();
    Collected Collect(quint8 LSB, quint8 MSB);
    // No read-out telegram that counts came for QuietGapMs. An answer that stopped ends here
    // unless it stopped under FewestAnswers telegrams: that is the watchdog's silent module, whose
    // late answer is still taken.
    AfterQuiet Quiet();
    // RequestWaitMs have passed since the start: true when the request that waited for a quiet
    // group goes out now all the same.
    bool WaitOver();
    // SettleMs of quiet have passed since the last telegram that counted.
    AfterSettle Settled();
    // ReadOutLimitMs have passed since the start: true when this ended a read-out still counting
    // (one the watchdog did not find silent), its bytes dropped.
    bool TimeUp();
    Verdict Tick();
    // Ends the running or waiting read-out undecoded; false when there was none.
    bool Stop();
    // The stored dump, in arrival order. GeneralError when it is not complete.
    std::vector<quint8> Dump();

    // True from the request until the dump's last byte, a stall or Stop.
    bool ReadItOut() const { return m_state == State::Collecting; }
    // True from Start until the dump is decoded or dropped: waiting for a quiet group to send the
    // request, collecting, or settling.
    bool Running() const { return m_state != State::Idle; }
    // Read-out telegrams counted since Start.
    int ReadCount() const { return m_readCount; }
    // Bytes stored since Start.
    int DownloadByte() const { return m_downloadByte; }
    // Watchdog ticks since Start.
    int DetectCounter() const { return m_detectCounter; }
    // The member the read-out was started for.
    const QString &MemberID() const { return m_memberID; }

private:
    enum class State { Idle, WaitingForQuiet, Collecting, Settling };

    static quint16 groupBit(int group) { return quint16(1u << (group & 0x0F)); }

    TClientDataSet &m_members;
    TClientDataSet &m_readOut;
    State m_state = State::Idle;
    // The groups whose read-out telegrams were heard since the last quiet.
    quint16 m_heardGroups = 0;
    int m_group = 0;
    bool m_silent = false;
    int m_readCount = 0;
    int m_downloadByte = 0;
    int m_detectCounter = 0;
    QString m_memberID;
};
