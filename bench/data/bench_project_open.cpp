// Opening a project's member table and keypad table as the program does (TOpenDataSets, with the
// data module's declared fields, calculated fields and active indexes), against a bare XML parse
// of the same two files. The files are shaped like real projects' (see ProjectTableFiles.h): every
// column filled, about one value in ten escaped; 100,000 and 1,000,000 keypad lines, 110 to a
// keypad, and a member table of the keypads and 1,100 other members.
// x_parse: the open's time over the bare parse's, both timed in the same iterations.
//
// Run: build/bench/data/bench_project_open

#include <chrono>
#include <map>
#include <memory>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "../platform/ProjectTableFiles.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "data/TableDefinitions.h"
#include "data/uOpenDataSets.h"

namespace {

constexpr int kOtherMembers = 1100;

struct ProjectFiles
{
    explicit ProjectFiles(int lines)
    {
        proj = dir.path() + "/Proj/";
        QDir().mkpath(proj);
        const int keypads = (lines + projectfiles::kLinesPerKeypad - 1) / projectfiles::kLinesPerKeypad;
        const std::string members = projectfiles::memberPacket(MembersDefinition().stored, keypads, kOtherMembers);
        const std::string quv = projectfiles::keypadPacket(ActionTableDefinition("cdsQUV").stored, lines, kOtherMembers);
        membersFile = proj + "Members.xml";
        quvFile = proj + "QUV.xml";
        write(membersFile, members);
        write(quvFile, quv);
        fileBytes = double(members.size() + quv.size());
        quvBytesPerRow = double(quv.size()) / lines;
        memberCount = keypads + kOtherMembers;
    }
    static void write(const QString &name, const std::string &bytes)
    {
        QFile f(name);
        f.open(QIODevice::WriteOnly);
        f.write(bytes.data(), qint64(bytes.size()));
    }

    QTemporaryDir dir;
    QString proj, membersFile, quvFile;
    double fileBytes = 0;
    double quvBytesPerRow = 0;
    int memberCount = 0;
};

// The program's global state for one run; each benchmark points it at the project it opens.
struct Program
{
    Program()
    {
        locations.AppName = "DVAccessCTRL";
        locations.TheDataFolder = dir.path() + "/Domivo/";
        locations.TheLogFolder = dir.path() + "/DMDV/";
        dmTheLocations = &locations;
        dmCStuff = &stuff;
        DataModuleDVS = &dataModule;
    }
    ~Program()
    {
        DataModuleDVS = nullptr;
        dmCStuff = nullptr;
        dmTheLocations = nullptr;
    }

    QTemporaryDir dir;
    TdmTheLocations locations;
    TdmCStuff stuff;
    TDataModuleDVS dataModule;
};

Program &program()
{
    static Program p;
    return p;
}

ProjectFiles &project(int lines)
{
    static std::map<int, std::unique_ptr<ProjectFiles>> projects;
    auto &p = projects[lines];
    if (!p)
        p = std::make_unique<ProjectFiles>(lines);
    program().dataModule.ProjDir = p->proj;
    return *p;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double bareParse(const ProjectFiles &p)
{
    const QByteArray members = QFile::encodeName(p.membersFile);
    const QByteArray quv = QFile::encodeName(p.quvFile);
    const auto start = std::chrono::steady_clock::now();
    pugi::xml_document a;
    pugi::xml_document b;
    benchmark::DoNotOptimize(a.load_file(members.constData()));
    benchmark::DoNotOptimize(b.load_file(quv.constData()));
    return seconds(std::chrono::steady_clock::now() - start);
}

void report(benchmark::State &state, const ProjectFiles &p)
{
    state.counters["keypad_lines"] = double(state.range(0));
    state.counters["members"] = p.memberCount;
    state.counters["file_bytes"] = p.fileBytes;
    state.counters["quv_bytes_per_row"] = p.quvBytesPerRow;
}

void BM_OpenProjectTables(benchmark::State &state)
{
    ProjectFiles &p = project(int(state.range(0)));
    TDataModuleDVS &dm = program().dataModule;
    double openTime = 0, parseTime = 0;
    for (auto _ : state) {
        parseTime += bareParse(p);
        const auto start = std::chrono::steady_clock::now();
        TOpenDataSets::MembersOpen();
        TOpenDataSets::QUVOpen();
        benchmark::DoNotOptimize(dm.cdsQUV.FieldByName("MemberID").AsString());
        const double elapsed = seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(elapsed);
        openTime += elapsed;
        // The keypad table follows the member table's current row: its first keypad.
        if (dm.cdsQUV.RecordCount() != projectfiles::kLinesPerKeypad || !dm.cdsMembers.Active()) {
            const QString log = program().stuff.LogList ? program().stuff.LogList->join('\n') : QString();
            state.SkipWithError(("the project did not open: " + log.toStdString()).c_str());
        }
        TOpenDataSets::QUVClose();
        TOpenDataSets::MembersClose();
    }
    report(state, p);
    state.counters["x_parse"] = openTime / parseTime;
}
BENCHMARK(BM_OpenProjectTables)->Arg(100000)->Arg(1000000)->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);

void BM_BareXmlParse(benchmark::State &state)
{
    ProjectFiles &p = project(int(state.range(0)));
    for (auto _ : state)
        state.SetIterationTime(bareParse(p));
    report(state, p);
}
BENCHMARK(BM_BareXmlParse)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
