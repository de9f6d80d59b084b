/*
 * Builds the built-in definitions of the members table, the action-line tables, the read-out table
 * and the two bus-monitor tables, and loads a definition into a TClientDataSet. Each definition
 * pairs the stored columns with the presented fields, which present() makes by leaving out hidden
 * stored columns and adding the calculated ones. The action tables are described once in a spec
 * list, which feeds both ActionTableInfos and ActionTableDefinition through function-local statics
 * built on first use. ApplyDefinition sets the stored columns before it adds fields, indexes and
 * the active index.
 */
#include "data/TableDefinitions.h"

#include <map>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

using FT = FieldType;

FieldDef s(const char *name, int width)
{
    return {QString::fromLatin1(name), FT::String, width};
}
FieldDef i4(const char *name)
{
    return {QString::fromLatin1(name), FT::Integer, 0};
}
FieldDef b(const char *name)
{
    return {QString::fromLatin1(name), FT::Boolean, 0};
}

// Presents every stored column except those named in hidden, then the calculated fields.
std::vector<PresentedField> present(const std::vector<FieldDef> &stored, const QStringList &hidden,
                                    const std::vector<PresentedField> &calculated)
{
    std::vector<PresentedField> fields;
    for (const FieldDef &d : stored) {
        // Matching ignores case, so hiding "Afct" also hides a stored column named "AFct".
        if (!hidden.contains(d.name, Qt::CaseInsensitive))
            fields.push_back({d.name, d.type, d.size, false});
    }
    fields.insert(fields.end(), calculated.begin(), calculated.end());
    return fields;
}

PresentedField calc(const char *name, FieldType type, int size = 0)
{
    return {QString::fromLatin1(name), type, size, true};
}

TableDefinition makeMembers()
{
    std::vector<FieldDef> st = {s("MemberID", 20), i4("Selectable"), i4("Live"), s("Name", 100), i4("Group"),
                                i4("Address"), s("Version", 20), s("AdditionalInfo", 100), i4("MemberType"),
                                s("PowerInfo", 30), s("Picture", 30)};
    for (int i = 1; i <= 16; ++i)
        st.push_back({QStringLiteral("Param%1").arg(i), FT::Boolean, 0});
    for (const FieldDef &d : {s("AndText", 50), s("OrText", 50), s("CyclusText", 50), i4("ScreenAddress"),
                              i4("ScreenGroup"), b("On_Off"), s("ScreenID", 20), i4("Pins")})
        st.push_back(d);
    for (int i = 1; i <= 20; ++i)
        st.push_back({QStringLiteral("ModInfo%1").arg(i), FT::Integer, 0});

    TableDefinition def;
    def.name = QStringLiteral("cdsMembers");
    // ScreenAddress and ScreenGroup stay stored but are presented only as calculated fields, after
    // all other fields and together with ScreenName.
    def.fields = present(st, {u"ScreenAddress"_s, u"ScreenGroup"_s},
                         {calc("ScreenName", FT::String, 40), calc("ScreenGroup", FT::Integer),
                          calc("ScreenAddress", FT::Integer)});
    def.stored = std::move(st);
    def.indexes = {
        {u"cdsMembersIndexGA"_s, u"Group;Address"_s, {}},
        {u"cdsMembersIndexGADesc"_s, u"Group;Address"_s, IndexOption::Descending},
        {u"cdsMembersIndexMemberID"_s, u"MemberID"_s, {}},
        {u"cdsMembersIndexName"_s, u"Name"_s, {}},
        {u"cdsMembersIndexVersion"_s, u"Version"_s, {}},
    };
    def.activeIndex = QStringLiteral("cdsMembersIndexGA");
    return def;
}

// The stored layouts of the action-line tables.
enum class Layout { Common, Relay, Input, InputNoMemo, Clock, OldInput, OldDimmer };

struct ActionTableSpec
{
    ActionTableInfo info;
    // Chooses the column list that storedLayout returns.
    Layout layout;
    int aNameStored;    // width of the stored AName column (common layout)
    // Width of the stored DataName column, whatever the layout.
    int dataNameWidth;
    int aNameCalc;      // width of the calculated AName field
    std::vector<PresentedField> extraCalc;
    std::vector<IndexDef> indexes;
};

