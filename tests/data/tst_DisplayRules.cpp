/*
 * Checks the display rules that fill the shown columns of several action tables. Each case appends
 * a row with an ActionID, function code, flank and data fields, posts it, and compares Aad, Agr,
 * AName, Afct, the flank text and AActionNr with what the case expects. DisplayRuleTest adds HALL
 * (Aad 17, Agr 2) and MOD to the member table before every test, and check expects the member
 * cursor to end on MOD. SceneDimmerTest checks that CreateQef2WAddMembers adds one member per
 * address of a fixed set of twelve in a group, skips addresses already taken there, and refuses
 * groups outside 0..15.
 */
#include <algorithm>
#include <climits>
#include <optional>

#include <gtest/gtest.h>

#include "data/uOpenDataSets.h"
#include "platform/Errors.h"
#include "DataModuleFixture.h"

namespace {

// Marks a flank left unset: check then leaves the Flank field null instead of writing a number,
// and failure messages show it as INT_MIN.
constexpr int kNull = INT_MIN;

// One row to append. A zero actionNr makes check pick a fresh number, and the Data fields matter
// only to ActionIDs that show the row's own data, such as DATAW.
struct Line
{
    const char *actionId;
    int function = 0;
    int flank = kNull;
    int actionNr = 0;
    int dataAd = 0;
    int dataGr = 0;
    const char *dataName = "";
};

// What a line shows; nullopt is a field that stays empty.
struct Shown
{
    std::optional<int> aad;
    std::optional<int> agr;
    const char *aname;
    const char *afct;
    const char *flank = "";
    std::optional<int> actionNr = std::nullopt;
};

struct Case
{
    Line line;
    Shown shown;
};

class DisplayRuleTest : public DataModuleFixture
{
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        TOpenDataSets::MembersOpen();
        addMember("HALL", 2, 17, "Hall");
        addMember("MOD", 1, 5, "Module");
    }

    // Appends and posts each case in turn, then reads the shown fields back from the posted row.
    // flankField names the table's flank column, spelled AFlank or Aflank depending on the table,
    // or is null where the table shows none. An inactive table stops the test at once.
    void check(TClientDataSet &table, const char *flankField, const std::vector<Case> &cases)
    {
        ASSERT_TRUE(table.Active()) << table.Name().toStdString();
        int nr = 0;
        for (const Case &c : cases) {
            const Line &l = c.line;
            table.Append();
            table.FieldByName("ActionID").SetAsString(QString::fromLatin1(l.actionId));
            table.FieldByName("Function").SetAsInteger(l.function);
            // Only a set flank is written; the rest stay null, which the input module shows like
            // flank 0.
            if (l.flank != kNull)
                table.FieldByName("Flank").SetAsInteger(l.flank);
            // Unset action numbers become 100, 101, … in case order, so no two rows share one.
            table.FieldByName("ActionNr").SetAsInteger(l.actionNr ? l.actionNr : 100 + nr++);
            table.FieldByName("DataAd").SetAsInteger(l.dataAd);
            table.FieldByName("DataGr").SetAsInteger(l.dataGr);
            table.FieldByName("DataName").SetAsString(QString::fromLatin1(l.dataName));
            table.Post();

            const std::string what = table.Name().toStdString() + " " + l.actionId + " fn " + std::to_string(l.function)
                + " flank " + std::to_string(l.flank);
            // A null field must match nullopt; the value is compared only when a number is
            // expected.
            const auto expectNumber = [&](const char *name, const std::optional<int> &value) {
                const TField &f = table.FieldByName(name);
                EXPECT_EQ(f.IsNull(), !value.has_value()) << what << " " << name;
                if (value) {
                    EXPECT_EQ(f.AsInteger(), *value) << what << " " << name;
                }
            };
            expectNumber("Aad", c.shown.aad);
            expectNumber("Agr", c.shown.agr);
            EXPECT_EQ(table.FieldByName("AName").AsString(), c.shown.aname) << what;
            EXPECT_EQ(table.FieldByName("Afct").AsString(), c.shown.afct) << what;
            if (flankField) {
                EXPECT_EQ(table.FieldByName(flankField).AsString(), c.shown.flank) << what;
            }
            // Only tables that have an AActionNr field compare it, so cases for other tables leave
            // actionNr unset.
            if (table.FindField("AActionNr"))
                expectNumber("AActionNr", c.shown.actionNr);
        }
        // Looking up members for the shown names must leave the member cursor on MOD, the last
        // member SetUp added.
        EXPECT_EQ(dm().cdsMembers.FieldByName("MemberID").AsString(), "MOD");
    }
};

