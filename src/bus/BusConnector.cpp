/*
 * Makes TCP connect attempts on a thread of its own and hands each connected socket, or its error
 * text, to the result handler. Start() stores the newest request with its generation and wakes the
 * thread. run() takes one request at a time and passes it to attempt(). isWanted() compares the
 * request's generation with m_wanted under the mutex, before the connect and after it, so an
 * abandoned attempt gives up or closes its socket. The eventfd m_wakeFd cuts short an attempt that
 * is waiting for its peer.
 */
#include "bus/BusConnector.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/CodeSiteObject.h"
#include "platform/Errors.h"

namespace {

QString errnoText(int error)
{
    // Turns an errno value into the system's message text for it.
    return QString::fromStdString(std::generic_category().message(error));
}

} // namespace

// eventfd may fail and leave m_wakeFd at -1; wake() then writes nothing, and poll skips a negative
// descriptor.
BusConnector::BusConnector(ResultHandler handler)
    : m_handler(std::move(handler))
    , m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

BusConnector::~BusConnector()
{
    // The thread is joined before the descriptor closes, since an attempt may still be polling it.
    Shutdown();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void BusConnector::Start(const QString &host, quint16 port, quint64 generation)
{
    {
        std::lock_guard lock(m_mutex);
        // A request that run() has not taken yet is overwritten, so only the newest one is
        // attempted.
        m_request = Request{host, port, generation};
        m_wanted = generation;
        // After Shutdown no thread starts, so the request is never taken.
        if (!m_thread.joinable() && !m_quit)
            m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
    wake();
}

void BusConnector::Abandon()
{
    {
        std::lock_guard lock(m_mutex);
        m_request.reset();
        m_wanted = 0;
    }
    // There is no notify here: nothing new is waiting, and only an attempt in flight has to wake.
    wake();
}

void BusConnector::Shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_request.reset();
        m_wanted = 0;
        m_quit = true;
    }
    m_changed.notify_all();
    wake();
    if (m_thread.joinable())
        m_thread.join();
}

void BusConnector::wake()
{
    const quint64 one = 1;
    if (m_wakeFd >= 0)
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

bool BusConnector::isWanted(quint64 generation)
{
    std::lock_guard lock(m_mutex);
    return !m_quit && m_wanted == generation;
}

void BusConnector::run()
{
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_quit || m_request.has_value(); });
            if (m_quit)
                return;
            // exchange empties m_request, so the next wait blocks until Start fills it again.
            request = *std::exchange(m_request, std::nullopt);
        }
        try {
            QString error;
            const int fd = attempt(request, error);
            // A connect that finishes just after Abandon or a newer Start is not reported, and its
            // socket is closed.
            if (isWanted(request.generation))
                m_handler(request.generation, fd, error);
            else if (fd >= 0)
                ::close(fd);
        } catch (const std::exception &e) {
            // An exception from the attempt or the handler is traced, and the loop goes on to the
            // next request.
            CodeSite::Send(QStringLiteral("Connect task: ") + errorText(e));
        } catch (...) {
            CodeSite::Send(QStringLiteral("Connect task failed"));
        }
    }
}

int BusConnector::attempt(const Request &request, QString &error)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // Only IPv4 is looked up, and the first address found is used.
    const int lookup = ::getaddrinfo(request.host.toUtf8().constData(), nullptr, &hints, &found);
    if (lookup != 0 || !found) {
        error = QString::fromLocal8Bit(::gai_strerror(lookup));
        return -1;
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    address.sin_port = htons(request.port);

    // The look-up cannot be cut short, so an attempt abandoned during it gives up here.
    if (!isWanted(request.generation))
        return -1;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoText(errno);
        return -1;
    }
    const auto fail = [fd, &error](int code) {
        error = errnoText(code);
        ::close(fd);
        return -1;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS)
        return fail(errno);

    // No time limit of our own: the attempt lasts until the system decides, or until it is abandoned.
    for (;;) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        // A leftover wake, or one that leaves the generation unchanged, is drained and the wait
        // goes on. If generation 6 is waiting and Start(…, 7) is called, isWanted(6) is false and
        // the socket closes with ECANCELED.
        if (fds[1].revents & POLLIN) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
            if (!isWanted(request.generation))
                return fail(ECANCELED);
        }
        // POLLERR and POLLHUP end the wait too, so a refused connect shows up through SO_ERROR.
        if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))
            break;
    }
    int result = 0;
    socklen_t length = sizeof result;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0)
        return fail(errno);
    if (result != 0)
        return fail(result);

    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Every telegram goes out when it is written; a message's telegrams do not wait for each other.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The socket is blocking again, as ResultHandler promises, and the caller now owns it.
    return fd;
}
