// The table facility on a 100,000-row keypad table (13 columns):
//   BM_PugixmlParse   a bare pugixml parse of the table file (parse_default), the yardstick
//   BM_Open           opening the same file into a table
//   BM_OpenFullParse  the reading that packets in an unusual form take (a full XML parse)
//   BM_Save           writing it
//   BM_LocateIndexed  Locate on the active index (MemberID;ActionNr), one row of 100,000
//   BM_FindKey        FindKey on the same index
//   BM_LocateScan     Locate on a field no index leads with (a walk through the rows)
//   BM_Filter         switching a filter on and counting the rows it lets through
//   BM_MasterMove     moving a master row so that a detail of 110 lines follows
// BM_Open reports bytes_per_row (the row store's memory over the rows) and value_bytes_per_row
// (what the values themselves take: 8 bytes per number, the UTF-8 bytes of each text).
//
// Run: build/bench/platform/bench_tables --benchmark_min_time=1

#include <memory>
#include <random>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "platform/DataPacket.h"
#include "platform/TClientDataSet.h"
#include "platform/TableStore.h"

namespace {

constexpr int kRows = 100000;
constexpr int kLinesPerMember = 110;

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

void defineKeypad(TClientDataSet &t)
{
    t.AddFieldDef(s("QUvModuleID"), FieldType::String, 20);
    t.AddFieldDef(s("MemberID"), FieldType::String, 20);
    t.AddFieldDef(s("ActionID"), FieldType::String, 20);
    t.AddFieldDef(s("Function"), FieldType::Integer);
    t.AddFieldDef(s("On_Off"), FieldType::Boolean);
    t.AddFieldDef(s("ActionNr"), FieldType::Integer);
    t.AddFieldDef(s("Aad"), FieldType::Integer);
    t.AddFieldDef(s("Agr"), FieldType::Integer);
    t.AddFieldDef(s("Afct"), FieldType::String, 20);
    t.AddFieldDef(s("AName"), FieldType::String, 40);
    t.AddFieldDef(s("DataAd"), FieldType::Integer);
    t.AddFieldDef(s("DataGr"), FieldType::Integer);
    t.AddFieldDef(s("DataName"), FieldType::String, 40);
}

QString memberId(int member)
{
    return QStringLiteral("QUV%1").arg(member, 6, 10, QLatin1Char('0'));
}

// One fixture file for the whole run, written through the facility itself.
struct Fixture
{
    QTemporaryDir dir;
    QString file;
    QByteArray bytes;
    double valueBytesPerRow = 0;

    Fixture()
    {
        file = dir.filePath(s("QUV.xml"));
        TClientDataSet t(s("cdsQUV"));
        defineKeypad(t);
        t.CreateDataSet();
        std::mt19937 random(7);
        std::uint64_t valueBytes = 0;
        for (int i = 0; i < kRows; ++i) {
            const int member = i / kLinesPerMember;
            const int nr = 1 + i % kLinesPerMember;
            const bool data = nr >= 23;
            const QString module = QString::number(200 + member % 1000 + nr);
            const QString id = memberId(member);
            const QString action = data ? s("DATAW") : memberId(int(random() % (kRows / kLinesPerMember)));
            const QString name = data ? (nr % 2 ? QString::number(1000 + random() % 9000) : QStringLiteral("Code%1").arg(nr))
                                      : QString();
            t.Append();
            t.FieldByName(s("QUvModuleID")).SetAsString(module);
            t.FieldByName(s("MemberID")).SetAsString(id);
            t.FieldByName(s("ActionID")).SetAsString(action);
            t.FieldByName(s("Function")).SetAsInteger(int(random() % 256));
            t.FieldByName(s("On_Off")).SetAsBoolean(random() % 2);
            t.FieldByName(s("ActionNr")).SetAsInteger(nr);
            t.FieldByName(s("DataAd")).SetAsInteger(int(random() % 256));
            t.FieldByName(s("DataGr")).SetAsInteger(int(random() % 16));
            if (!name.isEmpty())
                t.FieldByName(s("DataName")).SetAsString(name);
            t.Post();
            valueBytes += module.size() + id.size() + action.size() + name.size() + 5 * 8;
        }
        t.MergeChangeLog();
        t.SaveToFile(file);
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        bytes = f.readAll();
        valueBytesPerRow = double(valueBytes) / kRows;
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void openIndexed(TClientDataSet &t)
{
    t.AddIndexDef(s("cdsQUVIndex1"), s("MemberID;ActionNr"));
    t.SetIndexName(s("cdsQUVIndex1"));
    t.SetFileName(fixture().file);
    t.Open();
}

void BM_PugixmlParse(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        QFile file(f.file);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        pugi::xml_document doc;
        const auto result = doc.load_buffer(bytes.constData(), std::size_t(bytes.size()), pugi::parse_default);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * f.bytes.size());
}

void BM_Open(benchmark::State &state)
{
    Fixture &f = fixture();
    std::size_t rows = 0;
    for (auto _ : state) {
        TClientDataSet t;
        t.SetFileName(f.file);
        t.Open();
        rows = std::size_t(t.RecordCount());
        state.PauseTiming();
        t.SetFileName(QString());  // nothing to write at the close
        t.Close();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * f.bytes.size());
    state.counters["rows"] = double(rows);
    state.counters["value_bytes_per_row"] = f.valueBytesPerRow;
}

void BM_OpenFullParse(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        QFile file(f.file);
        file.open(QIODevice::ReadOnly);
        const auto store = dvtable::readPacketThroughDom(file.readAll());
        benchmark::DoNotOptimize(store->rowSlots());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * f.bytes.size());
}

// Memory of the row store over the rows, after an open (measured once).
void BM_OpenMemory(benchmark::State &state)
{
    Fixture &f = fixture();
    QByteArray packet = f.bytes;
    TClientDataSet t;
    for (auto _ : state)
        benchmark::DoNotOptimize(t.FieldCount());
    t.SetXMLData(packet);
    state.counters["bytes_per_row"] = double(t.memoryUsage()) / kRows;
    state.counters["value_bytes_per_row"] = f.valueBytesPerRow;
    state.counters["file_bytes_per_row"] = double(f.bytes.size()) / kRows;
}

void BM_Save(benchmark::State &state)
{
    Fixture &f = fixture();
    TClientDataSet t;
    t.SetFileName(f.file);
    t.Open();
    const QString out = f.dir.filePath(s("QUV-out.xml"));
    for (auto _ : state)
        t.SaveToFile(out);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * f.bytes.size());
}

