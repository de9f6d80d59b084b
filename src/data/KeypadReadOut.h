#pragma once

#include <vector>

#include <QString>
#include <QtGlobal>

#include "data/KeypadSlots.h"

class TClientDataSet;

// One keypad read-out at a time, without a window: counts the answer telegrams of the module
// asked, stores every dump byte as a row of the read-out table, decides at the dump's last byte
// whether it may be decoded and, tick by tick, whether the module is silent. The window shows
// what it decides; the bus and the decoding stay with their own classes.
//
// The module sends each dump byte in a read-out telegram of its own followed by a filler one, so
// the 1st, 3rd, 5th... telegram carries a byte and the 489th the dump's last. Read-out telegrams
// of any module count: the bus gives no other sign of which module answers. That is why a request
// goes out only while the bus is quiet of read-out telegrams: the rest of an earlier answer (one
// the user walked away from, or one that stopped and came back) would otherwise be taken for the
// start of the new one, and its bytes decoded into the new module's slots. The window tells the
// object when no read-out telegram has come for QuietGapMs; the same quiet ends an answer that
// stopped midway, which would otherwise keep the read-out going for ever.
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
    // How long the bus must carry no read-out telegram to count as quiet: far longer than the
    // pauses within one answer, short enough that a user who reads out again barely waits.
    static constexpr int QuietGapMs = 2000;

    // What one telegram did to the read-out.
    enum class Collected {
        Ignored,    // no read-out telegram
        Heard,      // a read-out telegram that no read-out collects: the bus is not quiet
        Counted,    // counted, and its byte stored when it carries one
        Complete,   // the dump's last byte: the read-out ended and the dump may be decoded
        Discarded,  // the dump's last byte, but another member is current now: not to be decoded
    };

    // What a quiet bus does to the read-out.
    enum class AfterQuiet {
        Nothing,    // no read-out waits for it, or the watchdog's silent case is still open
        Send,       // the request that waited for the quiet bus may go out now
        Stalled,    // the answer stopped midway: the read-out ended and its bytes are dropped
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
    // read-out dropped. True when the request may go out at once; false when the bus still
    // carries read-out telegrams, and the request waits for Quiet.
    bool Start();
    Collected Collect(quint8 LSB, quint8 MSB);
    // No read-out telegram came for QuietGapMs. An answer that stopped ends here unless it
    // stopped under FewestAnswers telegrams: that is the watchdog's silent module, whose late
    // answer is still taken.
    AfterQuiet Quiet();
    Verdict Tick();
    // Ends the running or waiting read-out undecoded; false when there was none.
    bool Stop();
    // The stored dump, in arrival order. GeneralError when it is not complete.
    std::vector<quint8> Dump();

    // True from the request until the dump's last byte, a stall or Stop.
    bool ReadItOut() const { return m_state == State::Collecting; }
    // True from Start until the dump's last byte, a stall or Stop: collecting, or waiting for a
    // quiet bus to send the request.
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
    enum class State { Idle, WaitingForQuiet, Collecting };

    TClientDataSet &m_members;
    TClientDataSet &m_readOut;
    State m_state = State::Idle;
    bool m_busQuiet = true;
    int m_readCount = 0;
    int m_downloadByte = 0;
    int m_detectCounter = 0;
    QString m_memberID;
};
