/*
 * Helpers for the bus tests. A polling wait that sleeps instead of running the event loop; a
 * gateway start that reports failure to the test; a telegram filter by connection; a probe that
 * takes over a bus connection's callbacks; a day log that sets the global location and log objects
 * and hooks them to the log sink; and a loopback peer whose own thread accepts one connection and
 * reads it late or never. The test thread and the peer thread share the peer's atomics and its
 * received bytes, which are guarded by the mutex.
 */
#include "BusTestSupport.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "platform/LogSink.h"

namespace bustest {

// done is checked before the clock, so a condition that is already true returns true even with a
// timeout of 0. With 0 and a false condition, the loop sleeps about 1 ms and then gives up.
bool waitBlocked(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // No events are processed here, so done must be made true by another thread or by work
        // that does not need this thread's event loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// On failure the test gets a non-fatal failure carrying Start's error text and keeps running, so
// callers must check for null.
std::unique_ptr<BusGateway> startGateway(BusGatewayOptions options)
{
    auto gateway = std::make_unique<BusGateway>(std::move(options));
    QString error;
    if (!gateway->Start(error)) {
        ADD_FAILURE() << "gateway did not start: " << error.toStdString();
        return nullptr;
    }
    return gateway;
}

// A connection of 0 keeps every telegram. Order is kept, and the connection number is dropped from
// the result.
std::vector<Telegram> telegramsOf(const std::vector<GatewayTelegram> &received, int connection)
{
    std::vector<Telegram> result;
    for (const GatewayTelegram &t : received) {
        if (connection == 0 || t.connection == connection)
            result.emplace_back(t.lsb, t.msb);
    }
    return result;
}

// The callbacks capture this, so the probe must outlive every call the bus makes to them. Any
// handlers set earlier are replaced.
SlotProbe::SlotProbe(TdmBusConnection &bus)
{
    bus.TranslateData = [this](quint8 lsb, quint8 msb) { telegrams.emplace_back(lsb, msb); };
    bus.ConnectEvent = [this] { events << QStringLiteral("connect"); };
    bus.DisconnectEvent = [this] { events << QStringLiteral("disconnect"); };
    bus.EraseBusMonitor = [this] { events << QStringLiteral("erase"); };
    bus.ClearLedVersionEvent = [this] { events << QStringLiteral("clearled"); };
}

// Sets the globals dmTheLocations and dmCStuff, which the sink lambda and lines() reach.
ScopedDayLog::ScopedDayLog()
{
    dmTheLocations = new TdmTheLocations;
    dmTheLocations->AppName = QStringLiteral("BusTest");
    dmTheLocations->SetTheBaseDir();
    dmTheLocations->SetBasicLocations();
    dmCStuff = new TdmCStuff;
    // Every test starts with an empty day log, whatever the tests before it in this run logged.
    dmCStuff->SetLogListFileName();
    // The first call only supplies the file name to delete. The second runs once the file is gone.
    QFile::remove(dmCStuff->LoglistName);
    dmCStuff->SetLogListFileName();
    // As start-up does: the bus writes its day-log lines through the sink.
    LogSink::Connect([](const QString &line) { dmCStuff->AddLogList(line); });
}

ScopedDayLog::~ScopedDayLog()
{
    // The sink is disconnected before the delete so it never calls into a freed dmCStuff.
    LogSink::Disconnect();
    delete dmCStuff;
    dmCStuff = nullptr;
    delete dmTheLocations;
    dmTheLocations = nullptr;
}

QStringList ScopedDayLog::lines() const
{
    return dmCStuff->LogList ? *dmCStuff->LogList : QStringList();
}

// On any setup failure the socket is closed, m_listenFd stays -1 and no thread starts, so
// IsListening() is false.
StalledPeer::StalledPeer(Options options)
    : m_options(options)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ADD_FAILURE() << "stalled peer: no socket";
        return;
    }
    // Set before listening, so the accepted connection has it from the start.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &m_options.receiveBuffer, sizeof m_options.receiveBuffer);
    // Zeroing the address leaves port 0, so bind takes a free port, which getsockname then reads
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ADD_FAILURE() << "stalled peer: cannot listen";
        ::close(fd);
        return;
    }
    m_listenFd = fd;
    m_port = ntohs(address.sin_port);
    // The thread starts last, so run() sees m_listenFd already set.
    m_thread = std::thread([this] { run(); });
}

StalledPeer::~StalledPeer()
{
    // run() checks the flag at least every ~10 ms, so the join returns soon. The listening socket
    // is closed only after the join because run() polls it.
    m_quit.store(true);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

std::vector<quint8> StalledPeer::Received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

void StalledPeer::run()
{
    int fd = -1;
    sockaddr_in client{};
    while (fd < 0) {
        if (m_quit.load())
            return;
        pollfd listening{m_listenFd, POLLIN, 0};
        if (::poll(&listening, 1, 10) > 0) {
            socklen_t length = sizeof client;
            fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&client), &length, SOCK_CLOEXEC);
        }
    }
    // The port is written before m_accepted is set, so ShrinkClientSendBuffer, which loads
    // m_accepted first, sees it.
    m_clientPort = ntohs(client.sin_port);
    m_accepted.store(true);

    const auto acceptedAt = std::chrono::steady_clock::now();
    const auto elapsedMs = [acceptedAt] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - acceptedAt)
            .count();
    };
    while (!m_quit.load()) {
        const auto elapsed = elapsedMs();
        // The deadline is checked first on every pass, so it ends reading as well. With the
        // defaults (-1, 20000) the peer sleeps in 5 ms steps and closes after 20 s.
        if (elapsed >= m_options.closeAfterMs) {
            m_closedByDeadline.store(true);
            break;
        }
        if (m_options.readAfterMs < 0 || elapsed < m_options.readAfterMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd reading{fd, POLLIN, 0};
        if (::poll(&reading, 1, 10) <= 0)
            continue;
        quint8 buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            std::lock_guard lock(m_mutex);
            m_received.insert(m_received.end(), buffer, buffer + n);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;
        }
    }
    // With unread bytes left this resets the connection, which a blocked writer sees at once.
    ::close(fd);
}

// Descriptors 0 to 4095 are scanned, and the first with local port m_clientPort and peer port
// m_port wins. The peer's own accepted socket has these ports the other way round and is skipped.
// Non-sockets fail getsockname and are skipped too.
bool StalledPeer::ShrinkClientSendBuffer(int bytes) const
{
    if (!m_accepted.load())
        return false;
    // The link under test does not show its socket; it is the one whose ends match the accepted
    // connection's.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{};
        sockaddr_in remote{};
        socklen_t localLength = sizeof local;
        socklen_t remoteLength = sizeof remote;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0 || local.sin_family != AF_INET
            || ntohs(local.sin_port) != m_clientPort
            || ::getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteLength) != 0
            || ntohs(remote.sin_port) != m_port)
            continue;
        return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
    }
    return false;
}

} // namespace bustest
