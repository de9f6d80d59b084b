/*
 * Tests the data module's member table through DataModuleFixture, with the member data set opened
 * in SetUp. It covers the range checks on post and their order, the five indexes and the row order
 * each gives, and the column layouts of the extra member cursors and of the member file. It also
 * covers the screen lookup fields, version-number parsing, and the completeness check of a
 * selected table with its log line and LED callbacks.
 */
#include <QFile>

#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "platform/Errors.h"
#include "ColumnList.h"
#include "DataModuleFixture.h"

namespace {

class DataModuleTest : public DataModuleFixture
{
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        TOpenDataSets::MembersOpen();
        ASSERT_TRUE(dm().cdsMembers.Active());
    }
};

TEST_F(DataModuleTest, MemberPostChecksGroupBeforeAddress)
{
    const struct
    {
        int group;
        int address;
        const char *error; // nullptr: accepted
    } cases[] = {
        {0, 0, nullptr},   {15, 255, nullptr},           {16, 0, "Group not in 0..15"},
        {15, 256, "Address not in 0..255"},               {-1, -1, "Group not in 0..15"},
        {3, -1, "Address not in 0..255"},                 {99, 999, "Group not in 0..15"},
    };
    // Group is checked before address, so a row wrong in both (-1/-1, 99/999) reports only the
    // group message. The valid bounds are 0..15 and 0..255, inclusive.
    TClientDataSet &m = dm().cdsMembers;
    for (const auto &c : cases) {
        m.Append();
        m.FieldByName("MemberID").SetAsString("M");
        m.FieldByName("Group").SetAsInteger(c.group);
        m.FieldByName("Address").SetAsInteger(c.address);
        // A null error means Post must succeed, and the accepted row stays in the table.
        if (!c.error) {
            EXPECT_NO_THROW(m.Post()) << c.group << "/" << c.address;
            continue;
        }
        try {
            m.Post();
            // Reached only when Post returned without throwing.
            ADD_FAILURE() << "accepted " << c.group << "/" << c.address;
        } catch (const GeneralError &e) {
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(m.State(), DataSetState::Insert); // refused rows stay pending with their values
            EXPECT_EQ(m.FieldByName("Group").AsInteger(), c.group);
            // Cancel drops the refused row so the next Append starts clean.
            m.Cancel();
        }
    }
    // Empty group and address read as 0 and pass.
    m.Append();
    m.FieldByName("MemberID").SetAsString("N");
    EXPECT_NO_THROW(m.Post());
}

TEST_F(DataModuleTest, MemberIndexesAndTheirOrders)
{
    // The members are added in an order that matches none of the indexes, so each listed order
    // proves that its index sorts.
    addMember("C", 1, 5, "Alfa", "QWT_1");
    addMember("A", 0, 9, "Charlie", "QUV_45");
    addMember("B", 1, 2, "Bravo", "DMX_210");
    const struct
    {
        const char *name;
        const char *fields;
        IndexOptions options;
        const char *order; // member ids in the index's order
    } indexes[] = {
        {"cdsMembersIndexGA", "Group;Address", {}, "A,B,C"},
        {"cdsMembersIndexGADesc", "Group;Address", IndexOption::Descending, "C,B,A"},
        {"cdsMembersIndexMemberID", "MemberID", {}, "A,B,C"},
        {"cdsMembersIndexName", "Name", {}, "C,B,A"},
        {"cdsMembersIndexVersion", "Version", {}, "B,A,C"},
    };
    TClientDataSet &m = dm().cdsMembers;
    // The loop compares the definitions by position, so exactly these five must be present, in
    // this order.
    ASSERT_EQ(m.IndexDefs().size(), std::size(indexes));
    EXPECT_EQ(m.IndexName(), "cdsMembersIndexGA"); // the order a member file opens in
    for (size_t i = 0; i < std::size(indexes); ++i) {
        const IndexDef &def = m.IndexDefs()[i];
        EXPECT_EQ(def.name, indexes[i].name);
        EXPECT_EQ(def.fields, indexes[i].fields) << indexes[i].name;
        EXPECT_EQ(def.options, indexes[i].options) << indexes[i].name;
        // Switching the index re-sorts the table; for example, Version compares as text, so
        // 'DMX_210' < 'QUV_45' < 'QWT_1' gives B,A,C.
        m.SetIndexName(indexes[i].name);
        QStringList order;
        for (m.First(); !m.Eof(); m.Next())
            order << m.FieldByName("MemberID").AsString();
        EXPECT_EQ(order.join(','), indexes[i].order) << indexes[i].name;
    }
}

