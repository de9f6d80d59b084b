/*
 * Tests the action-line tables. A new line takes the current member's id. Module-id and display
 * fields are calculated. Lines follow the current member. Every action table opens with its
 * display fields. ActionNr must be unique only in the old logic table. Filters compare ActionNr as
 * numbers. Read-out rows are decoded. SetUp opens the member table, adds HALL (group 2, address
 * 17) and KEYPAD, and leaves KEYPAD current, so lines appended by tests belong to it.
 */
#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "platform/Errors.h"
#include "DataModuleFixture.h"

namespace {

class ActionLineTest : public DataModuleFixture
{
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        TOpenDataSets::MembersOpen();
        addMember("HALL", 2, 17, "Hall");
        addMember("KEYPAD", 1, 5, "Door", "QUV_45", 6);
        // Located last so the detail tables stand on KEYPAD.
        ASSERT_TRUE(dm().cdsMembers.Locate("MemberID", "KEYPAD"));
    }

    // Appends and posts a line; returns the table standing on it.
    TClientDataSet &addLine(TClientDataSet &table, const QString &actionId, int function, int actionNr,
                            const QString &dataName = QString(), int sw = 0, int reg = 0)
    {
        table.Append();
        table.FieldByName("ActionID").SetAsString(actionId);
        table.FieldByName("Function").SetAsInteger(function);
        table.FieldByName("ActionNr").SetAsInteger(actionNr);
        table.FieldByName("DataName").SetAsString(dataName);
        if (table.FindField("Switch")) {
            table.FieldByName("Switch").SetAsInteger(sw);
            table.FieldByName("Register").SetAsInteger(reg);
        }
        table.Post();
        return table;
    }
};

TEST_F(ActionLineTest, NewLineTakesTheCurrentMemberBeforeAnyFieldIsSet)
{
    TOpenDataSets::QUVOpen();
    TClientDataSet &quv = dm().cdsQUV;
    QString seen;
    // The field is read straight after Append, before any field is set. Cancel drops the row, so
    // nothing is posted.
    quv.Append();
    seen = quv.FieldByName("MemberID").AsString();
    quv.Cancel();
    EXPECT_EQ(seen, "KEYPAD");
}

TEST_F(ActionLineTest, ModuleIdFollowsTheMasterRowInBothForms)
{
    TOpenDataSets::QUVOpen();
    TOpenDataSets::QWTOpen();
    TOpenDataSets::GYVOpen();
    TOpenDataSets::EzYavOpen();

    // The same ActionNr 23 gives the same module id in both tables, as text in QUV and as an
    // integer in QWT.
    TClientDataSet &quv = addLine(dm().cdsQUV, "DATAW", 0, 23, "1234");
    EXPECT_EQ(quv.FieldByName("QUVModuleID").DataType(), FieldType::String);
    EXPECT_EQ(quv.FieldByName("QUVModuleID").AsString(), "128");

    TClientDataSet &qwt = addLine(dm().cdsQWT, "HALL", 48, 23);
    EXPECT_EQ(qwt.FieldByName("QwtModuleID").DataType(), FieldType::Integer);
    EXPECT_EQ(qwt.FieldByName("QwtModuleID").AsInteger(), 128);

    // Switch-and-register form: ActionNr takes no part.
    EXPECT_EQ(addLine(dm().cdsGYV, "HALL", 48, 99, {}, 2, 3).FieldByName("GYVModuleID").AsInteger(), 114);
    EXPECT_EQ(addLine(dm().cdsEzYav, "HALL", 48, 99, {}, 2, 3).FieldByName("ZAQModuleID").AsInteger(), 114);
}

