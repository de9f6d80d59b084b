#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "bus/DVC_BusConnection.h"
#include "busgateway/BusGateway.h"
#include "support/TestSupport.h"

namespace bustest {

using Telegram = std::pair<int, int>;

using dvtest::waitFor;

// Waits without running the event loop, as a busy user-interface thread would.
bool waitBlocked(const std::function<bool()> &done, int timeoutMs = 30000);

std::unique_ptr<BusGateway> startGateway(BusGatewayOptions options = {});

std::vector<Telegram> telegramsOf(const std::vector<GatewayTelegram> &received, int connection = 0);

// Fills every slot of a bus connection and records what they report.
struct SlotProbe
{
    explicit SlotProbe(TdmBusConnection &bus);

    std::vector<Telegram> telegrams;
    QStringList events; // "connect", "disconnect", "erase", "clearled"
    int count(const QString &event) const { return int(events.count(event)); }
};

// The day log list in the test's sandbox, connected to the log sink for the lines the bus writes;
// empty at the start.
class ScopedDayLog
{
public:
    ScopedDayLog();
    ~ScopedDayLog();
    QStringList lines() const;
};

// A gateway on loopback that has stopped reading: it takes one connection with a small receive
// buffer and reads nothing from it until readAfterMs have passed (never when negative), then
// everything. Whatever it does, it closes the connection closeAfterMs after it took it, so a
// writer that waits for it without a limit of its own ends after that rather than never.
class StalledPeer
{
public:
    struct Options
    {
        int receiveBuffer = 4096;
        int readAfterMs = -1;
        int closeAfterMs = 20000;
    };

    explicit StalledPeer(Options options);
    ~StalledPeer();

    StalledPeer(const StalledPeer &) = delete;
    StalledPeer &operator=(const StalledPeer &) = delete;

    bool IsListening() const { return m_listenFd >= 0; }
    quint16 Port() const { return m_port; }
    bool Accepted() const { return m_accepted.load(); }
    // The connection was closed because closeAfterMs passed.
    bool ClosedByDeadline() const { return m_closedByDeadline.load(); }
    std::vector<quint8> Received() const;

    // Shrinks the send buffer of this process's own end of the accepted connection (the link under
    // test), so that it fills after a few kilobytes; false when that end is not found.
    bool ShrinkClientSendBuffer(int bytes) const;

private:
    void run();

    Options m_options;
    int m_listenFd = -1;
    quint16 m_port = 0;
    quint16 m_clientPort = 0; // written before m_accepted is set
    std::atomic<bool> m_accepted{false};
    std::atomic<bool> m_closedByDeadline{false};
    std::atomic<bool> m_quit{false};
    mutable std::mutex m_mutex;
    std::vector<quint8> m_received;
    std::thread m_thread;
};

} // namespace bustest
