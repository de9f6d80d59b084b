#include "app/SystemEnding.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include "app/AppSeams.h"
#include "data/DVC_CStuff.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The socket pair's end the handler writes to; -1 before Install.
std::atomic<int> g_writeEnd{-1};
// When the first signal came, in milliseconds of the monotonic clock plus one; 0 before it.
std::atomic<long long> g_firstAt{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

QPointer<QObject> g_receiver;
std::function<void()> g_end;

long long monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;
}

// Async-signal-safe: only atomics, clock_gettime, write, sigaction and raise.
extern "C" void onSignal(int signo)
{
    const int savedErrno = errno;
    const long long now = monotonicMs();
    long long first = 0;
    if (g_firstAt.compare_exchange_strong(first, now)) {
        const char byte = static_cast<char>(signo);
        // The end is non-blocking: a full pair already holds a byte that wakes the loop.
        [[maybe_unused]] const ssize_t written = ::write(g_writeEnd.load(), &byte, 1);
    } else if (now - first >= SystemEnding::RepeatEndsAtOnceMs) {
        struct sigaction byDefault{};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        ::sigaction(signo, &byDefault, nullptr);
        // Blocked while this handler runs: it ends the process as soon as the handler returns.
        ::raise(signo);
    }
    errno = savedErrno;
}

} // namespace

bool SystemEnding::Install()
{
    if (g_writeEnd.load() >= 0 || !QCoreApplication::instance())
        return false;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return false;
    const int readEnd = pair[0];
    g_writeEnd.store(pair[1]);

    auto *notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [readEnd] {
        char bytes[16];
        while (::read(readEnd, bytes, sizeof bytes) > 0) {
        }
        // Only the first signal writes a byte, so this runs once.
        Trigger();
    });

    for (int signo : kSignals) {
        struct sigaction current{};
        if (::sigaction(signo, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction handler{};
        handler.sa_handler = onSignal;
        sigemptyset(&handler.sa_mask);
        // A second signal of the three must wait for the handler of the first.
        for (int other : kSignals)
            sigaddset(&handler.sa_mask, other);
        handler.sa_flags = SA_RESTART;
        ::sigaction(signo, &handler, nullptr);
    }
    return true;
}

void SystemEnding::SetHandler(QObject *receiver, std::function<void()> end)
{
    g_receiver = receiver;
    g_end = std::move(end);
}

void SystemEnding::ClearHandler(const QObject *receiver)
{
    if (g_receiver == receiver || !g_receiver) {
        g_receiver = nullptr;
        g_end = nullptr;
    }
}

void SystemEnding::Trigger()
{
    try {
        if (g_receiver && g_end) {
            g_end();
            return;
        }
        // No window (yet, or any more) holds anything to save but the day log's waiting lines.
        if (dmCStuff)
            dmCStuff->FlushLogList();
        AppSeams::ExitProcess(0);
    } catch (...) {
        // Called from the notifier's slot: nothing may escape into Qt.
    }
}