TEST_F(DisplayRuleTest, InputModule)
{
    TOpenDataSets::ZAQOpen();
    // Here function 48 shows Set, 16 Reset and 32 Toggle, while 0 and 4096 show nothing. Flanks 11
    // and -1 show no text. Flank 5 turns a member into 0/0 Pulsteller, but PushPulse7 keeps its
    // own data. Unknown IDs, matched case-sensitively, give null numbers and Undefined Member.
    check(dm().cdsZAQ, "AFlank",
          {
              {{"HALL", 48, 1}, {17, 2, "Hall", "Set", "Indrukken"}},
              {{"HALL", 48}, {17, 2, "Hall", "Set", "Loslaten"}},  // an empty flank reads as 0
              {{"HALL", 48, 5}, {0, 0, "Pulsteller", "Set", "----"}},
              {{"HALL", 0, 10}, {17, 2, "Hall", "", "Invers volgen"}},
              {{"HALL", 16, 11}, {17, 2, "Hall", "Reset", ""}},
              {{"HALL", 16, -1}, {17, 2, "Hall", "Reset", ""}},
              {{"NOBODY", 16, 3}, {std::nullopt, std::nullopt, "Undefined Member", "Reset", "Kort drukken"}},
              {{"", 48, 5}, {std::nullopt, std::nullopt, "", "Set", ""}},
              {{"DATAW", 32, 3, 0, 7, 3, "Data"}, {7, 3, "Data", "Toggle", "Kort drukken"}},
              {{"MISCW", 32, 5, 0, 7, 3, "Data"}, {0, 0, "Pulsteller", "Toggle", "----"}},
              {{"PushPulse7", 48, 5, 0, 9, 4, "Puls"}, {9, 4, "Puls", "Set", "----"}},
              {{"PushPulse", 48, 1, 0, 9, 4, "Puls"}, {9, 4, "Puls", "Set", "Indrukken"}},
              {{"pushpulse7", 48, 1, 0, 9, 4, "Puls"}, {std::nullopt, std::nullopt, "Undefined Member", "Set", "Indrukken"}},
              {{"HALL", 4096, 1}, {17, 2, "Hall", "", "Indrukken"}},
          });
}

TEST_F(DisplayRuleTest, OldGenerationInputs)
{
    TOpenDataSets::EzYavOpen();
    // On a known member, flank 5 shows Pulsen and flank 9 shows Uitgang. An empty ID with flank 5
    // gets 0/0 Pulsteller and three dashes, not the four of the input module. Flank 12 shows
    // nothing.
    check(dm().cdsEzYav, "Aflank",
          {
              {{"HALL", 48, 5}, {17, 2, "Hall", "Set", "Pulsen"}},
              {{"HALL", 48, 9}, {17, 2, "Hall", "Set", "Uitgang"}},
              {{"", 48, 5}, {0, 0, "Pulsteller", "Set", "---"}},
              {{"", 48, 1}, {0, 0, "", "Set", ""}},
              {{"DATAW", 0, 1, 0, 3, 4, "D"}, {3, 4, "D", "", "Indrukken"}},
              {{"PushPulse1", 0, 1, 0, 3, 4, "D"}, {3, 4, "D", "", "Indrukken"}},
              {{"NOBODY", 0, 12}, {std::nullopt, std::nullopt, "Undefined Member", "", ""}},
          });
}

