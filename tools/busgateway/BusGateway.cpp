/*
 * Simulates a bus gateway on a loopback TCP port for tests. A thread of its own accepts clients,
 * pairs each client's incoming bytes into two-byte telegrams, records them, and acts on two
 * sequences: one programs a module's memory, the other requests a read-out. Answers are built as
 * byte vectors and queued per client with due times, then sent by the loop when due, shaped by
 * options for pacing, splitting, pausing, dropping and extra traffic. Other threads reach the loop
 * only through state guarded by m_mutex and an eventfd that wakes its poll. Stop, which the
 * destructor also runs, joins the thread before closing sockets.
 */
#include "busgateway/BusGateway.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads errno at the time of the call, so it must run right after the call that failed.
QString errnoText()
{
    return QString::fromStdString(std::generic_category().message(errno));
}

QString hex(quint8 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

struct BusGateway::Client
{
    // due is the earliest time a write may go out; closeAfter ends the connection once its bytes
    // are sent.
    struct Write
    {
        SteadyClock::time_point due;
        std::vector<quint8> bytes;
        bool closeAfter = false;
    };

    int fd = -1;
    int id = 0;
    // A first byte still waiting for its partner. It persists across recv calls, so a telegram
    // split between writes is still paired.
    std::optional<quint8> odd;
    bool halfSent = false; // the first byte of a telegram cut in two is out, its second not yet
    int dataSelect = -1; // the function of a data-select's first telegram, waiting for its second
    int programStage = 0; // 1: waiting for the data telegram, 2: for the action number
    // Points into m_options.modules and is set by a programming telegram.
    GatewayModule *programmed = nullptr;
    quint8 dataLsb = 0;
    quint8 dataMsb = 0;
    // Kept in due order, since schedule never starts before the last queued write.
    std::deque<Write> outbox;
};

BusGateway::BusGateway(BusGatewayOptions options)
    : m_options(std::move(options))
{
}

BusGateway::~BusGateway()
{
    Stop();
}

bool BusGateway::Start(QString &error)
{
    // On an early failure, descriptors already created stay open until Stop, which the destructor
    // runs.
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_listenFd < 0 || m_wakeFd < 0) {
        error = errnoText();
        return false;
    }
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then reads back the port it gave.
    address.sin_port = htons(m_options.port);
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        error = errnoText();
        return false;
    }
    m_port = ntohs(address.sin_port);

    // Refuse leaves the socket bound but not listening, so connects are refused at once.
    if (m_options.connects != GatewayConnects::Refuse) {
        // A backlog of 0 holds one connection; with that taken by a filler of our own that is
        // never accepted, every later connect is left without an answer.
        const bool hang = m_options.connects == GatewayConnects::Hang;
        if (::listen(m_listenFd, hang ? 0 : 16) != 0) {
            error = errnoText();
            return false;
        }
        // In Hang mode, run never polls the listening socket, so the two non-blocking fillers stay
        // queued and are never accepted.
        for (int i = 0; hang && i < 2; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
            m_fillers.push_back(filler);
        }
    }
    // m_port is set before the loop starts, so Port() is valid once Start returns true.
    m_thread = std::thread([this] { run(); });
    return true;
}

