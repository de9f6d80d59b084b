#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>
#include <QtGlobal>

#include "bus/BusConnector.h"
#include "bus/BusHandOver.h"
#include "bus/BusReader.h"
#include "bus/BusRows.h"

class QTimer;
class TBusLink;

using TTranslateData = std::function<void(quint8 LSB, quint8 MSB)>;
using TConnectEvent = std::function<void()>;
using TDisconnectEvent = std::function<void()>;
using TClearLedVersionEvent = std::function<void()>;
using TEraseBusMonitor = std::function<void()>;

// The link to the bus gateway: one TCP connection carrying two-byte telegrams (low byte first,
// then function code * 16 + group) in both directions, paired by their position in the stream.
//
// Everything public runs on the thread that created the module (the user-interface thread). A
// background task connects, a reader (BusReader) takes the telegrams off the link and hands each
// one to the user-interface thread, waiting until TranslateData has returned, and a 200 ms
// watchdog resets a link that is no longer connected. Empty event slots are skipped.
//
// The message builders live in DVC_BusConnectionBuilders.cpp; they only send, so a new telegram
// there touches neither the link nor the threads.
class TdmBusConnection : public QObject
{
public:
    explicit TdmBusConnection(QObject *parent = nullptr);
    ~TdmBusConnection() override;

    Q_DISABLE_COPY(TdmBusConnection)

    // Closes an open link, then connects to IP (a name or an IPv4 address) on the low 16 bits of
    // Poort in the background and returns at once. Any earlier attempt is abandoned.
    void SetConnection(const QString &IP, int Poort);
    // Switches the watchdog off, stops the reader, closes the link and drops unread bytes. A
    // telegram the reader is handing over meanwhile is still delivered. Never fails to its caller.
    void ResetConnection();
    // Sends the low 8 bits of SLsb and SMsb as one telegram while connected; drops it otherwise.
    // True only when the telegram was written to the link. A write that fails, or that the gateway
    // does not take within SendTimeout (because it stopped reading and the link's buffers are
    // full), logs "Fout bij SendData: " and the reason in the day log and takes the link down:
    // later telegrams are dropped at once and the link is reset, with DisconnectEvent. So the
    // user-interface thread waits at most SendTimeout for one telegram, once per link.
    bool SendData(int SLsb, int SMsb, bool EraseBM);
    // The longest one telegram may take to go out; 3 s unless set otherwise (tests shorten it).
    // Applies to the writes that follow; a zero or negative limit fails any write that cannot go
    // out at once.
    static constexpr std::chrono::milliseconds DefaultSendTimeout{3000};
    void SetSendTimeout(std::chrono::milliseconds timeout) { m_sendTimeout = timeout; }
    std::chrono::milliseconds SendTimeout() const { return m_sendTimeout; }
    // The link is up: no side has closed it and no read or write has failed.
    bool Connected() const;
    // A received telegram waits for the user-interface thread to take it.
    bool HandOverWaiting() const { return m_handOver.isCallWaiting(); }

    // A data-select request (SendDS with function, without clearing the monitor) for the reader
    // to send between two telegrams. A request not yet sent is replaced.
    void SetPendingRequest(int function);

    // Message builders; the member ones address the row CurrentMember yields.
    void SendProgramToModule();
    void ProgramALine(bool GONext);
    void SendDataSetDetail(int Lsb, int Msb);
    // True only when all three telegrams were written; after a telegram that was not, the rest of
    // the message is not sent.
    bool SendDataSetDetailACT(int Lsb, int Msb, int act);
    bool SendDataSetDetailActBank(int Lsb, int Msb, int act, int bank);
    void SendParameters();
    void SendInitialize(bool EraseBM);
    void SendDS(int DSFunct, bool EraseBM);
    void SendMiscSelect(int MSFunct, bool EraseBM);
    void SendVersion(bool EraseBM);
    void SendReboot(bool EraseBM);
    void SendReset(bool EraseBM);
    void SendToggle(bool EraseBM);
    void SendSet(bool EraseBM);
    void SendStatus(bool EraseBM);
    void SendTimer(bool EraseBM);
    void SendDimmer(bool EraseBM);
    void Prog8CharText(const QString &str, int Position, int bank);
    void ProgCode4Digits(const QString &str, int Position);

    TTranslateData TranslateData;
    TConnectEvent ConnectEvent;
    TDisconnectEvent DisconnectEvent;
    TClearLedVersionEvent ClearLedVersionEvent;
    TEraseBusMonitor EraseBusMonitor;

    // The current member row and selected action line the builders read; without a provider the
    // builders fail as on a closed table. NextActionLine moves the selected action table on.
    std::function<TBusMember()> CurrentMember;
    std::function<TBusActionLine()> CurrentActionLine;
    std::function<void()> NextActionLine;
    // Shows a modal message to the user.
    std::function<void(const QString &)> ShowMessage;

private:
    void connectResult(quint64 generation, int fd, const QString &error);
    void TCPClientConnected();
    void TCPClientDisconnected();
    void TCPTimerTimer();
    void LocalTranslateData(quint8 lsb, quint8 msb);
    // Reader thread: sends the pending request, if any, through the user-interface thread.
    void sendPendingRequest();
    void closeLinkAndReader();
    void finishReaders();
    void DataModuleDestroy();
    void eraseMonitor(bool EraseBM);

    // Used by the builders only.
    TBusMember member() const;
    TBusActionLine actionLine() const;
    bool select(const TBusMember &m);
    void sendSingle(int function, bool EraseBM);
    void showMessage(const QString &text);

    BusHandOver m_handOver;
    BusConnector m_connector;
    quint64 m_generation = 0;
    std::shared_ptr<TBusLink> m_link;
    std::unique_ptr<BusReader> m_reader;
    // Readers stopped while a hand-over ran on the stack; they end on their own and are joined later.
    std::vector<std::unique_ptr<BusReader>> m_retired;
    // Written by SetPendingRequest, taken by the reader.
    std::atomic<bool> PendingRequestOn{false};
    std::atomic<int> PendingRequest{0};
    QTimer *TCPTimer = nullptr;
    std::chrono::milliseconds m_sendTimeout = DefaultSendTimeout;
};

extern TdmBusConnection *dmBusConnection;