TEST_F(DisplayRuleTest, RelayPauseAndTimerLines)
{
    TOpenDataSets::QWTOpen();
    // Every expected AActionNr here is ActionNr minus 42: 50 gives 8, 42 gives 0 and 10 gives -32.
    // For PAUZE IDs the digit after PAUZE becomes Agr and the rest Aad, with 1 read as seconds and
    // 8 as minutes. A missing number reads as 0, and lowercase pauze130 is unknown.
    check(dm().cdsQWT, nullptr,
          {
              {{"PAUZE130", 0, kNull, 50}, {30, 1, "Internal Pauze: 30 sec", "", "", 8}},
              {{"PAUZE830", 0, kNull, 51}, {30, 8, "Internal Pauze: 30 min", "", "", 9}},
              {{"RELTIM120", 96, kNull, 52}, {120, 0, "Timer Value: 120", "Timer/Direct", "", 10}},
              {{"HALL", 48, kNull, 42}, {17, 2, "Hall", "Set", "", 0}},
              {{"", 48, kNull, 10}, {0, 0, "", "Set", "", -32}},
              {{"MISCW", 0, kNull, 53, 6, 1, "M"}, {6, 1, "M", "", "", 11}},
              {{"pauze130", 0, kNull, 54}, {std::nullopt, std::nullopt, "Undefined Member", "", "", 12}},
              {{"PAUZE", 0, kNull, 55}, {0, 0, "Internal Pauze: 0 min", "", "", 13}},
              {{"PAUZE1x", 0, kNull, 56}, {0, 1, "Internal Pauze: 0 sec", "", "", 14}},
          });
}

TEST_F(DisplayRuleTest, OldGenerationLogic)
{
    TOpenDataSets::YavPeruzOpen();
    // Here AActionNr is ActionNr minus 65, e.g. 70 gives 5. The PAUZE digit reads the other way
    // round from the relay table: 8 is seconds, while 1 and 2 are minutes. RELTIM IDs are unknown
    // in this table.
    check(dm().cdsYavPeruz, nullptr,
          {
              {{"PAUZE815", 0, kNull, 70}, {15, 8, "Internal Pauze: 15 sec", "", "", 5}},
              {{"PAUZE215", 0, kNull, 71}, {15, 2, "Internal Pauze: 15 min", "", "", 6}},
              {{"PAUZE115", 0, kNull, 72}, {15, 1, "Internal Pauze: 15 min", "", "", 7}},
              {{"RELTIM120", 0, kNull, 73}, {std::nullopt, std::nullopt, "Undefined Member", "", "", 8}},
              {{"", 0, kNull, 65}, {0, 0, "", "", "", 0}},
              {{"DATAW", 16, kNull, 74, 1, 2, "x"}, {1, 2, "x", "Reset", "", 9}},
          });
}

TEST_F(DisplayRuleTest, RealTimeClock)
{
    TOpenDataSets::GYVOpen();
    // The clock table has no flank column. Function 17 shows four stars, and both 16 and 18 show
    // Reset.
    check(dm().cdsGYV, nullptr,
          {
              {{"HALL", 17}, {17, 2, "Hall", "****"}},
              {{"HALL", 16}, {17, 2, "Hall", "Reset"}},
              {{"HALL", 18}, {17, 2, "Hall", "Reset"}},
              {{"", 0}, {0, 0, "", ""}},
              {{"DATAW", 17, kNull, 0, 4, 5, "d"}, {4, 5, "d", "****"}},
          });
}

TEST_F(DisplayRuleTest, TouchScreen)
{
    TOpenDataSets::ZWYOpen();
    // Flanks 4 and 5 are named here, 11 and -1 show nothing, and flank 0 reads Loslaten even on an
    // unknown ID. PushPulse1 is unknown here although the old-generation inputs take it.
    check(dm().cdsZWY, "AFlank",
          {
              {{"HALL", 48, 4}, {17, 2, "Hall", "Set", "Lang drukken"}},
              {{"HALL", 48, 11}, {17, 2, "Hall", "Set", ""}},
              {{"HALL", 48, -1}, {17, 2, "Hall", "Set", ""}},
              {{"HALL", 48, 5}, {17, 2, "Hall", "Set", "Pulsen"}},
              {{"", 48, 4}, {0, 0, "", "Set", ""}},
              {{"DATAW", 0, 0, 0, 8, 9, "t"}, {8, 9, "t", "", "Loslaten"}},
              {{"PushPulse1", 0, 0}, {std::nullopt, std::nullopt, "Undefined Member", "", "Loslaten"}},
          });
}

