// Opening a project of 2,000 members and 100,000 keypad lines through the table files, against a
// bare XML parse of the same two files.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "data/TableDefinitions.h"
#include "data/uOpenDataSets.h"

namespace {

constexpr int kMembers = 2000;
constexpr int kKeypads = 100;
constexpr int kLinesPerKeypad = 1000;

QByteArray fieldElement(const FieldDef &d)
{
    const QByteArray name = d.name.toUtf8();
    switch (d.type) {
    case FieldType::String:
        return "<FIELD attrname=\"" + name + "\" fieldtype=\"string\" WIDTH=\"" + QByteArray::number(d.size) + "\"/>";
    case FieldType::Boolean:
        return "<FIELD attrname=\"" + name + "\" fieldtype=\"boolean\"/>";
    default:
        return "<FIELD attrname=\"" + name + "\" fieldtype=\"i4\"/>";
    }
}

QByteArray packet(const std::vector<FieldDef> &defs, const QByteArray &rows)
{
    QByteArray out = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    for (const FieldDef &d : defs)
        out += fieldElement(d);
    return out + "</FIELDS><PARAMS/></METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>\n";
}

QByteArray memberId(int i)
{
    return "M" + QByteArray::number(i).rightJustified(5, '0');
}

struct Project
{
    Project()
    {
        const QString proj = dir.path() + "/Proj/";
        QDir().mkpath(proj);
        QByteArray members;
        for (int i = 0; i < kMembers; ++i) {
            const bool keypad = i < kKeypads;
            members += "<ROW MemberID=\"" + memberId(i) + "\" Selectable=\"1\" Live=\"0\" Name=\"Module "
                + QByteArray::number(i) + "\" Group=\"" + QByteArray::number(i / 256 % 16) + "\" Address=\""
                + QByteArray::number(i % 256) + "\" Version=\"" + (keypad ? "QUV_45" : "QWT_5") + "\" MemberType=\""
                + (keypad ? "6" : "1") + "\" Param1=\"TRUE\" Pins=\"4\"/>";
        }
        QByteArray lines;
        lines.reserve(kKeypads * kLinesPerKeypad * 160);
        for (int k = 0; k < kKeypads; ++k) {
            for (int n = 0; n < kLinesPerKeypad; ++n) {
                const int actionNr = 23 + n;
                lines += "<ROW QUvModuleID=\"" + QByteArray::number(k + actionNr) + "\" MemberID=\"" + memberId(k)
                    + "\" ActionID=\"DATAW\" Function=\"0\" On_Off=\"FALSE\" ActionNr=\"" + QByteArray::number(actionNr)
                    + "\" DataAd=\"0\" DataGr=\"0\" DataName=\"" + (n % 2 ? "Slot " + QByteArray::number(n) : "1234")
                    + "\"/>";
            }
        }
        membersFile = proj + "Members.xml";
        quvFile = proj + "QUV.xml";
        write(membersFile, packet(MembersDefinition().stored, members));
        write(quvFile, packet(ActionTableDefinition("cdsQUV").stored, lines));

        locations.AppName = "DVAccessCTRL";
        locations.TheDataFolder = dir.path() + "/Domivo/";
        locations.TheLogFolder = dir.path() + "/DMDV/";
        dmTheLocations = &locations;
        dmCStuff = &stuff;
        DataModuleDVS = &dataModule;
        dataModule.ProjDir = proj;
    }
    ~Project()
    {
        DataModuleDVS = nullptr;
        dmCStuff = nullptr;
        dmTheLocations = nullptr;
    }
    static void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(name);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }

    QTemporaryDir dir;
    QString membersFile, quvFile;
    TdmTheLocations locations;
    TdmCStuff stuff;
    TDataModuleDVS dataModule;
};

Project &project()
{
    static Project p;
    return p;
}

void BM_OpenProjectTables(benchmark::State &state)
{
    Project &p = project();
    for (auto _ : state) {
        TOpenDataSets::MembersOpen();
        TOpenDataSets::QUVOpen();
        if (p.dataModule.cdsQUV.FileName().isEmpty() || !p.dataModule.cdsMembers.Active())
            state.SkipWithError("the project did not open");
        state.PauseTiming();
        TOpenDataSets::QUVClose();
        TOpenDataSets::MembersClose();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenProjectTables)->Unit(benchmark::kMillisecond);

void BM_BareXmlParse(benchmark::State &state)
{
    Project &p = project();
    const QByteArray members = QFile::encodeName(p.membersFile);
    const QByteArray quv = QFile::encodeName(p.quvFile);
    for (auto _ : state) {
        pugi::xml_document a;
        pugi::xml_document b;
        benchmark::DoNotOptimize(a.load_file(members.constData()));
        benchmark::DoNotOptimize(b.load_file(quv.constData()));
    }
}
BENCHMARK(BM_BareXmlParse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
