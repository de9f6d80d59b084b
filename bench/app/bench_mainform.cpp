// The main window under load: a million telegrams through the received-telegram handler into the
// bus monitor, with 2,000 members in the project, against keeping every line as a ready text; and
// start-up to the shown window against opening the same member table alone.
//
// Run: build/bench/app/bench_mainform (offscreen; writes only inside a temporary folder).

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QStringList>
#include <QTemporaryDir>
#include <QTime>

#include <benchmark/benchmark.h>

#include "app/AppModules.h"
#include "app/AppSeams.h"
#include "app/BusMonitorModel.h"
#include "app/uMainForm.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "platform/TIniFile.h"

namespace {

constexpr int kMembers = 2000;
constexpr int kTelegrams = 1000000;
// How often the event loop runs during the feed: about one read-out burst.
constexpr int kBurst = 490;

QTemporaryDir *g_root = nullptr;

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

void writeProject()
{
    QDir().mkpath(projectDir());
    dmTheLocations = new TdmTheLocations;
    DataModuleDVS = new TDataModuleDVS;
    DataModuleDVS->ProjDir = projectDir();
    TOpenDataSets::MembersOpen();
    TClientDataSet &m = DataModuleDVS->cdsMembers;
    for (int i = 0; i < kMembers; ++i) {
        m.Append();
        m.FieldByName("MemberID").SetAsString(QStringLiteral("M%1").arg(i, 5, 10, QLatin1Char('0')));
        m.FieldByName("Group").SetAsInteger(i / 256 % 16);
        m.FieldByName("Address").SetAsInteger(i % 256);
        m.FieldByName("Name").SetAsString(QStringLiteral("Module %1").arg(i));
        m.FieldByName("Version").SetAsString(i % 50 == 0 ? QStringLiteral("QUV_45") : QStringLiteral("REL_30"));
        m.FieldByName("MemberType").SetAsInteger(i % 50 == 0 ? 6 : 1);
        m.Post();
    }
    TOpenDataSets::MembersClose();
    delete DataModuleDVS;
    DataModuleDVS = nullptr;
    delete dmTheLocations;
    dmTheLocations = nullptr;

    QDir().mkpath(g_root->path() + QLatin1String("/shared/Domivo"));
    TIniFile ini(g_root->path() + QLatin1String("/shared/Domivo/DVAccessCTRL.ini"));
    ini.WriteString(QStringLiteral("Com"), QStringLiteral("LanHost"), QString());
    ini.WriteString(QStringLiteral("path"), QStringLiteral("ProjDir"), projectDir());
    ini.UpdateFile();
}

// The telegram stream: mostly switch telegrams from known members, some from unknown addresses,
// some read-out data that names no member.
void telegram(int i, quint8 &lsb, quint8 &msb)
{
    lsb = quint8(i * 7);
    const int group = (i / 3) % 16;
    static const int functions[] = {3, 2, 5, 9, 13, 0, 9, 3};
    msb = quint8(functions[i % 8] * 16 + group);
}

void BM_TelegramsIntoMonitor(benchmark::State &state)
{
    AppModules::CreateAll();
    MainForm->show();
    QApplication::processEvents();
    const long before = residentKiB();
    for (auto _ : state) {
        for (int i = 0; i < kTelegrams; ++i) {
            quint8 lsb, msb;
            telegram(i, lsb, msb);
            MainForm->TranslateData(lsb, msb);
            if (i % kBurst == kBurst - 1)
                QApplication::processEvents();
        }
        MainForm->MonitorModel()->Publish();
        QApplication::processEvents();
    }
    state.counters["held_MiB"] = double(residentKiB() - before) / 1024.0;
    state.counters["lines"] = MainForm->MonitorModel()->Count();
    state.counters["ns_per_telegram"] = benchmark::Counter(double(kTelegrams) * state.iterations() * 1e-9,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    AppModules::FreeAll();
}
BENCHMARK(BM_TelegramsIntoMonitor)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same feed kept the plain way: every line made at once and held as text.
void BM_TelegramsAsTextLines(benchmark::State &state)
{
    dmCStuff = new TdmCStuff;
    const long before = residentKiB();
    QStringList lines;
    for (auto _ : state) {
        for (int i = 0; i < kTelegrams; ++i) {
            quint8 lsb, msb;
            telegram(i, lsb, msb);
            const QTime now = QTime::currentTime();
            lines.append(dmCStuff->FunctionList[msb >> 4] + QLatin1Char(' ') + QString::number(msb & 15)
                         + QLatin1Char(' ') + QString::number(lsb) + QLatin1String(" - ")
                         + QStringLiteral("Module 123") + QLatin1String(" (") + QString::number(now.hour())
                         + QLatin1Char(':') + QString::number(now.minute()) + QLatin1Char(':')
                         + QString::number(now.second()) + QLatin1Char(')'));
        }
    }
    state.counters["held_MiB"] = double(residentKiB() - before) / 1024.0;
    state.counters["ns_per_telegram"] = benchmark::Counter(double(kTelegrams) * state.iterations() * 1e-9,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    g_root = &root;
    qputenv("DVACCESS_SHARED_DIR", (root.path() + QLatin1String("/shared")).toLocal8Bit());
    qputenv("DVACCESS_DOCUMENTS_DIR", root.path().toLocal8Bit());
    QApplication app(argc, argv);
    AppSeams::ShowMessage = [](QWidget *, const QString &) {};
    AppSeams::ExitProcess = [](int) {};
    writeProject();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