// The catalogue's names, written from its own tables: a slip in one entry shows on every line and
// every bus-monitor row with that code.
TEST_F(DisplayRuleTest, EveryFunctionAndFlankName)
{
    const char *const functions[] = {"Null",   "Reset",   "Toggle", "Set",    "Misc",     "Status",
                                     "Timer/Direct", "Value", "Dimmer", "Readout", "Teller", "System",
                                     "Settings", "Select", "Data",   "Program"};
    const char *const flanks[] = {"Loslaten",          "Indrukken", "Indrukken en loslaten", "Kort drukken",
                                  "Lang drukken",      "Pulsen",    "Reactie pulsen",        "Reactie bij Set",
                                  "Reactie bij Reset", "Uitgang",   "Invers volgen"};
    // The bus monitor reads the function list itself.
    ASSERT_EQ(dmCStuff->FunctionList.count(), 16);
    // Sixteen function names and eleven flank names, matching the arrays above entry for entry.
    ASSERT_EQ(dmCStuff->FlankList.count(), 11);
    for (int code = 0; code < 16; ++code)
        EXPECT_EQ(dmCStuff->FunctionList[code], functions[code]) << code;

    // The display rules: the function code is the high nibble, the low one takes no part.
    std::vector<Case> lines;
    // Each code gets low nibble 15, e.g. code 3 becomes 63 and must still show Set. The flank
    // stays unset and so shows Loslaten.
    for (int code = 0; code < 16; ++code)
        lines.push_back({{"HALL", code * 16 + 15}, {17, 2, "Hall", functions[code], "Loslaten"}});
    // Flanks 0 to 10 on function 48 must show each name in turn.
    for (int flank = 0; flank <= 10; ++flank)
        lines.push_back({{"HALL", 48, flank}, {17, 2, "Hall", "Set", flanks[flank]}});
    TOpenDataSets::ZWYOpen();
    check(dm().cdsZWY, "AFlank", lines);

    // The read-out decode names every code but 0.
    TOpenDataSets::ReadOutOpen();
    TClientDataSet &ro = dm().cdsReadOut;
    // MSB carries the code in its high nibble, 0 to 240. Code 0 shows a dash here rather than
    // Null.
    for (int code = 0; code < 16; ++code) {
        ro.Append();
        ro.FieldByName("MSB").SetAsInteger(code * 16);
        ro.Post();
        EXPECT_EQ(ro.FieldByName("AFct").AsString(), code == 0 ? "-" : functions[code]) << code;
    }
}

TEST_F(DisplayRuleTest, OtherTablesKeepTheSharedRule)
{
    TOpenDataSets::QUVOpen();
    // Function 48 still shows Set on an empty ID, and PAUZE IDs are unknown in this table.
    check(dm().cdsQUV, nullptr, {{{"", 48}, {0, 0, "", "Set"}}, {{"PAUZE130", 0}, {std::nullopt, std::nullopt, "Undefined Member", ""}}});
}

class SceneDimmerTest : public DataModuleFixture
{
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        TOpenDataSets::MembersOpen();
    }

    // Reads every member ID through a cloned cursor. The list then includes members the table's
    // filter hides, and the member table's own position is untouched.
    QStringList memberIds()
    {
        QStringList ids;
        TClientDataSet all;
        all.CloneCursor(dm().cdsMembers, true);
        for (all.First(); !all.Eof(); all.Next())
            ids << all.FieldByName("MemberID").AsString();
        return ids;
    }

    // Lists, in order, the twelve IDs the scene dimmer adds to a group, leaving out addresses in
    // skip. With prefix 3000, address 219 gives 3000219QJox.
    static QStringList expectedIds(const QString &prefix, std::initializer_list<int> skip = {})
    {
        QStringList ids;
        for (int a : {219, 220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 254}) {
            if (std::find(skip.begin(), skip.end(), a) == skip.end())
                ids << prefix + QString::number(a) + "QJox";
        }
        return ids;
    }
};

