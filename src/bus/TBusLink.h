#pragma once

#include <atomic>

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

    // Sends one telegram with a single write, so a failure never leaves half a telegram on the
    // link, and without the signal a closed peer would raise. Returns the error text, or an empty
    // text when both bytes went out.
    QString Write(quint8 lsb, quint8 msb);

private:
    const int m_fd;
    std::atomic<bool> m_alive{true};
};
