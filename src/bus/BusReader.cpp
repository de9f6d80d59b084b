#include "bus/BusReader.h"

#include <cerrno>
#include <exception>
#include <system_error>

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bus/BusHandOver.h"
#include "bus/BusTrace.h"
#include "bus/TBusLink.h"

namespace {

int makeWakeFd()
{
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    return fd;
}

// The reader's wait: the link's socket (tag 0) and the wake-up descriptor (tag 1), registered once
// rather than at every wait.
int makeWaitSet(int linkFd, int wakeFd)
{
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    const int watched[2] = {linkFd, wakeFd};
    for (quint32 tag = 0; tag < 2; ++tag) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = tag;
        if (::epoll_ctl(fd, EPOLL_CTL_ADD, watched[tag], &event) != 0) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "epoll_ctl");
        }
    }
    return fd;
}

} // namespace

BusReader::BusReader(std::shared_ptr<TBusLink> link, BusHandOver &handOver, Handlers handlers)
    : m_link(std::move(link))
    , m_handOver(handOver)
    , m_handlers(std::move(handlers))
    , m_wakeFd(makeWakeFd())
{
    try {
        m_waitFd = makeWaitSet(m_link->fd(), m_wakeFd);
    } catch (...) {
        ::close(m_wakeFd);
        throw;
    }
}

BusReader::~BusReader()
{
    if (m_thread.joinable()) {
        stop();
        m_handOver.waitUntil([this] { return m_ended.load(); });
        m_thread.join();
    }
    ::close(m_waitFd);
    ::close(m_wakeFd);
}

void BusReader::start()
{
    m_thread = std::thread([this] { run(); });
}

void BusReader::stop()
{
    m_stop.store(true);
    wake();
}

void BusReader::wake()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

bool BusReader::join()
{
    if (!m_thread.joinable())
        return true;
    if (m_handOver.depth() == 0)
        m_handOver.waitUntil([this] { return m_ended.load(); });
    if (!m_ended.load())
        return false;
    m_thread.join();
    return true;
}

void BusReader::run()
{
    pthread_setname_np(pthread_self(), "Bus Verbinding");
    // Nice value 1: a touch below the user-interface thread, which it waits for anyway.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 1);
    try {
        // Work handed to the reader before it started would otherwise wait for the first bytes.
        if (m_handlers.afterPass)
            m_handlers.afterPass();
        while (!m_stop.load() && TcpThreadRun()) {
        }
    } catch (const std::exception &e) {
        traceBusException(e);
        m_link->MarkDown();
    } catch (...) {
        traceBusUnknownException();
        m_link->MarkDown();
    }
    // The telegram handed over last still runs this reader's handler.
    m_handOver.finish(m_handedOver);
    // The link ended under the reader: have the owner deal with it now rather than at its next
    // look. The handler is copied, since the reader may be gone by the time it runs.
    if (!m_stop.load() && m_handlers.linkEnded)
        m_handOver.post(m_handlers.linkEnded);
    m_ended.store(true);
    m_handOver.notify();
}

bool BusReader::TcpThreadRun()
{
    bool alive = true;
    if (buffered() >= 2) {
        // One telegram at a time: the one handed over last has returned before the next is taken.
        m_handOver.finish(m_handedOver);
        const quint8 lsb = m_input[m_head];
        const quint8 msb = m_input[m_head + 1];
        m_head += 2;
        // What has arrived meanwhile tells whether the next telegram follows at once; a failure
        // found here ends the link at the next pass, after this telegram. Bytes taken off the link
        // just now, at the end of a wait, were all there was: a telegram that comes alone is read
        // once, not a second time for nothing.
        if (buffered() < 2 && !m_peerClosed && !m_justReceived)
            receive();
        m_justReceived = false;
        auto handle = [this, lsb, msb] { m_handlers.telegram(lsb, msb); };
        if (buffered() >= 2) {
            m_handOver.call(std::move(handle), true);
        } else {
            // Nothing to take until more bytes come: the reader waits for them and for this
            // telegram's return together, and is woken once instead of twice.
            m_handedOver = m_handOver.start(std::move(handle));
        }
    } else if (m_peerClosed || !m_link->IsAlive()) {
        // What is left is at most the first byte of a telegram that will never be completed.
        m_handOver.finish(m_handedOver);
        m_link->MarkDown();
        alive = false;
    } else {
        // No time limit: bytes, the link's end (MarkDown shuts the socket down) and stop() or
        // wake() all end the wait.
        epoll_event events[2];
        const int ready = ::epoll_wait(m_waitFd, events, 2, -1);
        if (ready > 0) {
            bool bytes = false;
            for (int i = 0; i < ready; ++i) {
                if (events[i].data.u32 == 0) {
                    bytes = true;
                } else {
                    quint64 count = 0;
                    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
                }
            }
            // The link is read only once the telegram handed over last has returned, so a
            // handler never finds the link ended under it by the reader.
            if (bytes) {
                m_handOver.finish(m_handedOver);
                alive = receive();
                m_justReceived = true;
            }
        } else if (ready < 0 && errno != EINTR) {
            m_link->MarkDown();
            alive = false;
        }
    }
    if (m_handlers.afterPass)
        m_handlers.afterPass();
    return alive;
}

bool BusReader::receive()
{
    quint8 buffer[4096];
    const ssize_t n = ::recv(m_link->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        // At most the first byte of a telegram is left: moving it to the front keeps the buffer
        // from growing for as long as the stream keeps one byte out of step with its writes.
        m_input.erase(m_input.begin(), m_input.begin() + std::ptrdiff_t(m_head));
        m_head = 0;
        m_input.insert(m_input.end(), buffer, buffer + n);
    } else if (n == 0) {
        m_peerClosed = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        m_link->MarkDown();
        return false;
    }
    return true;
}