TEST_F(DataModuleTest, TheExtraMemberCursorsPresentTheirOwnFields)
{
    const struct
    {
        TClientDataSet *cursor;
        const char *columns;
    } cases[] = {
        {&dm().cdsGetMemberData, "MemberID:s20 Group:i2 Address:i4 Name:s100 On_Off:b Version:s20"},
        {&dm().cdsIncoming, "MemberID:s20 Live:i4 Group:i2 Address:i4 Name:s100 On_Off:b"},
        {&dm().cdsMTLookup1, "MemberID:s20 Group:i4 Address:i4 Name:s100 On_Off:b"},
        // Every stored member column, in the member file's order.
        {&dm().cdsInsertData,
         "MemberID:s20 Selectable:i4 Live:i4 Name:s100 Group:i4 Address:i4 Version:s20 AdditionalInfo:s100 "
         "MemberType:i4 PowerInfo:s30 Picture:s30 Param1-16:b AndText:s50 OrText:s50 CyclusText:s50 "
         "ScreenAddress:i4 ScreenGroup:i4 On_Off:b ScreenID:s20 Pins:i4 ModInfo1-20:i4"},
    };
    // Group and Address have different widths across the cursors, so each cursor is compared with
    // its own column spec rather than a shared one.
    for (const auto &c : cases) {
        ASSERT_TRUE(c.cursor->Active()) << c.cursor->Name().toStdString();
        EXPECT_EQ(CursorColumns(*c.cursor), ExpectedColumns(c.columns)) << c.cursor->Name().toStdString();
    }
    // The member file that the cursors read holds the same columns.
    EXPECT_EQ(FileColumns(dvtest::readFile(projectDir() + "Members.xml")), ExpectedColumns(cases[3].columns));
}

TEST_F(DataModuleTest, ScreenFieldsLookUpTheScreenMemberWithoutMovingTheMemberTable)
{
    // The screen fields come from the member whose MemberID equals ScreenID exactly; otherwise
    // they read 0 and empty. The MemberID checks prove the lookup leaves the current row where
    // Locate put it.
    addMember("SCREEN1", 2, 17, "Hall");
    addMember("KEYPAD", 1, 5, "Door", "QUV_45", 6, "SCREEN1");
    addMember("KEYPAD2", 1, 6, "Back", "QUV_45", 6, "screen1"); // differs in case only: no match
    addMember("PLAIN", 1, 7, "Plain");

    TClientDataSet &m = dm().cdsMembers;
    ASSERT_TRUE(m.Locate("MemberID", "KEYPAD"));
    EXPECT_EQ(m.FieldByName("ScreenAddress").AsInteger(), 17);
    EXPECT_EQ(m.FieldByName("ScreenGroup").AsInteger(), 2);
    EXPECT_EQ(m.FieldByName("ScreenName").AsString(), "Hall");
    EXPECT_EQ(m.FieldByName("MemberID").AsString(), "KEYPAD");

    for (const char *id : {"KEYPAD2", "PLAIN"}) {
        ASSERT_TRUE(m.Locate("MemberID", id));
        EXPECT_EQ(m.FieldByName("ScreenAddress").AsInteger(), 0) << id;
        EXPECT_EQ(m.FieldByName("ScreenGroup").AsInteger(), 0) << id;
        EXPECT_EQ(m.FieldByName("ScreenName").AsString(), "") << id;
        EXPECT_EQ(m.FieldByName("MemberID").AsString(), id);
    }
}

TEST_F(DataModuleTest, VersionNumbers)
{
    const struct
    {
        const char *version;
        int type;
        int number;
    } cases[] = {
        {"QUV_41", 6, 41}, {"QUV_45", 6, 45}, {"QUV", 6, 0},        {"QUV_4a", 6, 0},  {"QUV_", 6, 0},
        {"in_1.27", 222, 27}, {"P_1.14", 228, 14}, {"ana_160", 219, 0}, {"", 6, 0},
    };
    // Each member uses the case text as both its id and its version, and GetVersionNr reads it as
    // the current row. A missing or non-numeric tail gives 0, the dotted forms of types 222 and
    // 228 give the part after the dot, and 'ana_160' of type 219 gives 0.
    for (const auto &c : cases) {
        addMember(c.version, 0, 1, QString(), c.version, c.type);
        EXPECT_EQ(dm().GetVersionNr(), c.number) << c.version;
    }
    // The static variant parses a version string without needing any row.
    EXPECT_EQ(TDataModuleDVS::GetActionVersionNr("QWT_3"), 3);
    EXPECT_EQ(TDataModuleDVS::GetActionVersionNr(""), 0);
    EXPECT_EQ(TDataModuleDVS::GetActionVersionNr("QWT_x"), 0);
}

TEST_F(DataModuleTest, IsDataSetCompleteLogsAnEmptySelectedTable)
{
    addMember("KEYPAD", 1, 5);
    TOpenDataSets::QUVOpen();
    int on = 0;
    int off = 0;
    dm().LedDataSetEventOn = [&] { ++on; };
    dm().LedDataSetEventOff = [&] { ++off; };
    // SelDataSet picks the table to check. cdsQUV is open but empty, so the first call fails and
    // appends one line naming the table.
    dm().SelDataSet = &dm().cdsQUV;
    const qsizetype linesBefore = logLines().size();
    EXPECT_FALSE(dm().IsDataSetComplete());
    EXPECT_EQ(logLines().size(), linesBefore + 1);
    EXPECT_TRUE(logLines().last().startsWith("cdsQUV - : DataSet niet compleet! @ "));
    dm().cdsQUV.Append();
    dm().cdsQUV.Post();
    // After one posted row the check passes and logs nothing more. Across the two calls, each LED
    // callback ran exactly once.
    EXPECT_TRUE(dm().IsDataSetComplete());
    EXPECT_EQ(logLines().size(), linesBefore + 1);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(off, 1);
}

} // namespace
