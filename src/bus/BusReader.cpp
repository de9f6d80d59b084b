#include "bus/BusReader.h"

#include <cerrno>
#include <exception>

#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bus/BusHandOver.h"
#include "bus/BusTrace.h"
#include "bus/TBusLink.h"

namespace {

constexpr int kReaderWaitMs = 2;

} // namespace

BusReader::BusReader(std::shared_ptr<TBusLink> link, BusHandOver &handOver, Handlers handlers)
    : m_link(std::move(link))
    , m_handOver(handOver)
    , m_handlers(std::move(handlers))
{
}

BusReader::~BusReader()
{
    if (!m_thread.joinable())
        return;
    stop();
    m_handOver.waitUntil([this] { return m_ended.load(); });
    m_thread.join();
}

void BusReader::start()
{
    m_thread = std::thread([this] { run(); });
}

void BusReader::stop()
{
    m_stop.store(true);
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
        while (!m_stop.load() && TcpThreadRun()) {
        }
    } catch (const std::exception &e) {
        traceBusException(e);
        m_link->MarkDown();
    } catch (...) {
        traceBusUnknownException();
        m_link->MarkDown();
    }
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
    if (m_input.size() - m_head >= 2) {
        const quint8 lsb = m_input[m_head];
        const quint8 msb = m_input[m_head + 1];
        m_head += 2;
        if (m_head == m_input.size()) {
            m_input.clear();
            m_head = 0;
        }
        m_handOver.call([this, lsb, msb] { m_handlers.telegram(lsb, msb); });
    } else if (m_peerClosed || !m_link->IsAlive()) {
        // What is left is at most the first byte of a telegram that will never be completed.
        m_link->MarkDown();
        alive = false;
    } else {
        pollfd fd{m_link->fd(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, kReaderWaitMs);
        if (ready > 0) {
            quint8 buffer[4096];
            const ssize_t n = ::recv(m_link->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                if (m_head > 0 && m_head == m_input.size()) {
                    m_input.clear();
                    m_head = 0;
                }
                m_input.insert(m_input.end(), buffer, buffer + n);
            } else if (n == 0) {
                m_peerClosed = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                m_link->MarkDown();
                alive = false;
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
