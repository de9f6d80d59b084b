// A keypad read-out in a project of 500 keypads: the time from the quiet after the answer's last
// telegram to the rebuilt code list (reopening the keypad file, decoding, rebuilding the list),
// against reopening the keypad file alone, which that time cannot avoid.
//
// Run: build/bench/app/bench_readout (offscreen; writes only inside a temporary folder).

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "app/AppModules.h"
#include "app/AppSeams.h"
#include "app/uMainForm.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "platform/TIniFile.h"

namespace {

constexpr int kKeypads = 500;
constexpr int kLastLine = 112;

QTemporaryDir *g_root = nullptr;

QString projectDir()
{
    return g_root->path() + QLatin1String("/Proj/");
}

void writeProject()
{
    QDir().mkpath(projectDir());
    dmTheLocations = new TdmTheLocations;
    DataModuleDVS = new TDataModuleDVS;
    DataModuleDVS->ProjDir = projectDir();
    TOpenDataSets::MembersOpen();
    TOpenDataSets::QUVOpen();
    TClientDataSet &m = DataModuleDVS->cdsMembers;
    TClientDataSet &q = DataModuleDVS->cdsQUV;
    for (int i = 0; i < kKeypads; ++i) {
        m.Append();
        m.FieldByName("MemberID").SetAsString(QStringLiteral("K%1").arg(i, 4, 10, QLatin1Char('0')));
        m.FieldByName("Group").SetAsInteger(i / 256 % 16);
        m.FieldByName("Address").SetAsInteger(i % 256);
        m.FieldByName("Name").SetAsString(QStringLiteral("Klavier %1").arg(i));
        m.FieldByName("Version").SetAsString(QStringLiteral("QUV_45"));
        m.FieldByName("MemberType").SetAsInteger(6);
        m.Post();
        for (int nr = 3; nr <= kLastLine; ++nr) {
            q.Append();
            q.FieldByName("ActionNr").SetAsInteger(nr);
            if (nr >= 23 && nr % 2 == 0) {
                q.FieldByName("ActionID").SetAsString(QStringLiteral("DATAW"));
                q.FieldByName("DataName").SetAsString(QStringLiteral("Naam %1").arg(nr));
            }
            q.Post();
        }
    }
    TOpenDataSets::QUVClose();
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

// The read-out stream's telegram n (from 0): a memory byte, then a filler.
quint8 streamByte(int n)
{
    const int byte = n / 2;
    return n % 2 == 1 ? 0 : quint8(byte >= 46 ? 0x21 + byte : 0);
}

void BM_LastByteToCodeList(benchmark::State &state)
{
    AppModules::CreateAll();
    MainForm->show();
    QApplication::processEvents();
    TClientDataSet &members = DataModuleDVS->cdsMembers;
    members.Locate(QStringLiteral("MemberID"), QStringLiteral("K0250"));
    const quint8 readout = quint8(0x90 + members.FieldByName("Group").AsInteger());
    // The read-out's own clock, stepped here: each round's answer comes a while after the last,
    // and its quiet gaps pass at once.
    qint64 now = 0;
    MainForm->ReadOut().SetClock([&now] { return now; });
    for (auto _ : state) {
        state.PauseTiming();
        now += 60'000;
        MainForm->ReadOutModule();
        for (int n = 0; n < 490; ++n)
            MainForm->ReadOutCollector(streamByte(n), readout);
        now += 1'000;
        state.ResumeTiming();
        MainForm->TimerROTimer();
    }
    state.counters["rows"] = double(kKeypads) * (kLastLine - 2);
    state.counters["list_items"] = MainForm->lbCodes->count();
    AppModules::FreeAll();
}
BENCHMARK(BM_LastByteToCodeList)->Unit(benchmark::kMillisecond)->UseRealTime();

// Closing the changed keypad table (which writes it) and opening it again, nothing else.
void BM_KeypadFileReopen(benchmark::State &state)
{
    AppModules::CreateAll();
    TClientDataSet &q = DataModuleDVS->cdsQUV;
    for (auto _ : state) {
        state.PauseTiming();
        q.First();
        q.Edit();
        q.FieldByName("DataName").SetAsString(QString::number(state.iterations()));
        q.Post();
        state.ResumeTiming();
        TOpenDataSets::QUVOpen();
    }
    AppModules::FreeAll();
}
BENCHMARK(BM_KeypadFileReopen)->Unit(benchmark::kMillisecond)->UseRealTime();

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