TEST_F(ActionLineTest, DisplayFieldsForTargetsAndLiteralData)
{
    TOpenDataSets::QUVOpen();
    TClientDataSet &quv = dm().cdsQUV;
    // Each row gives an action id, function and data name, then the expected Aad/Agr null flag,
    // Aad, Agr, AName and Afct. For example, HALL with function 48 matches member HALL, giving Aad
    // 17, Agr 2, AName "Hall" and Afct "Set". The rows "datAW" and "hall" show that the id match
    // is case-sensitive. An empty id gives zeros, not nulls, and an empty name. Function 4096
    // gives an empty Afct.
    const struct
    {
        const char *actionId;
        int function;
        const char *dataName;
        bool aadNull;
        int aad, agr;
        const char *aname;
        const char *afct;
    } cases[] = {
        {"DATAW", 0, "1234", false, 0, 0, "1234", ""},
        {"MISCW", 16, "txt", false, 0, 0, "txt", "Reset"},
        {"HALL", 48, "", false, 17, 2, "Hall", "Set"},
        {"HALL", 0, "", false, 17, 2, "Hall", ""},
        {"HALL", 15, "", false, 17, 2, "Hall", "Null"},
        {"HALL", 255, "", false, 17, 2, "Hall", "Program"},
        {"datAW", 0, "1234", true, 0, 0, "Undefined Member", ""},
        {"hall", 0, "", true, 0, 0, "Undefined Member", ""},
        {"", 0, "x", false, 0, 0, "", ""},
        {"HALL", 4096, "", false, 17, 2, "Hall", ""},
    };
    int nr = 23;
    for (const auto &c : cases) {
        addLine(quv, c.actionId, c.function, nr++, c.dataName);
        EXPECT_EQ(quv.FieldByName("Aad").IsNull(), c.aadNull) << c.actionId;
        EXPECT_EQ(quv.FieldByName("Agr").IsNull(), c.aadNull) << c.actionId;
        EXPECT_EQ(quv.FieldByName("Aad").AsInteger(), c.aad) << c.actionId;
        EXPECT_EQ(quv.FieldByName("Agr").AsInteger(), c.agr) << c.actionId;
        EXPECT_EQ(quv.FieldByName("AName").AsString(), c.aname) << c.actionId;
        EXPECT_EQ(quv.FieldByName("Afct").AsString(), c.afct) << c.actionId << " " << c.function;
    }
    // Calculating display fields must not move the member cursor off KEYPAD.
    EXPECT_EQ(dm().cdsMembers.FieldByName("MemberID").AsString(), "KEYPAD");
}

TEST_F(ActionLineTest, LinesFollowTheCurrentMember)
{
    TOpenDataSets::QUVOpen();
    addLine(dm().cdsQUV, "DATAW", 0, 23, "1111");
    addLine(dm().cdsQUV, "DATAW", 0, 24, "Front");
    // On HALL the keypad's lines are hidden. Back on KEYPAD both return, with the first one posted
    // first.
    ASSERT_TRUE(dm().cdsMembers.Locate("MemberID", "HALL"));
    EXPECT_TRUE(dm().cdsQUV.IsEmpty());
    ASSERT_TRUE(dm().cdsMembers.Locate("MemberID", "KEYPAD"));
    EXPECT_EQ(dm().cdsQUV.RecordCount(), 2);
    dm().cdsQUV.First();
    EXPECT_EQ(dm().cdsQUV.FieldByName("DataName").AsString(), "1111");
}

TEST_F(ActionLineTest, EveryActionTableOpensFromItsCreatedFileAndPresentsDisplayFields)
{
    TOpenDataSets::VQHOpen(); TOpenDataSets::KJ3Open(); TOpenDataSets::QEF2WOpen(); TOpenDataSets::DMXOpen();
    TOpenDataSets::JUQOpen(); TOpenDataSets::JUVOpen(); TOpenDataSets::OZWOpen(); TOpenDataSets::ZAQOpen();
    TOpenDataSets::EzYavOpen(); TOpenDataSets::QUVOpen(); TOpenDataSets::HUQOpen(); TOpenDataSets::YavKuwOpen();
    TOpenDataSets::YavPeruzOpen(); TOpenDataSets::YavKH3Open(); TOpenDataSets::QWTOpen(); TOpenDataSets::GYVOpen();
    TOpenDataSets::YEQOpen(); TOpenDataSets::WOXOpen(); TOpenDataSets::PUZOpen(); TOpenDataSets::ZWYOpen();
    for (TClientDataSet *t : dm().ActionTables()) {
        EXPECT_TRUE(t->Active()) << t->Name().toStdString();
        for (const char *f : {"Aad", "Agr", "AName", "Afct"})
            EXPECT_TRUE(t->FieldByName(f).IsCalculated()) << t->Name().toStdString() << " " << f;
    }
    EXPECT_FALSE(dm().cdsYavKuw.FindField("Flank"));
    EXPECT_EQ(dm().cdsZAQ.FieldByName("AName").Size(), 100);
    // No "Fout bij" line means no table open logged an error.
    EXPECT_TRUE(logLines().filter("Fout bij").isEmpty());
}

