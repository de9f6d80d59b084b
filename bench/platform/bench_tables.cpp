// The table facility on keypad tables (13 columns) as projects hold them (see ProjectTableFiles.h):
//   BM_PugixmlParse   a bare pugixml parse of the table file (load_file, parse_default), the yardstick
//   BM_Open           opening the same file as the program does: declared fields, calculated
//                     fields, the active index built, the first row read; x_parse is its time over
//                     a bare parse of the same file timed in the same iterations
//   BM_OpenUndeclared opening with nothing declared: stored order, every column presented
//   BM_OpenFullParse  the reading that packets in an unusual form take (a full XML parse)
//   BM_Save           writing it
//   BM_LocateIndexed  Locate on the active index (MemberID;ActionNr), one row of 100,000
//   BM_FindKey        FindKey on the same index
//   BM_LocateScan     Locate on a field no index leads with (a walk through the rows)
//   BM_Filter         switching a filter on and counting the rows it lets through
//   BM_MasterMove     moving a master row so that a detail of 110 lines follows
//   BM_OpenWide       opening a keypad file with one very wide element, as the program does, and
//                     x_parse, its time over a bare parse of the same file timed in the same
//                     iterations: one row with 40,000 or 200,000 attributes that name no field,
//                     PARAMS or one FIELD with 40,000 attributes, 20,000 more fields with one row
//                     holding their values in reverse order, and that file opened with nothing
//                     declared, so that every column becomes a field. A check of such an element that
//                     compares each attribute with every other shows here as a ratio in the
//                     hundreds; the file sizes are in file_bytes.
// The open benchmarks run at 100,000 and 1,000,000 rows and report file_bytes and
// file_bytes_per_row; BM_OpenMemory reports bytes_per_row (the row store's memory over the rows)
// and value_bytes_per_row (what the values take: 8 bytes per number, the UTF-8 bytes of a text).
//
// Run: build/bench/platform/bench_tables --benchmark_min_time=1

#include <chrono>
#include <map>
#include <memory>
#include <random>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "ProjectTableFiles.h"
#include "platform/DataPacket.h"
#include "platform/TClientDataSet.h"
#include "platform/TableStore.h"

namespace {

constexpr int kRows = 100000;
constexpr int kLinesPerMember = projectfiles::kLinesPerKeypad;

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

std::vector<FieldDef> keypadColumns()
{
    return {{s("QUvModuleID"), FieldType::String, 20}, {s("MemberID"), FieldType::String, 20},
            {s("ActionID"), FieldType::String, 20},    {s("Function"), FieldType::Integer, 0},
            {s("On_Off"), FieldType::Boolean, 0},      {s("ActionNr"), FieldType::Integer, 0},
            {s("Aad"), FieldType::Integer, 0},         {s("Agr"), FieldType::Integer, 0},
            {s("Afct"), FieldType::String, 20},        {s("AName"), FieldType::String, 40},
            {s("DataAd"), FieldType::Integer, 0},      {s("DataGr"), FieldType::Integer, 0},
            {s("DataName"), FieldType::String, 40}};
}

// The keypad table as the program declares it: the stored definition, the stored fields it
// presents, the look-up values as calculated fields shadowing their stored columns, and the
// active index.
void declareKeypad(TClientDataSet &t)
{
    t.SetName(s("cdsQUV"));
    t.SetFieldDefs(keypadColumns());
    const QStringList calculated = {s("Aad"), s("Agr"), s("AName"), s("Afct")};
    for (const FieldDef &d : keypadColumns()) {
        if (!calculated.contains(d.name))
            t.AddField(d.name, d.type, d.size);
    }
    t.AddCalcField(s("Aad"), FieldType::Integer);
    t.AddCalcField(s("Agr"), FieldType::Integer);
    t.AddCalcField(s("AName"), FieldType::String, 40);
    t.AddCalcField(s("Afct"), FieldType::String, 20);
    t.AddIndexDef(s("cdsQUVIndex1"), s("MemberID;ActionNr"));
    t.SetIndexName(s("cdsQUVIndex1"));
}

QString memberId(int member)
{
    return QString::fromStdString(projectfiles::memberId(member));
}

// One fixture file for each row count, for the whole run.
struct Fixture
{
    QTemporaryDir dir;
    QString file;
    QByteArray bytes;
    int rows = 0;
    double valueBytesPerRow = 0;

    explicit Fixture(int rowCount)
        : rows(rowCount)
    {
        file = dir.filePath(s("QUV.xml"));
        const int keypads = (rows + kLinesPerMember - 1) / kLinesPerMember;
        const std::string packet = projectfiles::keypadPacket(keypadColumns(), rows, std::max(1000, keypads));
        bytes = QByteArray(packet.data(), qsizetype(packet.size()));
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        const auto store = dvtable::readPacket(bytes);
        std::uint64_t valueBytes = 0;
        for (std::uint32_t r = 0; r < store->rowSlots(); ++r) {
            for (int c = 0; c < store->columnCount(); ++c) {
                const dvtable::Cell cell = store->cell(r, c);
                if (cell != dvtable::NullCell)
                    valueBytes += dvtable::isTextType(store->columns()[std::size_t(c)].type) ? store->text(cell).size() : 8;
            }
        }
        valueBytesPerRow = double(valueBytes) / rows;
    }

    void report(benchmark::State &state) const
    {
        state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
        state.counters["rows"] = rows;
        state.counters["file_bytes"] = double(bytes.size());
        state.counters["file_bytes_per_row"] = double(bytes.size()) / rows;
    }
};

Fixture &fixture(int rows = kRows)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto &f = fixtures[rows];
    if (!f)
        f = std::make_unique<Fixture>(rows);
    return *f;
}

