/*
 * Shared helpers for tests: a process-wide sandbox path, a wait that keeps the event loop running,
 * whole-file reads and writes, a clock override that lasts for one object's lifetime, and a
 * loopback port that stays bound but never listens. ScopedClock redirects Clock's source when
 * built and passes an empty source when destroyed.
 */
#include "support/TestSupport.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace dvtest {

namespace {
QString g_sandboxRoot;
}

QString sandboxRoot()
{
    return g_sandboxRoot;
}

void setSandboxRoot(const QString &root)
{
    g_sandboxRoot = root;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // done() is checked before the deadline, so a condition that already holds returns true even
    // with a timeout of 0. Each pass gives queued events up to 5 ms, then sleeps 200 µs so the
    // wait does not spin.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file yields an empty array, which looks the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are created first. A file that cannot be opened is left unwritten,
    // and nothing reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

ScopedClock::ScopedClock(const QDateTime &fixed)
    : m_fixed(fixed)
{
    // The source reads m_fixed each time it is called, so set() moves the clock while this object
    // lives.
    Clock::setSource([this] { return m_fixed; });
}

ScopedClock::ScopedClock(std::function<QDateTime()> source)
{
    Clock::setSource(std::move(source));
}

ScopedClock::~ScopedClock()
{
    Clock::setSource({});
}

void ScopedClock::set(const QDateTime &fixed)
{
    m_fixed = fixed;
}

ClosedPort::ClosedPort()
{
    // Bound without SO_REUSEADDR and never listening: the system gives the port to no other
    // socket, neither to a bind of port 0 nor to one that names it, and a connect finds no
    // listener.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ADD_FAILURE() << "no loopback port to hold: " << std::strerror(errno);
        return;
    }
    // bind named port 0, so the system chose the port and getsockname reports it.
    m_port = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace dvtest
