#include "bus/TBusLink.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TBusLink::TBusLink(int fd)
    : m_fd(fd)
{
}

TBusLink::~TBusLink()
{
    ::close(m_fd);
}

void TBusLink::MarkDown()
{
    m_alive.store(false, std::memory_order_release);
    ::shutdown(m_fd, SHUT_RDWR);
}

QString TBusLink::Write(quint8 lsb, quint8 msb, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const char telegram[2] = {static_cast<char>(lsb), static_cast<char>(msb)};
    const Clock::time_point deadline = Clock::now() + timeout;
    std::size_t sent = 0;
    while (sent < sizeof telegram) {
        // Non-blocking for this call only: the socket itself stays blocking for everyone else.
        const ssize_t n = ::send(m_fd, telegram + sent, sizeof telegram - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return QString::fromStdString(std::generic_category().message(errno));

        // The link's buffers are full: wait for room, up to the deadline. Rounded up, so the wait
        // never ends before it; a closed or failed link wakes it at once and the next send says why.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            const QString limit = QString::number(timeout.count());
            if (sent == 0)
                return QStringLiteral("no data accepted by the gateway for %1 ms").arg(limit);
            return QStringLiteral("only part of a telegram accepted by the gateway within %1 ms").arg(limit);
        }
        pollfd fd{m_fd, POLLOUT, 0};
        const int waitMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
        if (::poll(&fd, 1, waitMs) < 0 && errno != EINTR)
            return QString::fromStdString(std::generic_category().message(errno));
    }
    return {};
}