TEST_F(SceneDimmerTest, OneMemberPerFreeAddress)
{
    // OTHER holds address 220 in group 3, so group 3 skips it. ELSEWHERE's 221 lies in group 4, so
    // group 3 still gets 221: eleven new members.
    addMember("OTHER", 3, 220, "Some module");
    addMember("ELSEWHERE", 4, 221, "Other group");
    dm().CreateQef2WAddMembers(3);
    EXPECT_EQ(memberIds(), QStringList({"OTHER", "ELSEWHERE"}) + expectedIds("3000", {220}));

    TClientDataSet &m = dm().cdsMembers;
    EXPECT_EQ(m.FieldByName("MemberID").AsString(), "3000254QJox");  // stands on the last one added
    EXPECT_EQ(m.FieldByName("Name").AsString(), "Groepssturing Dim");
    // The first address gets the reset name, group 3, address 219 and version QJox.
    ASSERT_TRUE(m.Locate("MemberID", "3000219QJox"));
    EXPECT_EQ(m.FieldByName("Group").AsInteger(), 3);
    EXPECT_EQ(m.FieldByName("Address").AsInteger(), 219);
    EXPECT_EQ(m.FieldByName("Version").AsString(), "QJox");
    EXPECT_EQ(m.FieldByName("Name").AsString(), "GroepsReset Dim");

    // A second call finds all its addresses taken and adds nothing: 2 + 11 = 13 members.
    dm().CreateQef2WAddMembers(3);
    EXPECT_EQ(memberIds().size(), 13);
    EXPECT_EQ(m.FieldByName("MemberID").AsString(), "3000219QJox");  // nothing added: it stays

    // Group 0 adds its twelve after those 13, with prefix 0.
    dm().CreateQef2WAddMembers(0);
    EXPECT_EQ(memberIds().mid(13), expectedIds("0"));
}

// The module list keeps its filter on the member table for the whole run: members made here must
// not slip into the list, and members the filter hides still take their address.
TEST_F(SceneDimmerTest, UnderTheModuleListsFilter)
{
    // KEYPAD and RELAY hold 221 and 222 in group 3. RELAY's version fails the filter, yet its
    // address is still skipped.
    addMember("KEYPAD", 3, 221, "Voordeur", "QUV_45", 6);
    addMember("RELAY", 3, 222, "Relais", "QWT_5");
    addMember("CODES", 1, 5, "Poort", "yez_41");
    TClientDataSet &m = dm().cdsMembers;
    const QString filter = "(Version = 'QUV*') or(Version = 'YEZ*')";
    m.SetFilter(filter);
    m.SetFiltered(true);

    dm().CreateQef2WAddMembers(3);

    // Only CODES and KEYPAD pass the filter; CODES passes despite its lowercase version, and no
    // new QJox member passes.
    QStringList listed;
    for (m.First(); !m.Eof(); m.Next())
        listed << m.FieldByName("MemberID").AsString();
    EXPECT_EQ(listed, QStringList({"CODES", "KEYPAD"}));
    EXPECT_EQ(memberIds(), QStringList({"KEYPAD", "RELAY", "CODES"}) + expectedIds("3000", {221, 222}));
    EXPECT_TRUE(m.Filtered());
    EXPECT_EQ(m.Filter(), filter);
}

TEST_F(SceneDimmerTest, GroupOutsideTheBusIsRefusedWithoutAPendingRow)
{
    addMember("OTHER", 3, 220);
    // Both 16 and -1 must throw before any row is started, so the table stays in Browse and holds
    // only OTHER.
    for (int group : {16, -1}) {
        try {
            dm().CreateQef2WAddMembers(group);
            ADD_FAILURE() << group;
        } catch (const GeneralError &e) {
            EXPECT_EQ(e.message(), "Group not in 0..15");
        }
        EXPECT_EQ(dm().cdsMembers.State(), DataSetState::Browse);
        EXPECT_EQ(memberIds(), QStringList({"OTHER"}));
    }
}

} // namespace
