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
// of any module count: the bus gives no other sign of which module answers.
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

    // What one telegram did to the read-out.
    enum class Collected {
        Ignored,    // no read-out telegram, or no read-out running
        Counted,    // counted, and its byte stored when it carries one
        Complete,   // the dump's last byte: the read-out ended and the dump may be decoded
        Discarded,  // the dump's last byte, but another member is current now: not to be decoded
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
    // read-out dropped.
    void Start();
    Collected Collect(quint8 LSB, quint8 MSB);
    Verdict Tick();
    // Ends the running read-out undecoded; false when none was running.
    bool Stop();
    // The stored dump, in arrival order. GeneralError when it is not complete.
    std::vector<quint8> Dump();

    // True from Start until the dump's last byte or Stop.
    bool ReadItOut() const { return m_readItOut; }
    // Read-out telegrams counted since Start.
    int ReadCount() const { return m_readCount; }
    // Bytes stored since Start.
    int DownloadByte() const { return m_downloadByte; }
    // Watchdog ticks since Start.
    int DetectCounter() const { return m_detectCounter; }
    // The member the read-out was started for.
    const QString &MemberID() const { return m_memberID; }

private:
    TClientDataSet &m_members;
    TClientDataSet &m_readOut;
    bool m_readItOut = false;
    int m_readCount = 0;
    int m_downloadByte = 0;
    int m_detectCounter = 0;
    QString m_memberID;
};
