// Telegrams a second from the simulated gateway, received the way the program receives them: the
// user-interface thread blocks in its event loop and the bus link's reader hands it every telegram
// and waits until it is handled. In one run, round after round:
//
//   bare socket       the same stream read straight off a socket, the floor no link can beat;
//   link, blocking    the bus link with a handler that only checks and counts;
//   window, blocking  the bus link into the real main window's received-telegram handler (a
//                     project of 2,000 members, the window shown, its bus monitor filling), a
//                     burst of a million telegrams, so the monitor publishes its lines many times
//                     over; timed until the monitor's view has taken the last line and painted;
//   ..., spinning     the same, but waited for with processEvents(AllEvents, 5) in a loop, so the
//                     user-interface thread never sleeps: a figure the program never sees;
//   handler alone     the window's handler called in a plain loop, without link or hand-over, and
//                     without the monitor's view: its lines reach the view after the timing;
//   link, paced       the link, blocking, with the gateway sending 500 telegrams a second: what a
//                     hand-over costs the whole process when telegrams come one at a time;
//   window, paced     the window, blocking, with the gateway sending 1,000 telegrams a second, as
//                     a busy bus does: what each telegram costs the user-interface thread when
//                     telegrams come one at a time.
//
// Every receiver checks that each telegram arrives once and in order. Beside the rates it gives
// the user-interface thread's processor time and context switches per telegram: what a hand-over
// costs beyond the handler, and how often the thread had to be woken for one; and the whole
// process's processor time per telegram (the in-process gateway included).
//
// All of it runs twice: on a quiet machine, and with every processor kept busy by a helper process
// (this program started again with --busy) that the benchmark starts and ends itself. Between the
// two it counts how often each thread wakes while the window's link is up and nothing arrives.
// The load average is printed beside the figures: on a shared machine they are only comparable
// within one run.
//
// Run: build/bench/app/bench_telegrams [rounds [name]] (offscreen; writes only inside a temporary
// folder). With a name, only the receivers whose name contains it run, e.g. for a profiler.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchProject.h"
#include "app/AppModules.h"
#include "app/AppSeams.h"
#include "app/BusMonitorModel.h"
#include "app/BusMonitorView.h"
#include "app/uMainForm.h"
#include "bus/DVC_BusConnection.h"
#include "busgateway/BusGateway.h"

namespace {

constexpr int kTelegrams = 100'000;
// A burst into the window lasts many of the monitor's publish intervals (100 ms), so the view's
// share is in the figure and not left to after the timing.
constexpr int kWindowTelegrams = 1'000'000;
constexpr int kPacedTelegrams = 1000;
constexpr int kPacedRate = 1000;
constexpr int kSlowRate = 500;
constexpr int kIdleMs = 5000;
constexpr int kMembers = 2000;
constexpr int kTimeoutMs = 120'000;

using SteadyClock = std::chrono::steady_clock;

// What the user-interface thread spent: processor time and context switches, voluntary (it slept
// waiting for work) and involuntary.
// The whole process's processor time beside it.
struct ThreadUse
{
    double cpu = 0;
    long switches = 0;
    double processCpu = 0;

    static ThreadUse now()
    {
        const auto seconds = [](clockid_t clock) {
            timespec t{};
            clock_gettime(clock, &t);
            return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
        };
        rusage r{};
        getrusage(RUSAGE_THREAD, &r);
        return {seconds(CLOCK_THREAD_CPUTIME_ID), r.ru_nvcsw + r.ru_nivcsw, seconds(CLOCK_PROCESS_CPUTIME_ID)};
    }
};

struct Sample
{
    int telegrams = 0;
    double seconds = 0;
    ThreadUse used;
};

// Counts telegrams and checks each against the stream; remembers when the last one came.
struct Receiver
{
    explicit Receiver(int expected)
        : expected(expected)
    {
    }

    const int expected;
    int count = 0;
    int firstWrong = -1;
    SteadyClock::time_point last;