std::vector<FieldDef> storedLayout(const ActionTableSpec &t)
{
    // The module-ID column is text 20 wide or an integer, and every layout puts it first.
    const FieldDef moduleId{t.info.moduleIdField, t.info.moduleIdIsText ? FT::String : FT::Integer,
                            t.info.moduleIdIsText ? 20 : 0};
    switch (t.layout) {
    case Layout::Common:
        return {moduleId, s("MemberID", 20), s("ActionID", 20), i4("Function"), b("On_Off"), i4("ActionNr"),
                i4("Aad"), i4("Agr"), s("Afct", 20), s("AName", t.aNameStored), i4("DataAd"), i4("DataGr"),
                s("DataName", t.dataNameWidth)};
    case Layout::Relay:
        return {moduleId, s("MemberID", 20), s("ActionID", 20), i4("Function"), b("On_Off"), i4("ActionNr"),
                i4("DataAd"), i4("DataGr"), s("DataName", t.dataNameWidth)};
    case Layout::Input:
    case Layout::InputNoMemo: {
        std::vector<FieldDef> st = {moduleId, s("MemberID", 20), i4("Switch"), i4("Register"), i4("Function"),
                                    i4("Flank"), s("ActionID", 20), b("On_Off"), i4("DataAd"), i4("DataGr"),
                                    s("DataName", t.dataNameWidth), i4("ActionNr")};
        // InputNoMemo is the Input layout without the trailing ZaqMemo column.
        if (t.layout == Layout::Input)
            st.push_back({QStringLiteral("ZaqMemo"), FT::Memo, 0});
        return st;
    }
    case Layout::Clock:
        return {moduleId, s("MemberID", 20), i4("Switch"), i4("Register"), i4("Function"), i4("Flank"),
                s("ActionID", 20), b("On_Off"), i4("DataAd"), i4("DataGr"), s("DataName", t.dataNameWidth),
                i4("ActionNr"), i4("Min"), i4("Hrs"), i4("Dow"), i4("Day"), i4("Mon"), s("ActionInfo", 20),
                s("ADow", 20)};
    case Layout::OldInput:
        return {moduleId, s("MemberID", 20), i4("Switch"), i4("Register"), s("ActionID", 20), i4("In_Out"),
                i4("Function"), i4("Flank"), b("On_Off"), i4("DataAd"), i4("DataGr"), s("DataName", t.dataNameWidth),
                i4("ActionNr")};
    case Layout::OldDimmer:
        return {moduleId, s("MemberID", 20), s("ActionID", 20), i4("Function"), i4("Flank"), b("On_Off"),
                i4("DataAd"), i4("DataGr"), s("DataName", t.dataNameWidth), i4("ActionNr")};
    }
    // Reached only with a value outside the enum.
    return {};
}

IndexDef idx(const QString &name, const QString &fields = u"MemberID;ActionNr"_s, IndexOptions options = {})
{
    return {name, fields, options};
}