TEST_F(ActionLineTest, UniqueActionNumberOnlyInTheOldLogicTable)
{
    TOpenDataSets::YavPeruzOpen();
    TOpenDataSets::QUVOpen();
    addLine(dm().cdsYavPeruz, "HALL", 48, 3);
    // The failed Post leaves the appended row pending, and Cancel drops it before the QUV lines
    // are added.
    EXPECT_THROW(addLine(dm().cdsYavPeruz, "HALL", 48, 3), TableError);
    dm().cdsYavPeruz.Cancel();
    addLine(dm().cdsQUV, "DATAW", 0, 3);
    EXPECT_NO_THROW(addLine(dm().cdsQUV, "DATAW", 0, 3));
}

// The code list narrows the keypad table to one slot's two lines with quoted numbers; they must
// compare as numbers, or '100' would come before '99' and '11' between '109' and '110'.
TEST_F(ActionLineTest, TheSlotFilterComparesActionNumbersAsNumbers)
{
    TOpenDataSets::QUVOpen();
    TClientDataSet &quv = dm().cdsQUV;
    for (int nr : {11, 23, 24, 97, 98, 99, 100, 101, 108, 109, 110, 111, 112})
        addLine(quv, "DATAW", 0, nr, QString::number(nr));
    const struct
    {
        int codeLine;
        const char *lines;
    } cases[] = {{23, "23,24"}, {99, "99,100"}, {109, "109,110"}, {111, "111,112"}};
    for (const auto &c : cases) {
        // For codeLine 99 this gives ActionNr>='99'and ActionNr<='100', which must show 99 and
        // 100. Compared as text, '100' sorts before '99' and the range would be empty.
        quv.SetFilter(QStringLiteral("ActionNr>='%1'and ActionNr<='%2'").arg(c.codeLine).arg(c.codeLine + 1));
        quv.SetFiltered(true);
        QStringList shown;
        for (quv.First(); !quv.Eof(); quv.Next())
            shown << quv.FieldByName("DataName").AsString();
        EXPECT_EQ(shown.join(','), c.lines) << quv.Filter().toStdString();
    }
}

// Each row sets LSB1 and MSB, posts, and checks the calculated On_Off, Flank, Function, Group and
// AFct. The all-zero row gives false, zeros and "-".
TEST_F(DataModuleFixture, ReadOutDecode)
{
    TOpenDataSets::ReadOutOpen();
    TClientDataSet &ro = DataModuleDVS->cdsReadOut;
    ASSERT_TRUE(ro.Active());
    const struct
    {
        int lsb1, msb;
        bool onOff;
        int flank, function, group;
        const char *afct;
    } cases[] = {
        {0x82, 0x35, true, 1, 48, 5, "Set"},   {0x02, 0, false, 1, 0, 0, "-"},   {0x01, 0x10, true, 0, 16, 0, "Reset"},
        {0xC4, 0, true, 10, 0, 0, "-"},         {0xC0, 0, true, 9, 0, 0, "-"},    {0xA0, 0, true, 5, 0, 0, "-"},
        {0x85, 0, true, 5, 0, 0, "-"},          {0x10, 0, false, 16, 0, 0, "-"},  {0x03, 0xF7, true, 2, 240, 7, "Program"},
        {0x08, 0x9A, true, 4, 144, 10, "Readout"}, {0, 0, false, 0, 0, 0, "-"},
    };
    for (const auto &c : cases) {
        ro.Append();
        ro.FieldByName("LSB1").SetAsInteger(c.lsb1);
        ro.FieldByName("MSB").SetAsInteger(c.msb);
        ro.Post();
        EXPECT_EQ(ro.FieldByName("On_Off").AsBoolean(), c.onOff) << c.lsb1 << "/" << c.msb;
        EXPECT_EQ(ro.FieldByName("Flank").AsInteger(), c.flank) << c.lsb1;
        EXPECT_EQ(ro.FieldByName("Function").AsInteger(), c.function) << c.msb;
        EXPECT_EQ(ro.FieldByName("Group").AsInteger(), c.group) << c.msb;
        EXPECT_EQ(ro.FieldByName("AFct").AsString(), c.afct) << c.msb;
    }
    // With LSB1 and MSB left unset, the decoded fields come out as in the all-zero case.
    ro.Append();
    ro.FieldByName("LSB").SetAsInteger(200); // a read-out row carries only its byte
    ro.Post();
    EXPECT_FALSE(ro.FieldByName("On_Off").AsBoolean());
    EXPECT_EQ(ro.FieldByName("AFct").AsString(), "-");
}

} // namespace