    void take(quint8 lsb, quint8 msb)
    {
        quint8 l, m;
        benchproject::telegram(count, l, m);
        if (firstWrong < 0 && (lsb != l || msb != m))
            firstWrong = count;
        if (++count == expected)
            last = SteadyClock::now();
    }
    bool done() const { return count >= expected; }
    bool whole() const { return count == expected && firstWrong < 0; }
};

// Measures from the gateway's send to the last telegram.
class Measure
{
public:
    Measure()
        : m_before(ThreadUse::now())
        , m_start(SteadyClock::now())
    {
    }

    std::optional<Sample> end(const Receiver &receiver) const
    {
        const ThreadUse after = ThreadUse::now();
        if (!receiver.whole())
            return std::nullopt;
        return Sample{receiver.expected, std::chrono::duration<double>(receiver.last - m_start).count(),
                      {after.cpu - m_before.cpu, after.switches - m_before.switches,
                       after.processCpu - m_before.processCpu}};
    }

private:
    ThreadUse m_before;
    SteadyClock::time_point m_start;
};

// Outside the measured part: waits for a condition while letting the event loop run.
bool settle(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::optional<Sample> bareSocket(BusGateway &gateway, const std::vector<quint8> &bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(gateway.Port());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || !settle([&] { return gateway.OpenConnections() == 1; })) {
        ::close(fd);
        return std::nullopt;
    }
    Receiver receiver(int(bytes.size() / 2));
    const Measure measure;
    gateway.Send(bytes);
    int odd = -1;
    quint8 buffer[4096];
    while (!receiver.done()) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (odd < 0) {
                odd = buffer[i];
            } else {
                receiver.take(quint8(odd), buffer[i]);
                odd = -1;
            }
        }
    }
    std::optional<Sample> sample = measure.end(receiver);
    ::close(fd);
    gateway.DropClients();
    settle([&] { return gateway.OpenConnections() == 0; });
    return sample;
}

// The end of a burst into the window as the user sees it: the bus monitor's view has taken the
// line that makes lines and has painted after it. Connected after the view and the window to the
// monitor, so it sees rows the view already has.
class MonitorShown : public QObject
{
public:
    MonitorShown(const BusMonitorModel &monitor, int lines, std::function<void()> shown)
        : m_monitor(monitor)
        , m_lines(lines)
        , m_shown(std::move(shown))
    {
        connect(&monitor, &QAbstractItemModel::rowsInserted, this, [this] {
            if (m_monitor.rowCount() >= m_lines)
                m_taken = true;
        });
        MainForm->memMonitor->viewport()->installEventFilter(this);
    }
    ~MonitorShown() override { MainForm->memMonitor->viewport()->removeEventFilter(this); }

