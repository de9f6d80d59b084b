// The main window under load: a million telegrams through the bus link into the received-telegram
// handler and the bus monitor, with 2,000 members in the project, received as the program
// receives them (the event loop blocking, the link's reader handing over each telegram): the
// memory the monitor holds for them, model and view together, against the model alone and against
// keeping every line as a ready text; and start-up to the shown window against opening the same
// member table alone.
//
// Run: build/bench/app/bench_mainform (offscreen; writes only inside a temporary folder).

#include <cstdio>
#include <memory>
#include <vector>

#include <malloc.h>

#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <QStringList>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "BenchProject.h"
#include "app/AppModules.h"
#include "app/AppSeams.h"
#include "app/BusMonitorModel.h"
#include "app/uMainForm.h"
#include "bus/DVC_BusConnection.h"
#include "busgateway/BusGateway.h"
#include "data/DVC_CStuff.h"

namespace {

constexpr int kMembers = 2000;
constexpr int kTelegrams = 1000000;

QTemporaryDir *g_root = nullptr;
// Bytes a telegram the real window's monitor holds, for the comparisons that follow it.
double g_windowBytes = 0;

QString projectDir()
{
    return g_root->path() + QLatin1String("/Proj/");
}

long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

// Bytes in use on the heap: unlike the resident size, not hidden by memory an earlier benchmark
// freed and the allocator kept.
double heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

// Runs the event loop until done() holds, outside the measured part.
bool settle(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

void BM_TelegramsIntoMonitor(benchmark::State &state)
{
    std::vector<quint8> bytes;
    bytes.reserve(2 * kTelegrams);
    for (int i = 0; i < kTelegrams; ++i) {
        quint8 lsb, msb;
        benchproject::telegram(i, lsb, msb);
        bytes.push_back(lsb);
        bytes.push_back(msb);
    }
    BusGateway gateway{BusGatewayOptions{}};
    QString error;
    if (!gateway.Start(error)) {
        state.SkipWithError("no gateway");
        return;
    }
    AppModules::CreateAll();
    MainForm->show();
    QApplication::processEvents();
    BusMonitorModel &model = *MainForm->MonitorModel();
    const TTranslateData window = dmBusConnection->TranslateData;
    int count = 0;
    int firstWrong = -1;
    QEventLoop loop;
    dmBusConnection->TranslateData = [&](quint8 lsb, quint8 msb) {
        window(lsb, msb);
        quint8 l, m;
        benchproject::telegram(count, l, m);
        if (firstWrong < 0 && (l != lsb || m != msb))
            firstWrong = count;
        if (++count == kTelegrams)
            loop.quit();
    };
    MainForm->LanHost = QStringLiteral("127.0.0.1");
    MainForm->LanPort = gateway.Port();
    MainForm->SetConnection();
    if (!settle([&] { return dmBusConnection->Connected() && gateway.OpenConnections() == 1; })) {
        state.SkipWithError("no connection");
        AppModules::FreeAll();
        return;
    }
    const long before = residentKiB();
    const double heapBefore = heapBytes();
    for (auto _ : state) {
        gateway.Send(bytes);
        QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // What the window holds once every line has reached the view.
    model.Publish();
    QApplication::processEvents();
    const long after = residentKiB();
    const double heapAfter = heapBytes();
    dmBusConnection->ResetConnection();
    if (count != kTelegrams || firstWrong >= 0 || model.Count() != kTelegrams)
        state.SkipWithError("telegrams lost, repeated or out of order");
    g_windowBytes = (heapAfter - heapBefore) / kTelegrams;
    state.counters["bytes_per_telegram"] = g_windowBytes;
    state.counters["resident_bytes_per_telegram"] = double(after - before) * 1024.0 / kTelegrams;
    state.counters["lines"] = model.Count();
    state.counters["telegrams_per_s"] = benchmark::Counter(double(kTelegrams) * state.iterations(),
                                                           benchmark::Counter::kIsRate);
    AppModules::FreeAll();
}
BENCHMARK(BM_TelegramsIntoMonitor)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same telegrams into the monitor's model alone, no view: what the model's own eight bytes a
// line come to, against the window above.
void BM_MonitorModelAlone(benchmark::State &state)
{
    QStringList functions;
    for (int f = 0; f < 16; ++f)
        functions.append(QStringLiteral("Function %1").arg(f));
    QStringList names;
    for (int i = 0; i < kMembers; ++i)
        names.append(QStringLiteral("Module %1").arg(i));
    const QString blank = QStringLiteral(" ");
    const double before = heapBytes();
    auto model = std::make_unique<BusMonitorModel>(functions);
    for (auto _ : state) {
        const QTime now = QTime::currentTime();
        for (int i = 0; i < kTelegrams; ++i) {
            quint8 lsb, msb;
            benchproject::telegram(i, lsb, msb);
            const int member = (msb & 15) * 256 + lsb;
            model->Append(lsb, msb, member < kMembers ? names.at(member) : blank, now);
        }
        model->Publish();
    }
    const double bytes = (heapBytes() - before) / kTelegrams;
    state.counters["bytes_per_telegram"] = bytes;
    if (g_windowBytes > 0)
        state.counters["window_over_model"] = g_windowBytes / bytes;
}
BENCHMARK(BM_MonitorModelAlone)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same feed kept the plain way: every line made at once and held as text.
void BM_TelegramsAsTextLines(benchmark::State &state)
{
    dmCStuff = new TdmCStuff;
    const double before = heapBytes();
    QStringList lines;
    for (auto _ : state) {
        for (int i = 0; i < kTelegrams; ++i) {
            quint8 lsb, msb;
            benchproject::telegram(i, lsb, msb);
            const QTime now = QTime::currentTime();
            lines.append(dmCStuff->FunctionList[msb >> 4] + QLatin1Char(' ') + QString::number(msb & 15)
                         + QLatin1Char(' ') + QString::number(lsb) + QLatin1String(" - ")
                         + QStringLiteral("Module 123") + QLatin1String(" (") + QString::number(now.hour())
                         + QLatin1Char(':') + QString::number(now.minute()) + QLatin1Char(':')
                         + QString::number(now.second()) + QLatin1Char(')'));
        }
    }
    const double bytes = (heapBytes() - before) / kTelegrams;
    state.counters["bytes_per_telegram"] = bytes;
    if (g_windowBytes > 0)
        state.counters["over_window"] = bytes / g_windowBytes;
    lines.clear();
    delete dmCStuff;
    dmCStuff = nullptr;
}
BENCHMARK(BM_TelegramsAsTextLines)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StartUpToShownWindow(benchmark::State &state)
{
    for (auto _ : state) {
        AppModules::CreateAll();
        MainForm->show();
        QApplication::processEvents();
        state.PauseTiming();
        AppModules::FreeAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUpToShownWindow)->Unit(benchmark::kMillisecond);

// Opening the project's member table alone, for comparison.
void BM_MemberTableOpen(benchmark::State &state)
{
    dmTheLocations = new TdmTheLocations;
    DataModuleDVS = new TDataModuleDVS;
    DataModuleDVS->ProjDir = projectDir();
    for (auto _ : state) {
        TOpenDataSets::MembersOpen();
        state.PauseTiming();
        DataModuleDVS->cdsMembers.Close();
        state.ResumeTiming();
    }
    delete DataModuleDVS;
    DataModuleDVS = nullptr;
    delete dmTheLocations;
    dmTheLocations = nullptr;
}
BENCHMARK(BM_MemberTableOpen)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root;
    g_root = &root;
    benchproject::useSandbox(root.path());
    QApplication app(argc, argv);
    benchproject::silenceSeams();
    benchproject::write(root.path(), kMembers);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
