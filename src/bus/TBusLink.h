#pragma once

#include <atomic>
#include <chrono>

#include <QString>
#include <QtGlobal>

// One open TCP connection to the bus gateway. The socket is closed only when the last holder lets
// go, so a reader still polling it never sees its descriptor reused by another connection.
class TBusLink
{
public:
    // Takes ownership of a connected socket.
    explicit TBusLink(int fd);
    ~TBusLink();

    TBusLink(const TBusLink &) = delete;
    TBusLink &operator=(const TBusLink &) = delete;

    int fd() const { return m_fd; }

    // False once either side has closed the link or a read or write failed.
    bool IsAlive() const { return m_alive.load(std::memory_order_acquire); }

    // Ends the connection for everyone: a reader waiting on the socket wakes up and sees its end.
    void MarkDown();

    // Sends one telegram, without the signal a closed peer would raise, waiting at most timeout
    // for the link to take it: a gateway that stopped reading fills the link's buffers, and the
    // write then fails instead of waiting for the peer to close. Returns the error text (for the
    // time limit, e.g. "no data accepted by the gateway for 3000 ms"), or an empty text when both
    // bytes went out. After a failure the telegram may have gone out in part, so the caller must
    // take the link down (MarkDown) rather than write again. Does not change the socket's mode
    // or options: a reader polling the same socket is not affected.
    QString Write(quint8 lsb, quint8 msb, std::chrono::milliseconds timeout);

private:
    const int m_fd;
    std::atomic<bool> m_alive{true};
};