void BusGateway::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        // The loop checks m_quit at the top of each pass; the wake breaks a poll that could
        // otherwise wait without end.
        m_quit = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    // Sockets are closed only after the join, when the loop can no longer be using them.
    for (auto &client : m_clients)
        ::close(client->fd);
    m_clients.clear();
    for (int fd : m_fillers)
        ::close(fd);
    m_fillers.clear();
    for (int *fd : {&m_listenFd, &m_wakeFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void BusGateway::Send(std::vector<quint8> bytes)
{
    {
        std::lock_guard lock(m_mutex);
        // The bytes go, with no delay, to every client that is connected when the loop next runs.
        m_toSend.push_back(std::move(bytes));
    }
    wake();
}

void BusGateway::DropClients()
{
    std::unique_lock lock(m_mutex);
    // Waits on m_changed until m_dropsDone reaches this request's number or the loop quits. Only
    // the loop raises m_dropsDone, so this must be called from another thread.
    const int request = ++m_dropRequests;
    lock.unlock();
    wake();
    lock.lock();
    m_changed.wait(lock, [&] { return m_dropsDone >= request || m_quit; });
}

int BusGateway::OpenConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

int BusGateway::AcceptedConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

std::vector<GatewayTelegram> BusGateway::Received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

// Returns a copy taken under the lock, since the loop writes module memory under it; an unknown
// module gives all zeros.
std::array<quint8, GatewayModule::MemorySize> BusGateway::Memory(int group, int address) const
{
    std::lock_guard lock(m_mutex);
    for (const GatewayModule &module : m_options.modules) {
        if (module.group == group && module.address == address)
            return module.memory;
    }
    return {};
}

void BusGateway::wake()
{
    // Adding 1 to the eventfd counter makes the loop's poll return; the result of the non-blocking
    // write is ignored.
    const quint64 one = 1;
    if (m_wakeFd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void BusGateway::event(const QString &text)
{
    // Called only on the loop thread.
    if (OnEvent)
        OnEvent(text);
}

void BusGateway::run()
{
    const bool accepting = m_options.connects == GatewayConnects::Accept;
    const auto foreignPeriod = std::chrono::milliseconds(m_options.foreignEveryMs);
    auto nextForeign = SteadyClock::now() + foreignPeriod;
    // Each pass takes requests under the lock, acts on them, sends due writes and foreign
    // telegrams, and removes closed clients. It then sleeps in poll until the next due write, the
    // next foreign telegram, input or a wake.
    for (;;) {
        std::vector<std::vector<quint8>> toSend;
        int drops = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_quit)
                break;
            toSend.swap(m_toSend);
            drops = m_dropRequests;
        }
        for (auto &client : m_clients) {
            for (const auto &bytes : toSend)
                schedule(*client, bytes, 0, -1);
        }
        // A counter rather than a flag lets one pass answer several DropClients calls made in
        // between.
        if (drops > m_dropsDone) {
            for (auto &client : m_clients)
                closeClient(*client);
            {
                std::lock_guard lock(m_mutex);
                m_dropsDone = drops;
            }
            m_changed.notify_all();
        }
        for (auto &client : m_clients) {
            if (client->fd >= 0 && !flush(*client))
                closeClient(*client);
        }
        if (m_options.foreignEveryMs > 0 && SteadyClock::now() >= nextForeign) {
            sendForeign();
            // Advancing by whole periods past now means a late pass sends one foreign telegram,
            // not a burst. With a 100 ms period, next due at T and now at T+250, one telegram goes
            // and the next is set to T+300.
            while (nextForeign <= SteadyClock::now())
                nextForeign += foreignPeriod;
        }
        // Other steps only mark closed clients with fd -1 and remove them here, so indexes into
        // m_clients stay valid during a pass.
        std::erase_if(m_clients, [](const auto &client) { return client->fd < 0; });

        int timeout = -1;
        const auto now = SteadyClock::now();
        for (const auto &client : m_clients) {
            if (!client->outbox.empty()) {
                // Rounded up to whole milliseconds so poll does not wake just before a write is
                // due; an overdue write gives 0. With nothing queued and no foreign traffic the
                // timeout stays -1, and poll waits only for input or a wake.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(client->outbox.front().due - now);
                timeout = timeout < 0 ? int(std::max<qint64>(0, wait.count()))
                                      : std::min(timeout, int(std::max<qint64>(0, wait.count())));
            }
        }
        if (m_options.foreignEveryMs > 0) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextForeign - now);
            const int foreignWait = int(std::max<qint64>(0, wait.count()));
            timeout = timeout < 0 ? foreignWait : std::min(timeout, foreignWait);
        }
        std::vector<pollfd> fds{{m_wakeFd, POLLIN, 0}};
        if (accepting)
            fds.push_back({m_listenFd, POLLIN, 0});
        for (const auto &client : m_clients)
            fds.push_back({client->fd, POLLIN, 0});
        // An interrupted poll restarts the pass.
        if (::poll(fds.data(), fds.size(), timeout) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            quint64 count = 0;
            // Reading resets the counter, so the wake fd stops being readable.
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        }
        const std::size_t first = accepting ? 2 : 1;
        // A client accepted below has no pollfd in this pass, so only the first known entries are
        // checked.
        const std::size_t known = m_clients.size();
        if (accepting && (fds[1].revents & POLLIN))
            acceptClient();
        for (std::size_t i = 0; i < known; ++i) {
            // Hang-up and error also go to readClient, where a recv of 0 or a failure closes the
            // client.
            if (fds[first + i].revents & (POLLIN | POLLHUP | POLLERR))
                readClient(*m_clients[i]);
        }
    }
    // Wakes DropClients waiters, which also stop waiting once m_quit is set.
    m_changed.notify_all();
}

