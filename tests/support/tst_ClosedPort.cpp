#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// errno of a connect to the port, 0 when it was taken.
int connectError(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const int error = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// errno of a listener's bind to the port, made as the simulated gateway makes it; 0 when it got it.
int bindError(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    const int error = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace

// A client's connect meant to fail must not be taken by a listener that was given the port, the
// simulated gateway of the same test or of one running alongside.
TEST(ClosedPortTest, RefusesConnectsAndIsGivenToNoListenerWhileHeld)
{
    const dvtest::ClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    EXPECT_EQ(connectError(closed.Port()), ECONNREFUSED);
    EXPECT_EQ(bindError(closed.Port()), EADDRINUSE);
}