    bool shown() const { return m_done; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (m_taken && !m_painted && event->type() == QEvent::Paint) {
            m_painted = true;
            // Once the paint, and the flush it belongs to, is over.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_done = true;
                    m_shown();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    const BusMonitorModel &m_monitor;
    const int m_lines;
    const std::function<void()> m_shown;
    bool m_taken = false;
    bool m_painted = false;
    bool m_done = false;
};

// The bus link into handler, connected by connect(); the user-interface thread blocks in an event
// loop as in the program, or spins in processEvents. With monitor, the telegrams go into the
// window, and the time runs until its bus monitor shows the last of them.
std::optional<Sample> throughLink(TdmBusConnection &bus, BusGateway &gateway, const std::vector<quint8> &bytes,
                                  const std::function<void()> &connect, const TTranslateData &handler, bool spin,
                                  const BusMonitorModel *monitor = nullptr)
{
    Receiver receiver(int(bytes.size() / 2));
    QEventLoop loop;
    const TTranslateData saved = bus.TranslateData;
    bus.TranslateData = [&](quint8 lsb, quint8 msb) {
        if (handler)
            handler(lsb, msb);
        receiver.take(lsb, msb);
        if (receiver.done() && !spin && !monitor)
            loop.quit();
    };
    connect();
    std::optional<Sample> sample;
    if (settle([&] { return bus.Connected() && gateway.OpenConnections() == 1; })) {
        bool timedOut = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        std::optional<MonitorShown> shown;
        if (monitor) {
            shown.emplace(*monitor, monitor->Count() + receiver.expected, [&] {
                receiver.last = SteadyClock::now();
                if (!spin)
                    loop.quit();
            });
        }
        const auto ended = [&] { return shown ? shown->shown() : receiver.done(); };
        const Measure measure;
        deadline.start(kTimeoutMs);
        gateway.Send(bytes);
        if (spin) {
            while (!ended() && !timedOut)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } else {
            loop.exec();
        }
        deadline.stop();
        const bool whole = ended();
        shown.reset();
        // Whatever the gateway sent is in once it has closed: a telegram that came twice shows.
        bus.ResetConnection();
        settle([&] { return gateway.OpenConnections() == 0; });
        sample = measure.end(receiver);
        if (!whole)
            sample.reset();
    }
    bus.ResetConnection();
    bus.TranslateData = saved;
    return sample;
}

std::optional<Sample> handlerAlone(const TTranslateData &handler)
{
    Receiver receiver(kTelegrams);
    const Measure measure;
    for (int i = 0; i < kTelegrams; ++i) {
        quint8 lsb, msb;
        benchproject::telegram(i, lsb, msb);
        handler(lsb, msb);
        receiver.take(lsb, msb);
    }
    return measure.end(receiver);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}


// Voluntary context switches (the thread slept and was woken) of every thread of this process, by
// thread id, with the thread's name.
struct ThreadWakes
{
    QString name;
    long voluntary = 0;
};

std::map<int, ThreadWakes> threadWakes()
{
    std::map<int, ThreadWakes> threads;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + tid + QStringLiteral("/comm"));
        QFile status(tasks + u'/' + tid + QStringLiteral("/status"));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        ThreadWakes wakes{QString::fromUtf8(comm.readAll()).trimmed(), 0};
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                wakes.voluntary = line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
        threads[tid.toInt()] = wakes;
    }
    return threads;
}

// Every processor kept busy by a helper process: this program started again with --busy.
class BusyHelper
{
public:
    BusyHelper()
    {
        char self[] = "/proc/self/exe";
        char busy[] = "--busy";
        char *const args[] = {self, busy, nullptr};
        if (posix_spawn(&m_pid, self, nullptr, nullptr, args, environ) != 0)
            m_pid = -1;
        // Its threads need a moment to reach every processor.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~BusyHelper()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    Q_DISABLE_COPY(BusyHelper)

    bool running() const { return m_pid > 0; }

    // The helper's side: one spinning thread per processor until it is killed, or its parent ends.
    [[noreturn]] static void spin()
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() == 1)
            std::_Exit(0);
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 1; i < n; ++i)
            std::thread(work).detach();
        work();
    }

private:
    [[noreturn]] static void work()
    {
        volatile unsigned long sink = 0;
        for (;;)
            sink = sink + 1;
    }

    pid_t m_pid = -1;
};