void BusGateway::acceptClient()
{
    // The socket stays blocking, so flush's send waits for room instead of failing with EAGAIN;
    // reads use MSG_DONTWAIT instead.
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    {
        std::lock_guard lock(m_mutex);
        // Ids count accepted connections from 1 and are never reused.
        client->id = ++m_accepted;
        ++m_open;
    }
    event(QStringLiteral("connect %1").arg(client->id));
    m_clients.push_back(std::move(client));
}

void BusGateway::readClient(Client &client)
{
    if (client.fd < 0)
        return;
    quint8 buffer[4096];
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // 0 means the peer closed. EAGAIN and EINTR leave n negative, so the pairing loop does
    // nothing.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        closeClient(client);
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        // Bytes pair as low then high: a recv of 3 bytes makes one telegram and leaves the third
        // byte in odd.
        if (!client.odd) {
            client.odd = buffer[i];
            continue;
        }
        const quint8 lsb = *std::exchange(client.odd, std::nullopt);
        {
            std::lock_guard lock(m_mutex);
            m_received.push_back({client.id, lsb, buffer[i]});
        }
        event(QStringLiteral("rx %1 %2 %3").arg(client.id).arg(hex(lsb), hex(buffer[i])));
        handleTelegram(client, lsb, buffer[i]);
    }
}

// Programming takes three telegrams. First comes function 0xF, with the module's group in the high
// byte and its address in the low byte. Then come the data, low and high. Last comes the action
// number in the low byte, whose high byte is ignored. Action n writes memory 2n and 2n+1, each
// only when inside the memory, so action 23 writes 46 and 47.
void BusGateway::handleTelegram(Client &client, quint8 lsb, quint8 msb)
{
    if (client.programStage == 1) {
        client.dataLsb = lsb;
        client.dataMsb = msb;
        client.programStage = 2;
        return;
    }
    if (client.programStage == 2) {
        client.programStage = 0;
        const int at = 2 * lsb;
        // programmed is not null here, since stage 1 is set only when findModule found a module.
        GatewayModule &module = *client.programmed;
        {
            std::lock_guard lock(m_mutex);
            if (at < GatewayModule::MemorySize)
                module.memory[std::size_t(at)] = client.dataLsb;
            if (at + 1 < GatewayModule::MemorySize)
                module.memory[std::size_t(at + 1)] = client.dataMsb;
        }
        event(QStringLiteral("program %1.%2 %3 %4 %5")
                  .arg(module.group)
                  .arg(module.address)
                  .arg(lsb)
                  .arg(hex(client.dataLsb), hex(client.dataMsb)));
        return;
    }
    const int function = msb >> 4;
    const int group = msb & 0x0F;
    // A data-select applies only to the telegram right after it; any other telegram clears it.
    const int selected = std::exchange(client.dataSelect, -1);
    if (function == 0xF) {
        client.programmed = findModule(group, lsb);
        client.programStage = client.programmed ? 1 : 0;
    } else if (msb == 0xE0) {
        client.dataSelect = lsb;
    } else if (function == 0xD && selected == 0x11) {
        const GatewayModule *module = findModule(group, lsb);
        if (module)
            startReadOut(client, *module);
        answerLater(client, module);
    }
}