std::vector<ActionTableSpec> makeSpecs()
{
    // Wide enough for the longest flank name, "Indrukken en loslaten" (21): a narrower field would
    // show it cut. Calculated, so no file changes.
    const auto flankName = std::vector<PresentedField>{calc("AFlank", FT::String, 25)};
    // The same 25-wide field spelled Aflank, used by the two OldInput tables.
    const auto flank25 = std::vector<PresentedField>{calc("Aflank", FT::String, 25)};
    const auto actionNr = std::vector<PresentedField>{calc("AActionNr", FT::Integer)};
    // Common-layout tables present AName 40 wide, add no extra calculated fields, and have one
    // index on MemberID;ActionNr. The index is named table + "Index1" unless index is given;
    // cdsPUZ, for example, gets cdsPUZIndex.
    const auto common = [](const char *table, const char *stem, const char *moduleId, int aName = 40,
                           int dataName = 40, const char *index = nullptr) {
        const QString t = QString::fromLatin1(table);
        return ActionTableSpec{{t, QString::fromLatin1(stem), QString::fromLatin1(moduleId), true, false},
                               Layout::Common, aName, dataName, 40, {},
                               {idx(index ? QString::fromLatin1(index) : t + QLatin1String("Index1"))}};
    };
    // Each entry gives info, layout, the stored AName width, the DataName width, the calculated
    // AName width, extra calculated fields and indexes. cdsZAQ, for example, stores DataName 50
    // wide, presents AName 100 wide and adds AFlank.
    return {
        {{u"cdsQWT"_s, u"QWT"_s, u"QwtModuleID"_s, false, false}, Layout::Relay, 0, 50, 40, actionNr,
         {idx(u"cdsQWTIndexAction"_s)}},
        common("cdsQef2W", "QEF2W", "Qef2WModuleID", 40, 20),
        {{u"cdsZAQ"_s, u"ZAQ"_s, u"ZaqModuleID"_s, false, false}, Layout::Input, 0, 50, 100, flankName,
         {idx(u"cdsZAQIndex1"_s), idx(u"cdsZAQSwitchRegister"_s, u"MemberID;Switch;Register"_s)}},
        common("cdsVQH", "VQH", "VQHModuleID"),
        {{u"cdsZWY"_s, u"ZWY"_s, u"ZWYModuleID"_s, false, false}, Layout::InputNoMemo, 0, 50, 100, flankName,
         {idx(u"cdsZWYIndex1"_s), idx(u"cdsZWYSwitchRegister"_s, u"MemberID;Switch;Register"_s)}},
        common("cdsKJ3", "KJ3", "KJ3ModuleID"),
        common("cdsYEQ", "YEQ", "YEQModuleID"),
        common("cdsOZW", "OZW", "OZWModuleID"),
        common("cdsHUQ", "HUQ", "HUQModuleID", 20, 20),
        common("cdsPUZ", "PUZ", "PUZModuleID", 20, 20, "cdsPUZIndex"),
        {{u"cdsGYV"_s, u"GYV"_s, u"GYVModuleID"_s, false, true}, Layout::Clock, 0, 50, 40, {},
         {idx(u"cdsGYVModuleSwitchRegister"_s, u"MemberID;Switch;Register"_s)}},
        common("cdsWOX", "WOX", "WOXModuleID"),
        common("cdsJUV", "JUV", "JUVModuleID"),
        common("cdsJUQ", "JUQ", "JUQModuleID"),
        common("cdsDMX", "DMX", "DMXModuleID", 40, 20),
        common("cdsQUV", "QUV", "QUvModuleID"),
        {{u"cdsEzYav"_s, u"EzYav"_s, u"ZAQModuleID"_s, false, true}, Layout::OldInput, 0, 20, 40, flank25,
         {idx(u"cdsEzYavIndexSwitchRegister"_s, u"MemberID;Switch;Register"_s)}},
        {{u"cdsYavPeruz"_s, u"YavPeruz"_s, u"YavPeruzModuleID"_s, false, false}, Layout::Relay, 0, 50, 40, actionNr,
         {idx(u"cdsYavPeruzIndexAction"_s, u"MemberID;ActionNr"_s, IndexOption::Primary | IndexOption::Unique)}},
        {{u"cdsYavKH3"_s, u"YavKH3"_s, u"YAVKH3ModuleID"_s, false, false}, Layout::OldInput, 0, 20, 40, flank25,
         {idx(u"cdsYavKH3IndexSwitch"_s, u"MemberID;Switch;ActionNr"_s),
          idx(u"cdsYavKH3IndexActionNr"_s, u"MemberID;ActionNr;Switch"_s)}},
        {{u"cdsYavKuw"_s, u"YavKuw"_s, u"YAVKuwModuleID"_s, false, false}, Layout::OldDimmer, 0, 40, 40, {},
         {idx(u"cdsYavKuwIndex1"_s)}},
    };
}

const std::vector<ActionTableSpec> &actionTableSpecs()
{
    static const std::vector<ActionTableSpec> all = makeSpecs();
    return all;
}

TableDefinition makeActionTable(const ActionTableSpec &t)
{
    TableDefinition def;
    def.name = t.info.table;
    def.stored = storedLayout(t);
    // Every action table presents Aad, Agr, AName and Afct as calculated fields. Hiding the same
    // names keeps a Common table's stored versions of them from appearing twice.
    std::vector<PresentedField> calculated = {calc("Aad", FT::Integer), calc("Agr", FT::Integer),
                                              calc("AName", FT::String, t.aNameCalc), calc("Afct", FT::String, 20)};
    calculated.insert(calculated.end(), t.extraCalc.begin(), t.extraCalc.end());
    QStringList hidden = {u"Aad"_s, u"Agr"_s, u"AName"_s, u"Afct"_s};
    if (t.layout == Layout::OldDimmer)
        hidden << QStringLiteral("Flank"); // stored, but the table offers no Flank field
    def.fields = present(def.stored, hidden, calculated);
    def.indexes = t.indexes;
    // front() needs at least one index, and every spec in makeSpecs has one.
    def.activeIndex = t.indexes.front().name;
    return def;
}

TableDefinition makeReadOut()
{
    TableDefinition def;
    def.name = QStringLiteral("cdsReadOut");
    def.stored = {i4("LSB"), i4("MSB"), i4("LSB1"), i4("LSB2"), s("OK", 20), i4("Function")};
    // Function is stored but presented as a calculated field, after LSB to OK and with Group,
    // On_Off, Flank and AFct.
    def.fields = present(def.stored, {u"Function"_s},
                         {calc("Function", FT::Integer), calc("Group", FT::Integer), calc("On_Off", FT::Boolean),
                          calc("Flank", FT::Integer), calc("AFct", FT::String, 20)});
    return def;
}

