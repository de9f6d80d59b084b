#include "bus/TBusLink.h"

#include <cerrno>
#include <system_error>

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

QString TBusLink::Write(quint8 lsb, quint8 msb)
{
    const char telegram[2] = {static_cast<char>(lsb), static_cast<char>(msb)};
    std::size_t sent = 0;
    while (sent < sizeof telegram) {
        const ssize_t n = ::send(m_fd, telegram + sent, sizeof telegram - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return QString::fromStdString(std::generic_category().message(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
    return {};
}