void BusGateway::startReadOut(Client &client, const GatewayModule &module)
{
    const int total = 2 * GatewayModule::MemorySize;
    // A negative stopAfter means the whole memory, two telegrams per byte.
    const int count = m_options.stopAfter >= 0 ? std::min(m_options.stopAfter, total) : total;
    const int skip = m_options.skip;
    // Telegram i carries memory byte i/2 when i is even and 0 when it is odd, with high byte 0x90
    // plus the group. skip counts telegrams from 1, so skip 2 leaves out i = 1.
    const auto answer = [count, skip](const GatewayModule &m) {
        std::vector<quint8> bytes;
        for (int i = 0; i < count; ++i)
            if (i + 1 != skip)
                bytes.insert(bytes.end(), {i % 2 == 0 ? m.memory[std::size_t(i / 2)] : quint8(0), quint8(0x90 + m.group)});
        return bytes;
    };
    std::vector<quint8> readOut = answer(module);
    const int along = m_options.alsoAnswers;
    // A second module answers along only when the index is valid and names a module other than the
    // one asked. Its telegrams alternate with ours; both answers share count and skip, so they
    // have the same length.
    if (along >= 0 && std::size_t(along) < m_options.modules.size() && &m_options.modules[std::size_t(along)] != &module) {
        const std::vector<quint8> theirs = answer(m_options.modules[std::size_t(along)]);
        std::vector<quint8> both;
        for (std::size_t at = 0; at < readOut.size(); at += 2)
            both.insert(both.end(), {readOut[at], readOut[at + 1], theirs[at], theirs[at + 1]});
        readOut = std::move(both);
    }

    // Cut where the stream pauses; the link may close in either part.
    std::vector<quint8> parts[2];
    int closeAfter[2] = {-1, -1};
    int part = 0;
    int telegrams = 0;
    // i counts telegrams of readOut from 1. telegrams counts everything written into the current
    // part, interleaved ones included, so closeAfter is relative to that part. With
    // interleaveEvery 2 and stopAfter 5 the order is 1, 2, X, 3, 4, X, 5.
    for (std::size_t at = 0, i = 1; at < readOut.size(); at += 2, ++i) {
        parts[part].insert(parts[part].end(), {readOut[at], readOut[at + 1]});
        ++telegrams;
        // dropAfter ends the answer, and later telegrams are never built.
        if (int(i) == m_options.dropAfter) {
            closeAfter[part] = telegrams;
            break;
        }
        if (m_options.interleaveEvery > 0 && i % std::size_t(m_options.interleaveEvery) == 0) {
            parts[part].insert(parts[part].end(), {m_options.interleaveLsb, m_options.interleaveMsb});
            ++telegrams;
        }
        // Without pauseEvery, m_paused lets only the first read-out in the gateway's lifetime
        // pause, across all clients.
        if (int(i) == m_options.pauseAt && (m_options.pauseEvery || !std::exchange(m_paused, true))) {
            part = 1;
            telegrams = 0;
        }
    }
    event(QStringLiteral("readout %1.%2").arg(module.group).arg(module.address));
    // The second part waits pauseMs after the first part's last write, because schedule starts
    // after what is queued; a negative pauseMs means it is never sent.
    schedule(client, parts[0], m_options.startDelayMs, closeAfter[0]);
    if (part == 1 && m_options.pauseMs >= 0)
        schedule(client, parts[1], m_options.pauseMs, closeAfter[1]);
}

void BusGateway::answerLater(Client &client, const GatewayModule *asked)
{
    const int later = m_options.laterAnswer;
    // Skipped when turned off, when the index is out of range, or when it names the module that
    // was asked. A request for no module (asked is null) still gets this answer.
    if (later < 0 || std::size_t(later) >= m_options.modules.size() || &m_options.modules[std::size_t(later)] == asked)
        return;
    const GatewayModule &other = m_options.modules[std::size_t(later)];
    std::vector<quint8> whole;
    // Always the whole memory; stopAfter and skip do not apply here.
    for (int i = 0; i < 2 * GatewayModule::MemorySize; ++i)
        whole.insert(whole.end(), {i % 2 == 0 ? other.memory[std::size_t(i / 2)] : quint8(0), quint8(0x90 + other.group)});
    schedule(client, whole, m_options.laterAnswerMs, -1);
}