std::vector<IndexDef> busMonitorIndexes()
{
    // Both indexes are on Nr; the first orders it descending.
    return {{u"cdsBusMonitorIndex-ID"_s, u"Nr"_s, IndexOption::Descending | IndexOption::CaseInsensitive},
            {u"cdsBusMonitorIndexID"_s, u"Nr"_s, IndexOption::CaseInsensitive}};
}

TableDefinition makeBusMonitor()
{
    TableDefinition def;
    def.name = QStringLiteral("cdsBusMonitor");
    def.stored = {{QStringLiteral("Nr"), FT::AutoInc, 0}, s("Date", 20), s("Time", 20), i4("Aad"), i4("Agr"),
                  s("AName", 50), s("AFct", 20), {QStringLiteral("ts"), FT::Time, 0}};
    // ts is stored but never presented.
    def.fields = present(def.stored, {u"ts"_s}, {});
    def.indexes = busMonitorIndexes();
    def.activeIndex = QStringLiteral("cdsBusMonitorIndexID");
    return def;
}

TableDefinition makeReadBusMonitor()
{
    TableDefinition def;
    def.name = QStringLiteral("cdsReadBusMonitor");
    // The definition declares a date and a time of day where the fields present text.
    def.stored = {{QStringLiteral("Nr"), FT::AutoInc, 0}, {QStringLiteral("Date"), FT::Date, 0},
                  {QStringLiteral("Time"), FT::Time, 0}, i4("Aad"), i4("Agr"), s("AName", 50), s("AFct", 20)};
    // The fields are listed by hand because Date and Time are presented as text while they are
    // stored as a date and a time.
    def.fields = {{QStringLiteral("Nr"), FT::AutoInc, 0, false}, {QStringLiteral("Date"), FT::String, 20, false},
                  {QStringLiteral("Time"), FT::String, 20, false}, {QStringLiteral("Aad"), FT::Integer, 0, false},
                  {QStringLiteral("Agr"), FT::Integer, 0, false}, {QStringLiteral("AName"), FT::String, 50, false},
                  {QStringLiteral("AFct"), FT::String, 20, false}};
    def.indexes = busMonitorIndexes();
    def.activeIndex = QStringLiteral("cdsBusMonitorIndexID");
    return def;
}

} // namespace

const TableDefinition &MembersDefinition()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const TableDefinition def = makeMembers();
    return def;
}

const TableDefinition &ReadOutDefinition()
{
    static const TableDefinition def = makeReadOut();
    return def;
}

const TableDefinition &BusMonitorDefinition()
{
    static const TableDefinition def = makeBusMonitor();
    return def;
}

const TableDefinition &ReadBusMonitorDefinition()
{
    static const TableDefinition def = makeReadBusMonitor();
    return def;
}

const std::vector<ActionTableInfo> &ActionTableInfos()
{
    // Keeps the order of makeSpecs.
    static const std::vector<ActionTableInfo> infos = [] {
        std::vector<ActionTableInfo> v;
        for (const ActionTableSpec &t : actionTableSpecs())
            v.push_back(t.info);
        return v;
    }();
    return infos;
}

const ActionTableInfo &ActionTableInfoOf(const QString &table)
{
    // Linear search with a case-sensitive comparison; an unknown name throws std::out_of_range.
    for (const ActionTableInfo &info : ActionTableInfos()) {
        if (info.table == table)
            return info;
    }
    throw std::out_of_range("no action table " + table.toStdString());
}

const TableDefinition &ActionTableDefinition(const QString &table)
{
    static const std::map<QString, TableDefinition> defs = [] {
        std::map<QString, TableDefinition> m;
        for (const ActionTableSpec &t : actionTableSpecs())
            m.emplace(t.info.table, makeActionTable(t));
        return m;
    }();
    // at() throws std::out_of_range for a name that has no spec.
    return defs.at(table);
}

void ApplyDefinition(TClientDataSet &dataSet, const TableDefinition &def)
{
    dataSet.SetName(def.name);
    // The stored columns are set before the presented fields are added to the data set.
    dataSet.SetFieldDefs(def.stored);
    for (const PresentedField &f : def.fields) {
        if (f.calculated)
            dataSet.AddCalcField(f.name, f.type, f.size);
        else
            dataSet.AddField(f.name, f.type, f.size);
    }
    for (const IndexDef &i : def.indexes)
        dataSet.AddIndexDef(i.name, i.fields, i.options);
    // Tables without an active index, such as cdsReadOut, leave the data set's index unset.
    if (!def.activeIndex.isEmpty())
        dataSet.SetIndexName(def.activeIndex);
}