QString loadAverage()
{
    double load[3] = {};
    if (getloadavg(load, 3) != 3)
        return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

// Rounds of every receiver whose name contains only; prints their medians under title. False when
// a receiver lost, repeated or reordered a telegram.
template<typename Variants>
bool measureRounds(const Variants &variants, int rounds, const std::string &only, const char *title,
                   int &windowTelegrams)
{
    struct Row
    {
        double rate = 0, cpuUs = 0, switches = 0, processUs = 0;
    };
    std::map<std::string, std::vector<Sample>> samples;
    const QString loadBefore = loadAverage();
    for (int round = 0; round < rounds; ++round) {
        for (const auto &v : variants) {
            if (v.name.find(only) == std::string::npos)
                continue;
            const std::optional<Sample> s = v.run();
            if (!s) {
                std::fprintf(stderr, "%s, %s: telegrams lost, repeated or out of order, or no connection\n", title,
                             v.name.c_str());
                return false;
            }
            samples[v.name].push_back(*s);
            if (v.intoWindow)
                windowTelegrams += s->telegrams;
            // The monitor's last rows reach its view now, not in the next receiver's time.
            MainForm->MonitorModel()->Publish();
            QEventLoop idle;
            QTimer::singleShot(200, &idle, &QEventLoop::quit);
            idle.exec();
        }
    }

    std::map<std::string, Row> rows;
    for (const auto &[name, list] : samples) {
        std::vector<double> rate, cpu, switches, process;
        for (const Sample &s : list) {
            rate.push_back(s.telegrams / s.seconds);
            cpu.push_back(s.used.cpu * 1e6 / s.telegrams);
            switches.push_back(double(s.used.switches) / s.telegrams);
            process.push_back(s.used.processCpu * 1e6 / s.telegrams);
        }
        rows[name] = {median(rate), median(cpu), median(switches), median(process)};
    }

    std::printf("%s: %d rounds, medians; load average before %s, after %s\n\n", title, rounds,
                qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("%-18s %14s %10s %18s %20s %18s\n", "", "telegrams/s", "us each", "UI thread cpu us",
                "UI thread switches", "process cpu us");
    for (const auto &v : variants) {
        if (!rows.contains(v.name))
            continue;
        const Row &r = rows[v.name];
        std::printf("%-18s %14.0f %10.2f %18.2f %20.3f %18.2f\n", v.name.c_str(), r.rate, 1e6 / r.rate, r.cpuUs,
                    r.switches, r.processUs);
    }
    std::printf("\n");
    const auto ratio = [&rows](const char *a, const char *b) {
        if (rows.contains(a) && rows.contains(b))
            std::printf("%-20s / %-20s %10.4g\n", a, b, rows[a].rate / rows[b].rate);
    };
    ratio("window, blocking", "link, blocking");
    ratio("link, blocking", "bare socket");
    ratio("window, blocking", "handler alone");
    ratio("link, spinning", "link, blocking");
    ratio("window, spinning", "window, blocking");
    if (rows.contains("window, blocking"))
        std::printf("%-20s / %-20s %10.4g\n", "window, blocking", "20,000 a second", rows["window, blocking"].rate / 20000);
    std::printf("\n");
    return true;
}

// The window's link up and nothing arriving: how often each thread was woken meanwhile.
bool measureIdle(BusGateway &gateway, const std::function<void()> &connect)
{
    connect();
    if (!settle([&] { return dmBusConnection->Connected() && gateway.OpenConnections() == 1; }))
        return false;
    // Let the connect's own wake-ups pass.
    QEventLoop settleLoop;
    QTimer::singleShot(500, &settleLoop, &QEventLoop::quit);
    settleLoop.exec();

    const QString loadBefore = loadAverage();
    const std::map<int, ThreadWakes> before = threadWakes();
    const ThreadUse used = ThreadUse::now();
    QEventLoop idle;
    QTimer::singleShot(kIdleMs, &idle, &QEventLoop::quit);
    idle.exec();
    const double cpu = ThreadUse::now().processCpu - used.processCpu;
    const std::map<int, ThreadWakes> after = threadWakes();
    const bool stillUp = dmBusConnection->Connected();
    dmBusConnection->ResetConnection();
    settle([&] { return gateway.OpenConnections() == 0; });
    if (!stillUp)
        return false;

    const double seconds = kIdleMs / 1000.0;
    std::printf("idle, link up, %.0f s: load average before %s, after %s; process cpu %.4f s a second\n\n", seconds,
                qPrintable(loadBefore), qPrintable(loadAverage()), cpu / seconds);
    std::printf("%-8s %-18s %14s\n", "thread", "name", "wakes/s");
    long total = 0;
    for (const auto &[tid, wakes] : after) {
        const auto was = before.find(tid);
        const long woken = wakes.voluntary - (was == before.end() ? 0 : was->second.voluntary);
        total += woken;
        const QString name = tid == int(::getpid()) ? QStringLiteral("(user interface)") : wakes.name;
        std::printf("%-8d %-18s %14.1f\n", tid, qPrintable(name), woken / seconds);
    }
    std::printf("%-8s %-18s %14.1f\n\n", "all", "", total / seconds);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--busy")
        BusyHelper::spin();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    QTemporaryDir root;
    benchproject::useSandbox(root.path());
    QApplication app(argc, argv);
    benchproject::silenceSeams();
    benchproject::write(root.path(), kMembers);

    BusGatewayOptions pacing;
    pacing.rate = kPacedRate;
    BusGatewayOptions slowPacing;
    slowPacing.rate = kSlowRate;
    BusGateway gateway{BusGatewayOptions{}};
    BusGateway pacedGateway{pacing};
    BusGateway slowGateway{slowPacing};
    QString error;
    if (!gateway.Start(error) || !pacedGateway.Start(error) || !slowGateway.Start(error)) {
        std::fprintf(stderr, "gateway: %s\n", qPrintable(error));
        return 1;
    }
    const std::vector<quint8> bytes = benchproject::stream(kTelegrams);
    const std::vector<quint8> burst = benchproject::stream(kWindowTelegrams);
    const std::vector<quint8> pacedBytes = benchproject::stream(kPacedTelegrams);

    AppModules::CreateAll();
    MainForm->show();
    QApplication::processEvents();
    // The window's own slot, as its creation handler filled it.
    const TTranslateData window = dmBusConnection->TranslateData;
    const auto connectWindow = [](BusGateway &to) {
        return [&to] {
            MainForm->LanHost = QStringLiteral("127.0.0.1");
            MainForm->LanPort = to.Port();
            MainForm->SetConnection();
            // Only this receiver connects it: the reconnect timer must not bring it back later.
            MainForm->LanHost.clear();
        };
    };
    const BusMonitorModel *monitor = MainForm->MonitorModel();
    TdmBusConnection link;
    const auto connectLink = [&link](BusGateway &to) {
        return [&link, &to] { link.SetConnection(QStringLiteral("127.0.0.1"), to.Port()); };
    };

    struct Variant
    {
        std::string name;
        bool intoWindow;
        std::function<std::optional<Sample>()> run;
    };
    const std::vector<Variant> variants = {
        {"bare socket", false, [&] { return bareSocket(gateway, bytes); }},
        {"link, blocking", false,
         [&] { return throughLink(link, gateway, bytes, connectLink(gateway), {}, false); }},
        {"window, blocking", true,
         [&] {
             return throughLink(*dmBusConnection, gateway, burst, connectWindow(gateway), window, false, monitor);
         }},
        {"link, spinning", false, [&] { return throughLink(link, gateway, bytes, connectLink(gateway), {}, true); }},
        {"window, spinning", true,
         [&] { return throughLink(*dmBusConnection, gateway, burst, connectWindow(gateway), window, true, monitor); }},
        {"handler alone", true, [&] { return handlerAlone(window); }},
        {"link, paced", false,
         [&] { return throughLink(link, slowGateway, pacedBytes, connectLink(slowGateway), {}, false); }},
        {"window, paced", true,
         [&] {
             return throughLink(*dmBusConnection, pacedGateway, pacedBytes, connectWindow(pacedGateway), window, false);
         }},
    };

    std::printf("%d telegrams a feed, %d into the window until its monitor shows the last (link, paced: %d at %d a "
                "second; window, paced: %d at %d a second); every telegram is checked to arrive once and in "
                "order\n\n",
                kTelegrams, kWindowTelegrams, kPacedTelegrams, kSlowRate, kPacedTelegrams, kPacedRate);
    const int linesBefore = MainForm->MonitorModel()->Count();
    int windowTelegrams = 0;
    if (!measureRounds(variants, rounds, only, "quiet", windowTelegrams))
        return 1;
    if (only.empty() && !measureIdle(gateway, connectWindow(gateway))) {
        std::fprintf(stderr, "idle: the link did not come up or did not stay up\n");
        return 1;
    }
    {
        const BusyHelper busy;
        if (!busy.running()) {
            std::fprintf(stderr, "the busy helper did not start\n");
            return 1;
        }
        if (!measureRounds(variants, rounds, only, "every processor busy", windowTelegrams))
            return 1;
    }
    const int lines = MainForm->MonitorModel()->Count() - linesBefore;
    if (lines != windowTelegrams) {
        std::fprintf(stderr, "bus monitor: %d lines for %d telegrams\n", lines, windowTelegrams);
        return 1;
    }
    std::printf("every telegram arrived once and in order (%d monitor lines)\n", lines);

    link.ResetConnection();
    AppModules::FreeAll();
    return 0;
}
