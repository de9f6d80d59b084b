#pragma once

// What the paced benchmarks share: the processor time and wake-ups of this process and of each of
// its threads, read from /proc, with the simulated gateways' own threads left out (they stand for
// the bus, not for the program); and the real main window fed by a gateway that sends a telegram
// every 1/rate seconds, checked for loss and order.
//
// User-interface thread only, after the application object and the main window exist.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "BenchProject.h"
#include "app/uMainForm.h"
#include "bus/DVC_BusConnection.h"
#include "busgateway/BusGateway.h"

namespace pacedfeed {

struct ThreadUse
{
    std::string name;
    double cpu = 0;      // seconds
    long voluntary = 0;  // the thread went to sleep waiting: one wake-up each
    long involuntary = 0;
};

inline std::set<int> taskIds()
{
    std::set<int> ids;
    if (DIR *dir = ::opendir("/proc/self/task")) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                ids.insert(std::atoi(entry->d_name));
        }
        ::closedir(dir);
    }
    return ids;
}

inline std::string readText(const std::string &path)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

inline long statusField(const std::string &status, const char *key)
{
    const std::size_t at = status.find(key);
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(key));
}

inline ThreadUse threadUse(int tid)
{
    const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
    ThreadUse use;
    use.name = readText(dir + "comm");
    while (!use.name.empty() && use.name.back() == '\n')
        use.name.pop_back();
    if (tid == ::getpid())
        use.name = "user interface";
    // Nanoseconds on the processor; /proc's stat counts only in scheduler ticks.
    use.cpu = std::atof(readText(dir + "schedstat").c_str()) * 1e-9;
    const std::string status = readText(dir + "status");
    use.voluntary = statusField(status, "voluntary_ctxt_switches:");
    use.involuntary = statusField(status, "nonvoluntary_ctxt_switches:");
    return use;
}

inline double processCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline std::string loadAverage()
{
    std::string text = readText("/proc/loadavg");
    const std::size_t end = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return end == std::string::npos ? text : text.substr(0, end);
}

// A gateway whose threads are known, so their time can be taken out of the process's.
class Gateway
{
public:
    explicit Gateway(int rate)
    {
        BusGatewayOptions options;
        options.rate = rate;
        options.chunking = GatewayChunking::OneTelegram;
        m_gateway = std::make_unique<BusGateway>(options);
        const std::set<int> before = taskIds();
        QString error;
        m_started = m_gateway->Start(error);
        for (const int tid : taskIds()) {
            if (!before.contains(tid))
                m_threads.insert(tid);
        }
    }

    bool started() const { return m_started; }
    BusGateway &operator*() { return *m_gateway; }
    BusGateway *operator->() { return m_gateway.get(); }
    const std::set<int> &threads() const { return m_threads; }

private:
    std::unique_ptr<BusGateway> m_gateway;
    std::set<int> m_threads;
    bool m_started = false;
};

// Every gateway thread ever started, left out of the figures.
inline std::set<int> &gatewayThreads()
{
    static std::set<int> threads;
    return threads;
}

inline std::unique_ptr<Gateway> startGateway(int rate)
{
    auto gateway = std::make_unique<Gateway>(rate);
    gatewayThreads().insert(gateway->threads().begin(), gateway->threads().end());
    return gateway;
}

// The process and its threads at one moment.
struct Snapshot
{
    double wall = 0;
    double cpu = 0; // the process without the gateways
    std::map<int, ThreadUse> threads;

    static Snapshot now(const QElapsedTimer &clock)
    {
        Snapshot s;
        s.wall = double(clock.nsecsElapsed()) * 1e-9;
        s.cpu = processCpu();
        for (const int tid : taskIds()) {
            const ThreadUse use = threadUse(tid);
            if (gatewayThreads().contains(tid))
                s.cpu -= use.cpu;
            else
                s.threads[tid] = use;
        }
        return s;
    }
};

// What happened between two snapshots: seconds, processor seconds, and wake-ups a second by
// thread name (threads of one name summed; a thread that ended in between is only in the total).
struct Interval
{
    double seconds = 0;
    double cpu = 0;
    std::map<std::string, double> wakeUpsPerSecond;
    std::map<std::string, double> cpuPerSecond;