void BusGateway::sendForeign()
{
    const quint8 telegram[2] = {m_options.foreignLsb, m_options.foreignMsb};
    // Sent directly rather than queued, so it may land between queued writes.
    for (auto &client : m_clients) {
        // Never between the two halves of a telegram cut in two: that would shift every later one.
        if (client->halfSent)
            continue;
        if (client->fd >= 0 && ::send(client->fd, telegram, sizeof telegram, MSG_NOSIGNAL) != ssize_t(sizeof telegram))
            closeClient(*client);
    }
}

void BusGateway::schedule(Client &client, const std::vector<quint8> &bytes, int delayMs, int closeAfterTelegrams)
{
    // Starting after the last queued due time keeps writes in order, so a second answer never
    // overtakes the first.
    auto start = SteadyClock::now();
    if (!client.outbox.empty())
        start = std::max(start, client.outbox.back().due);
    start += std::chrono::milliseconds(delayMs);
    const bool paced = m_options.rate > 0;
    // rate is telegrams per second, so 5000 gives 200000 ns between telegrams; 0 or less sends
    // them without spacing.
    const auto period = paced ? std::chrono::nanoseconds(1'000'000'000LL / m_options.rate) : std::chrono::nanoseconds(0);
    const std::size_t closeAt = closeAfterTelegrams >= 0 ? std::size_t(closeAfterTelegrams) * 2 : bytes.size();
    // closeAfterTelegrams is turned into a byte count; -1 keeps every byte.
    const std::size_t end = std::min(closeAt, bytes.size());
    const bool closing = closeAfterTelegrams >= 0;

    // Unpaced AllAtOnce makes one write of the whole answer.
    if (m_options.chunking == GatewayChunking::AllAtOnce && !paced) {
        client.outbox.push_back({start, {bytes.begin(), bytes.begin() + std::ptrdiff_t(end)}, closing});
        return;
    }
    auto due = start;
    for (std::size_t at = 0; at < end; at += 2) {
        const std::size_t size = std::min<std::size_t>(2, end - at);
        const bool last = at + size == end;
        // A split telegram goes out as two one-byte writes splitGapMs apart, and that gap also
        // delays every later telegram.
        if (m_options.chunking == GatewayChunking::SplitTelegram && size == 2) {
            client.outbox.push_back({due, {bytes[at]}, false});
            client.outbox.push_back({due + std::chrono::milliseconds(m_options.splitGapMs), {bytes[at + 1]}, closing && last});
            due += std::chrono::milliseconds(m_options.splitGapMs);
        } else {
            client.outbox.push_back({due, {bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size)}, closing && last});
        }
        due += period;
    }
    // A close before any telegram still needs a write that does the closing.
    if (closing && end == 0)
        client.outbox.push_back({start, {}, true});
}

bool BusGateway::flush(Client &client)
{
    const auto now = SteadyClock::now();
    // Sends every due write in order and stops at the first one not yet due; a write with
    // closeAfter ends the connection after its bytes.
    while (!client.outbox.empty() && client.outbox.front().due <= now) {
        const Client::Write &write = client.outbox.front();
        std::size_t sent = 0;
        while (sent < write.bytes.size()) {
            const ssize_t n = ::send(client.fd, write.bytes.data() + sent, write.bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            sent += std::size_t(n);
        }
        // An odd-length write either leaves a telegram half sent or completes one, so halfSent
        // flips; sendForeign checks it.
        if (write.bytes.size() % 2 != 0)
            client.halfSent = !client.halfSent;
        // The flag is copied before pop_front because write refers into the deque.
        const bool close = write.closeAfter;
        client.outbox.pop_front();
        if (close)
            return false;
    }
    return true;
}

void BusGateway::closeClient(Client &client)
{
    // A second call does nothing, so m_open drops once per client.
    if (client.fd < 0)
        return;
    ::close(client.fd);
    client.fd = -1;
    // Queued writes are discarded; the entry leaves m_clients at the next erase in run.
    client.outbox.clear();
    {
        std::lock_guard lock(m_mutex);
        --m_open;
    }
    event(QStringLiteral("drop %1").arg(client.id));
}

GatewayModule *BusGateway::findModule(int group, int address)
{
    // Returns a pointer into m_options.modules, or null when no module matches.
    for (GatewayModule &module : m_options.modules) {
        if (module.group == group && module.address == address)
            return &module;
    }
    return nullptr;
}