void openIndexed(TClientDataSet &t)
{
    t.AddIndexDef(s("cdsQUVIndex1"), s("MemberID;ActionNr"));
    t.SetIndexName(s("cdsQUVIndex1"));
    t.SetFileName(fixture().file);
    t.Open();
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double bareParse(const QString &fileName)
{
    const QByteArray name = QFile::encodeName(fileName);
    const auto start = std::chrono::steady_clock::now();
    pugi::xml_document doc;
    const auto result = doc.load_file(name.constData(), pugi::parse_default);
    benchmark::DoNotOptimize(result);
    return seconds(std::chrono::steady_clock::now() - start);
}

void BM_PugixmlParse(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state)
        state.SetIterationTime(bareParse(f.file));
    f.report(state);
}

// The open the way the program does it. Every iteration also times a bare parse of the file, so
// that the ratio compares the two under the same load.
void BM_Open(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    double openTime = 0, parseTime = 0;
    int shown = 0;
    for (auto _ : state) {
        parseTime += bareParse(f.file);
        const auto start = std::chrono::steady_clock::now();
        TClientDataSet t;
        declareKeypad(t);
        t.SetFileName(f.file);
        t.Open();
        benchmark::DoNotOptimize(t.FieldByName(s("MemberID")).AsString());
        const double elapsed = seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(elapsed);
        openTime += elapsed;
        shown = t.RecordCount();
        t.SetFileName(QString());  // nothing to write at the close
    }
    f.report(state);
    state.counters["rows_shown"] = shown;
    state.counters["x_parse"] = openTime / parseTime;
}

void BM_OpenUndeclared(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        TClientDataSet t;
        t.SetFileName(f.file);
        t.Open();
        benchmark::DoNotOptimize(t.RecordCount());
        state.PauseTiming();
        t.SetFileName(QString());
        t.Close();
        state.ResumeTiming();
    }
    f.report(state);
}

void BM_OpenFullParse(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        QFile file(f.file);
        file.open(QIODevice::ReadOnly);
        const auto store = dvtable::readPacketThroughDom(file.readAll());
        benchmark::DoNotOptimize(store->rowSlots());
    }
    f.report(state);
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
    state.counters["bytes_per_row"] = double(t.memoryUsage()) / f.rows;
    state.counters["value_bytes_per_row"] = f.valueBytesPerRow;
    state.counters["file_bytes_per_row"] = double(f.bytes.size()) / f.rows;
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

// The keypad file of BM_OpenWide's shape; every attribute of the wide element is new.
std::string widePacket(int shape)
{
    const auto attributes = [](int count, const char *prefix) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += std::string(" ") + prefix + std::to_string(i) + "=\"" + std::to_string(i % 1000) + "\"";
        return out;
    };
    const int extraFields = shape >= 4 ? 20000 : 0;
    std::string out = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    for (const FieldDef &d : keypadColumns()) {
        out += "<FIELD attrname=\"" + d.name.toStdString() + "\" fieldtype=\"";
        out += d.type == FieldType::String ? "string\" WIDTH=\"" + std::to_string(d.size) + "\""
            : d.type == FieldType::Boolean ? "boolean\""
                                           : "i4\"";
        if (shape == 3 && d.name == s("DataName"))
            out += attributes(40000, "x");
        out += "/>";
    }
    for (int i = 0; i < extraFields; ++i)
        out += "<FIELD attrname=\"F" + std::to_string(i) + "\" fieldtype=\"string\" WIDTH=\"20\"/>";
    out += "</FIELDS><PARAMS";
    if (shape == 2)
        out += attributes(40000, "p");
    out += "/></METADATA><ROWDATA><ROW QUvModuleID=\"1\" MemberID=\"KP00001\" ActionNr=\"23\" DataName=\"1234\"";
    if (shape == 0 || shape == 1)
        out += attributes(shape == 0 ? 40000 : 200000, "a");
    for (int i = extraFields - 1; i >= 0; --i)
        out += " F" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
    out += "/></ROWDATA></DATAPACKET>\n";
    return out;
}

void BM_OpenWide(benchmark::State &state)
{
    static const char *const shapes[] = {"row 40000 attributes", "row 200000 attributes", "PARAMS 40000 attributes",
                                         "FIELD 40000 attributes", "20000 fields", "20000 fields, nothing declared"};
    QTemporaryDir dir;
    const QString file = dir.filePath(s("QUV.xml"));
    const std::string packet = widePacket(int(state.range(0)));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(packet.data(), qint64(packet.size()));
    f.close();
    double openTime = 0, parseTime = 0;
    for (auto _ : state) {
        parseTime += bareParse(file);
        const auto start = std::chrono::steady_clock::now();
        TClientDataSet t;
        if (state.range(0) != 5)
            declareKeypad(t);
        t.SetFileName(file);
        t.Open();
        benchmark::DoNotOptimize(t.FieldByName(s("DataName")).AsString());
        const double elapsed = seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(elapsed);
        openTime += elapsed;
        if (t.RecordCount() != 1)
            state.SkipWithError("the file did not open");
        t.SetFileName(QString());
    }
    state.SetLabel(shapes[state.range(0)]);
    state.counters["file_bytes"] = double(packet.size());
    state.counters["x_parse"] = openTime / parseTime;
}

} // namespace

BENCHMARK(BM_PugixmlParse)->Arg(kRows)->Arg(10 * kRows)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Arg(kRows)->Arg(10 * kRows)->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenUndeclared)->Arg(kRows)->Arg(10 * kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFullParse)->Arg(kRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenMemory)->Iterations(1);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateIndexed);
BENCHMARK(BM_FindKey);
BENCHMARK(BM_LocateScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasterMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenWide)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