void BM_LocateIndexed(benchmark::State &state)
{
    TClientDataSet t;
    openIndexed(t);
    std::mt19937 random(3);
    const int members = kRows / kLinesPerMember;
    std::vector<QVariantList> keys;
    for (int i = 0; i < 1024; ++i)
        keys.push_back({memberId(int(random() % members)), int(1 + random() % kLinesPerMember)});
    std::size_t i = 0;
    for (auto _ : state) {
        const bool found = t.Locate(s("MemberID;ActionNr"), keys[i++ & 1023]);
        benchmark::DoNotOptimize(found);
    }
}

void BM_FindKey(benchmark::State &state)
{
    TClientDataSet t;
    openIndexed(t);
    std::mt19937 random(3);
    const int members = kRows / kLinesPerMember;
    std::vector<QVariantList> keys;
    for (int i = 0; i < 1024; ++i)
        keys.push_back({memberId(int(random() % members)), int(1 + random() % kLinesPerMember)});
    std::size_t i = 0;
    for (auto _ : state) {
        const bool found = t.FindKey(keys[i++ & 1023]);
        benchmark::DoNotOptimize(found);
    }
}

void BM_LocateScan(benchmark::State &state)
{
    TClientDataSet t;
    openIndexed(t);
    std::size_t i = 0;
    for (auto _ : state) {
        const bool found = t.Locate(s("QUvModuleID"), QString::number(200 + int(i++ % 1000)));
        benchmark::DoNotOptimize(found);
    }
}

void BM_Filter(benchmark::State &state)
{
    TClientDataSet t;
    openIndexed(t);
    t.SetFilter(s("ActionNr>='23'and ActionNr<='24' and ActionID = 'dataw'"));
    int count = 0;
    for (auto _ : state) {
        t.SetFiltered(true);
        count = t.RecordCount();
        t.SetFiltered(false);
    }
    state.counters["rows_shown"] = count;
}

void BM_MasterMove(benchmark::State &state)
{
    TClientDataSet members;
    members.AddFieldDef(s("MemberID"), FieldType::String, 20);
    members.CreateDataSet();
    for (int m = 0; m < kRows / kLinesPerMember; ++m) {
        members.Append();
        members.FieldByName(s("MemberID")).SetAsString(memberId(m));
        members.Post();
    }
    TClientDataSet lines;
    openIndexed(lines);
    lines.SetMasterSource(&members, s("MemberID"));
    members.First();
    int count = 0;
    for (auto _ : state) {
        members.Next();
        if (members.Eof())
            members.First();
        count = lines.RecordCount();
    }
    state.counters["detail_rows"] = count;
}

} // namespace

BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFullParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenMemory)->Iterations(1);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateIndexed);
BENCHMARK(BM_FindKey);
BENCHMARK(BM_LocateScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasterMove)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
