/*
 * Builds the touch-screen and related table definitions once and returns them by name. The helpers
 * s, i4 and b make stored columns, and calc makes calculated fields. table() joins a stored list
 * and a calculated list into a TableDefinition: it presents each stored column that no calculated
 * field of the same name shadows, then the calculated fields. Tables that share a layout (buttons,
 * actions, wake-on-LAN actions) use shared column lists. makeAll gathers the tables into a map
 * keyed by name, held in a function-local static that ScreenTableDefinition searches.
 */
#include "data/ScreenTableDefinitions.h"

#include <map>
#include <stdexcept>

namespace {

using FT = FieldType;

FieldDef s(const QString &name, int width)
{
    return {name, FT::String, width};
}
FieldDef i4(const QString &name)
{
    return {name, FT::Integer, 0};
}
FieldDef b(const QString &name)
{
    return {name, FT::Boolean, 0};
}
// The column names of the tables below are plain ASCII.
FieldDef s(const char *name, int width)
{
    return s(QString::fromLatin1(name), width);
}
FieldDef i4(const char *name)
{
    return i4(QString::fromLatin1(name));
}
FieldDef b(const char *name)
{
    return b(QString::fromLatin1(name));
}
// The longest flank name, "Indrukken en loslaten", has 21 characters; a flank field of 20 would
// show it cut. Calculated fields, so no file changes.
constexpr int kFlankNameWidth = 25;

PresentedField calc(const char *name, FieldType type, int size = 0)
{
    // calculated = true makes ApplyDefinition add the field with AddCalcField instead of AddField.
    return {QString::fromLatin1(name), type, size, true};
}

// Presents every stored column except those a calculated field of the same name shadows.
TableDefinition table(const char *name, std::vector<FieldDef> stored, std::vector<PresentedField> calculated = {},
                      std::vector<IndexDef> indexes = {}, const char *activeIndex = nullptr)
{
    TableDefinition def;
    def.name = QString::fromLatin1(name);
    for (const FieldDef &d : stored) {
        // Names are compared without regard to case. In cdsMTAddMembers, for example, the stored
        // ScreenAddress and ScreenGroup are shadowed, so each appears once, among the calculated
        // fields at the end.
        bool shadowed = false;
        for (const PresentedField &c : calculated)
            shadowed = shadowed || c.name.compare(d.name, Qt::CaseInsensitive) == 0;
        if (!shadowed)
            def.fields.push_back({d.name, d.type, d.size, false});
    }
    def.fields.insert(def.fields.end(), calculated.begin(), calculated.end());
    // stored keeps every column, shadowed ones included, so the file layout still lists all of
    // them.
    def.stored = std::move(stored);
    def.indexes = std::move(indexes);
    // Without an active index, activeIndex stays empty and ApplyDefinition selects no index.
    if (activeIndex)
        def.activeIndex = QString::fromLatin1(activeIndex);
    return def;
}

IndexDef idx(const char *name, const char *fields, IndexOptions options = {})
{
    return {QString::fromLatin1(name), QString::fromLatin1(fields), options};
}

std::vector<FieldDef> buttonColumns()
{
    // The nineteen stored button columns, shared by the main, speed, comm and temporary button
    // tables.
    return {s("Name", 20),      s("Screen", 20),  s("Caption", 50),   s("ActionCapt", 50), s("ButCap", 50),
            b("Active"),        s("ActionID", 20), i4("Indexer"),     s("StartIt", 100),   s("BtnName", 50),
            i4("Group"),        i4("Address"),    i4("Dim"),         i4("Left"),          i4("Top"),
            i4("Width"),        i4("Height"),     s("GlyphOn", 100), s("GlyphOff", 100)};
}

// ActionCapt and Active are stored too, but a read always gives the member's values.
std::vector<PresentedField> buttonCalc()
{
    return {calc("ActionCapt", FT::String, 50), calc("Active", FT::Boolean), calc("IndAd", FT::Integer),
            calc("IndGr", FT::Integer)};
}

TableDefinition button(const char *name, const char *index, const char *fields)
{
    // Each button table has a single index, which is also the active one.
    return table(name, buttonColumns(), buttonCalc(), {idx(index, fields)}, index);
}

std::vector<FieldDef> actionColumns()
{
    return {s("Name", 20),   s("Button", 20),   s("Screen", 20), i4("Register"), s("ActionID", 20),
            i4("Function"),  i4("Flank"),       b("On_Off"),     i4("DataAd"),   i4("DataGr"),
            s("DataName", 20), i4("lsb"),       i4("msb")};
}

// Calculated action fields. AFlank is 40 wide by default; cdsReact passes kFlankNameWidth.
std::vector<PresentedField> actionCalc(int flankWidth = 40)
{
    return {calc("Aad", FT::Integer), calc("Agr", FT::Integer), calc("AFct", FT::String, 20),
            calc("AName", FT::String, 50), calc("AFlank", FT::String, flankWidth)};
}

TableDefinition action(const char *name, const char *index)
{
    // Action tables index on Button;Register, and that index is also the active one.
    return table(name, actionColumns(), actionCalc(), {idx(index, "Button;Register")}, index);
}

TableDefinition addMembers()
{
    std::vector<FieldDef> st = {s("MemberID", 20), s("Name", 100), i4("Group"), i4("Address")};
    // ModInfo1 to ModInfo20 follow Address directly and come before Pins.
    for (int i = 1; i <= 20; ++i)
        st.push_back(i4(QStringLiteral("ModInfo%1").arg(i)));
    for (const FieldDef &d : {i4("Pins"), s("Version", 20), s("AdditionalInfo", 100), i4("MemberType"),
                              s("PowerInfo", 30), s("Picture", 30)})
        st.push_back(d);
    for (int i = 1; i <= 16; ++i)
        st.push_back(b(QStringLiteral("Param%1").arg(i)));
    for (const FieldDef &d : {s("AndText", 50), s("OrText", 50), s("CyclusText", 50), i4("ScreenAddress"),
                              i4("ScreenGroup"), b("On_Off"), s("ScreenID", 20)})
        st.push_back(d);
    return table("cdsMTAddMembers", std::move(st),
                 {calc("ScreenAddress", FT::Integer), calc("ScreenGroup", FT::Integer),
                  calc("ScreenName", FT::String, 20)},
                 {idx("cdsMembersIndexGA", "Group;Address"),
                  idx("cdsMembersIndexGADesc", "Group;Address", IndexOption::Descending),
                  idx("cdsMembersIndexMemberID", "MemberID")},
                 "cdsMembersIndexGA");
}

TableDefinition favorites()
{
    std::vector<FieldDef> st = {s("Mac", 40)};
    for (int n = 1; n <= 8; ++n) {
        // numbered("Title") for n = 3 gives "Title3". Eight groups of six columns follow Mac, so
        // the table stores 49 columns.
        const auto numbered = [n](const char *stem) { return QString::fromLatin1(stem) + QString::number(n); };
        for (const FieldDef &d : {s(numbered("Title"), 100), s(numbered("Var"), 4000), i4(numbered("Counter")),
                                  s(numbered("Parent"), 4000), s(numbered("URL"), 400), i4(numbered("Vol"))})
            st.push_back(d);
    }
    // No declared fields: the table presents whatever its file holds.
    TableDefinition def;
    // fields stays empty and only stored gets set, so no field is presented from the definition.
    def.name = QStringLiteral("cdsNuvoFavorites");
    def.stored = std::move(st);
    def.indexes = {idx("cdsFavoritesIndex1", "Mac", IndexOption::CaseInsensitive)};
    def.activeIndex = QStringLiteral("cdsFavoritesIndex1");
    return def;
}

TableDefinition wolAct(const char *name, const char *activeIndex)
{
    // cdsWOLAct and cdsWOLActIncoming both get the index cdsWOLActIndex1, and makeAll passes no
    // active index for either.
    return table(name,
                 {s("ActionID", 20), i4("Function"), i4("Flank"), b("On_Off"), i4("DataAd"), i4("DataGr"),
                  s("DataName", 50), s("MAC", 17), s("Description", 100)},
                 {calc("Aad", FT::Integer), calc("Agr", FT::Integer), calc("AName", FT::String, 50),
                  calc("AFct", FT::String, 20), calc("AFlank", FT::String, kFlankNameWidth)},
                 {idx("cdsWOLActIndex1", "ActionID")}, activeIndex);
}

std::map<QString, TableDefinition> makeAll()
{
    // Nineteen tables. cdsTempBut and cdsTempAct reuse the main tables' index names. cdsMTReact
    // and cdsReact declare an index but no active one, and cdsMTSettings declares neither. In
    // cdsNuvoPlayers, the calculated Address, Group and Name shadow the stored ones. In cdsEXTMSG,
    // actionCalc shadows the stored Aad, Agr, AFct, AName and AFlank.
    std::vector<TableDefinition> all = {
        table("cdsMTNav",
              {s("Name", 20), s("Screen", 20), s("Caption", 40), i4("Top"), i4("Left"), i4("Width"), i4("Height"),
               b("Button"), s("Image", 150), i4("Indexer")},
              {}, {idx("cdsMTNavIndexer", "Indexer")}, "cdsMTNavIndexer"),
        button("cdsMTBut", "cdsMTButIndex1", "Screen;Indexer"),
        action("cdsMTAct", "cdsMTActIndex1"),
        table("cdsMTReact",
              {s("ActionID", 20), i4("Function"), i4("Flank"), b("On_Off"), i4("DataAd"), i4("DataGr"),
               s("DataName", 20), s("PCFunct", 20), s("StartIt1", 100), s("StartIt2", 100), s("StartIt3", 100),
               s("StartIt4", 100)},
              actionCalc(), {idx("cdsMTReactIndex1", "ActionID")}),
        table("cdsMTSettings",
              {s("ProjectName", 200), s("Comfort1", 20), s("Comfort2", 20), s("Comfort3", 20), s("Comfort4", 20)}),
        addMembers(),
        button("cdsMTSpeedBut", "cdsMTSpeedButIndex1", "Indexer"),
        action("cdsMTSpeedAct", "cdsMTSpeedActIndex1"),
        button("cdsMTCommBut", "cdsMTCommButIndex1", "Indexer"),
        action("cdsMTCommAct", "cdsMTCommActIndex1"),
        button("cdsTempBut", "cdsMTButIndex1", "Screen;Indexer"),
        action("cdsTempAct", "cdsMTActIndex1"),
        TableDefinition{QStringLiteral("cdsMTStatus"), {}, {}, {}, {}},

        table("cdsNuvoPlayers",
              {s("Mac", 30), s("IP", 30), s("NuvoName", 100), i4("Address"), i4("Group"), s("Name", 200),
               s("MemberID", 20)},
              {calc("Address", FT::Integer), calc("Group", FT::Integer), calc("Name", FT::String, 200)},
              {idx("cdsNuvoPlayersIndex1", "Name", IndexOption::CaseInsensitive)}, "cdsNuvoPlayersIndex1"),
        favorites(),
        wolAct("cdsWOLAct", nullptr),
        // A second cursor over the same rows; it orders nothing of its own.
        wolAct("cdsWOLActIncoming", nullptr),
        table("cdsReact",
              {s("ActionID", 20), i4("Function"), i4("Flank"), b("On_Off"), i4("DataAd"), i4("DataGr"),
               s("DataName", 50), s("Email", 200), s("TextMessage", 200), s("NetMessage", 200)},
              actionCalc(kFlankNameWidth), {idx("cdsWOLActIndex1", "ActionID")}),
        table("cdsEXTMSG",
              {s("SelectionID", 20), s("ActionID", 20),   i4("Function"),   i4("Flank"),        b("On_Off"),
               i4("Aad"),        i4("Agr"),          s("AFct", 20),    s("AName", 50),      s("AFlank", 40),
               i4("DataAd"),     i4("DataGr"),       s("DataName", 20), s("TheString", 200), s("MAccount", 50),
               s("MHost", 30),   s("MUserName", 50), s("MPassword", 40), s("MRecipients", 200), s("MSubject", 50),
               s("MBody", 200),  s("InOut", 20),     i4("Register"),   i4("Indexer")},
              actionCalc(), {idx("cdsEXTMSGIndex1", "SelectionID;Register")}, "cdsEXTMSGIndex1"),
    };
    std::map<QString, TableDefinition> m;
    // emplace keeps the first definition under a name; every name in the list is different, so all
    // nineteen are kept.
    for (TableDefinition &d : all)
        m.emplace(d.name, std::move(d));
    return m;
}

const std::map<QString, TableDefinition> &allDefinitions()
{
    // Built on the first call. C++ runs a local static's initialisation once, even with callers on
    // several threads.
    static const std::map<QString, TableDefinition> defs = makeAll();
    return defs;
}

} // namespace

const TableDefinition &ScreenTableDefinition(const QString &table)
{
    const auto &defs = allDefinitions();
    const auto it = defs.find(table);
    // Lookup is case-sensitive, so "cdsmtbut" is not found and throws.
    if (it == defs.end())
        throw std::out_of_range("no screen table " + table.toStdString());
    return it->second;
}