    Interval() = default;
    Interval(const Snapshot &a, const Snapshot &b)
    {
        seconds = b.wall - a.wall;
        cpu = b.cpu - a.cpu;
        for (const auto &[tid, use] : b.threads) {
            const auto it = a.threads.find(tid);
            const ThreadUse start = it == a.threads.end() ? ThreadUse{} : it->second;
            wakeUpsPerSecond[use.name] += double(use.voluntary - start.voluntary) / seconds;
            cpuPerSecond[use.name] += (use.cpu - start.cpu) / seconds;
        }
    }
};

// Runs the event loop, blocking as the program does, for so many milliseconds or until done().
inline void runFor(int ms, const std::function<bool()> &done = {})
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(ms);
    QTimer check;
    if (done) {
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        check.start(50);
    }
    loop.exec();
}

// Outside the measured part: lets the event loop run until done() holds, at most 10 s.
inline bool settle(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000)
        runFor(5);
    return done();
}

// Counts telegrams and checks each against the stream.
struct Receiver
{
    int count = 0;
    int firstWrong = -1;

    void take(quint8 lsb, quint8 msb)
    {
        quint8 l, m;
        benchproject::telegram(count, l, m);
        if (firstWrong < 0 && (lsb != l || msb != m))
            firstWrong = count;
        ++count;
    }
};

// One measured stretch of a receiver fed at a rate.
struct Phase
{
    int rate = 0;
    int telegrams = 0;
    bool whole = true;
    Interval used;
    double uiCpu = 0; // the user-interface thread's own clock, seconds
};

// Sends rate telegrams a second for seconds to whatever listens on the gateway and runs the event
// loop meanwhile; count() tells how many the receiver has taken, reset() starts its count anew.
inline Phase feed(Gateway &gateway, int rate, int seconds, const std::function<int()> &count,
                  const std::function<bool()> &whole, const QElapsedTimer &clock)
{
    const int telegrams = rate * seconds;
    const std::vector<quint8> bytes = benchproject::stream(telegrams);
    const double uiBefore = threadCpu();
    const Snapshot before = Snapshot::now(clock);
    if (telegrams > 0)
        gateway->Send(bytes);
    runFor(seconds * 1000);
    if (count() < telegrams)
        runFor(5000, [&] { return count() >= telegrams; });
    const Snapshot after = Snapshot::now(clock);
    Phase phase{rate, count(), count() == telegrams && whole(), Interval(before, after), threadCpu() - uiBefore};
    return phase;
}

// The real main window's link, its own received-telegram handler wrapped by a counter.
class WindowFeed
{
public:
    WindowFeed()
        : m_window(dmBusConnection->TranslateData)
    {
        dmBusConnection->TranslateData = [this](quint8 lsb, quint8 msb) {
            m_window(lsb, msb);
            m_receiver.take(lsb, msb);
        };
    }
    ~WindowFeed() { dmBusConnection->TranslateData = m_window; }

    WindowFeed(const WindowFeed &) = delete;
    WindowFeed &operator=(const WindowFeed &) = delete;

    // Drops the link and connects it to gateway, as the program does; the reconnect timer is kept
    // from bringing it back later.
    bool connectTo(Gateway &gateway)
    {
        dmBusConnection->ResetConnection();
        MainForm->LanHost = QStringLiteral("127.0.0.1");
        MainForm->LanPort = gateway->Port();
        MainForm->SetConnection();
        MainForm->LanHost.clear();
        return settle([&] { return dmBusConnection->Connected() && gateway->OpenConnections() == 1; });
    }

    void disconnect() { dmBusConnection->ResetConnection(); }

    Phase feed(Gateway &gateway, int rate, int seconds, const QElapsedTimer &clock)
    {
        m_receiver = {};
        return pacedfeed::feed(gateway, rate, seconds, [this] { return m_receiver.count; },
                               [this] { return m_receiver.firstWrong < 0; }, clock);
    }

private:
    TTranslateData m_window;
    Receiver m_receiver;
};

} // namespace pacedfeed
