/*
 * Tests the data module's line clipboard on the ZAQ and QWT line tables, with the member MOD
 * added. Each line n is filled with values derived from n, and slotLine and rowLines turn those
 * values back into n, so each expectation is a vector of line numbers. SetUp replaces both send
 * callbacks with lambdas that append to sent, so a test can check what an operation transmits and
 * in what order. Each test sets SelDataSet before calling copy, paste or clear.
 */
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "data/uOpenDataSets.h"
#include "platform/Errors.h"
#include "DataModuleFixture.h"

namespace {

// One recorded call of a send callback. act is -1 for the two-argument SendDataSetDetail, which
// has no third value. The defaulted == lets EXPECT_EQ compare whole vectors of calls.
struct Sent
{
    int lsb, msb, act;
    bool operator==(const Sent &) const = default;
};

class LineClipboardTest : public DataModuleFixture
{
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        TOpenDataSets::MembersOpen();
        addMember("MOD", 1, 5, "Module");
        TOpenDataSets::ZAQOpen();
        TOpenDataSets::QWTOpen();
        // Both callbacks capture this and append to sent, so the sends of one operation are kept
        // in the order they are made.
        dmCStuff->SendDataSetDetail = [this](int lsb, int msb) { sent.push_back({lsb, msb, -1}); };
        dmCStuff->SendDataSetDetailACT = [this](int lsb, int msb, int act) { sent.push_back({lsb, msb, act}); };
    }

    // Line n carries values derived from n, so a slot or row tells which line it came from.
    void addLines(TClientDataSet &table, int count)
    {
        for (int n = 1; n <= count; ++n) {
            table.Append();
            table.FieldByName("ActionNr").SetAsInteger(n);
            table.FieldByName("ActionID").SetAsString("ID" + QString::number(n));
            table.FieldByName("Function").SetAsInteger(16 * n);
            // QWT rows have no Flank field, so it is set only where the table has one.
            if (table.FindField("Flank"))
                table.FieldByName("Flank").SetAsInteger(n);
            table.FieldByName("DataAd").SetAsInteger(100 + n);
            table.FieldByName("DataGr").SetAsInteger(n % 16);
            table.FieldByName("DataName").SetAsString("Name" + QString::number(n));
            table.FieldByName("On_Off").SetAsBoolean(n % 2 == 1);
            table.Post();
        }
    }

    // Slot s (from 0) as line n would fill it.
    static void fillSlot(int s, int n)
    {
        dmCStuff->varActionID[s] = "ID" + QString::number(n);
        dmCStuff->varFunction[s] = 16 * n;
        dmCStuff->varFlank[s] = n;
        dmCStuff->varDataAd[s] = 100 + n;
        dmCStuff->varDataGr[s] = n % 16;
        dmCStuff->varDataName[s] = "Name" + QString::number(n);
        dmCStuff->varOn_Off[s] = n % 2 == 1;
    }

    // The line number slot s holds, 0 for an empty slot, -1 for a slot that is neither.
    static int slotLine(int s)
    {
        const QString id = dmCStuff->varActionID[s];
        if (id.isEmpty()) {
            const bool empty = dmCStuff->varFunction[s] == 0 && dmCStuff->varFlank[s] == 0 && dmCStuff->varDataAd[s] == 0
                && dmCStuff->varDataGr[s] == 0 && dmCStuff->varDataName[s].isEmpty() && !dmCStuff->varOn_Off[s];
            return empty ? 0 : -1;
        }
        // "ID" is two characters, so mid(2) leaves the number: "ID12" gives 12. A slot counts as
        // line n only if every field matches line n, so a slot that mixes two lines decodes to -1.
        const int n = id.mid(2).toInt();
        const bool whole = dmCStuff->varFunction[s] == 16 * n && dmCStuff->varFlank[s] == n
            && dmCStuff->varDataAd[s] == 100 + n && dmCStuff->varDataGr[s] == n % 16
            && dmCStuff->varDataName[s] == "Name" + QString::number(n) && dmCStuff->varOn_Off[s] == (n % 2 == 1);
        return whole ? n : -1;
    }

    static std::vector<int> slotLines()
    {
        std::vector<int> lines;
        for (int s = 0; s < TdmCStuff::ClipboardSlots; ++s)
            lines.push_back(slotLine(s));
        return lines;
    }

    // The line number each row of the table now holds, by its ActionID; 0 for an emptied row.
    static std::vector<int> rowLines(TClientDataSet &table)
    {
        std::vector<int> lines;
        for (table.First(); !table.Eof(); table.Next()) {
            const QString id = table.FieldByName("ActionID").AsString();
            // An empty ActionID gives n = 0, and the row counts as emptied whatever else it holds.
            // Only Function, DataName and On_Off are compared, so the same check works on QWT
            // rows, which lack Flank.
            const int n = id.mid(2).toInt();
            const bool whole = table.FieldByName("Function").AsInteger() == 16 * n
                && table.FieldByName("DataName").AsString() == "Name" + QString::number(n)
                && table.FieldByName("On_Off").AsBoolean() == (n % 2 == 1);
            lines.push_back(id.isEmpty() ? 0 : (whole ? n : -1));
        }
        return lines;
    }

    // Calls recorded by the two send callbacks. Tests that check a single operation clear it
    // first.
    std::vector<Sent> sent;
};

TEST_F(LineClipboardTest, CopyFillsFourToSevenSlots)
{
    TClientDataSet &zaq = dm().cdsZAQ;
    addLines(zaq, 9);
    dm().SelDataSet = &zaq;
    const struct
    {
        int nOfLines;
        int copied;
    } cases[] = {{0, 4}, {1, 4}, {3, 4}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 7}, {100, 7}, {-3, 4}};
    for (const auto &c : cases) {
        for (int s = 0; s < TdmCStuff::ClipboardSlots; ++s)
            fillSlot(s, 50 + s);
        zaq.Last();
        dmCStuff->CopyASwitchLine(c.nOfLines);
        std::vector<int> expected;
        for (int s = 0; s < TdmCStuff::ClipboardSlots; ++s)
            expected.push_back(s < c.copied ? s + 1 : 50 + s);
        EXPECT_EQ(slotLines(), expected) << c.nOfLines;
        EXPECT_EQ(zaq.RecNo(), 1) << c.nOfLines;
    }
}

TEST_F(LineClipboardTest, CopyFromShortAndEmptyTables)
{
    TClientDataSet &zaq = dm().cdsZAQ;
    dm().SelDataSet = &zaq;
    for (int s = 0; s < TdmCStuff::ClipboardSlots; ++s)
        fillSlot(s, 50 + s);
    // With no rows, all seven slots come out empty.
    dmCStuff->CopyASwitchLine(7);
    EXPECT_EQ(slotLines(), std::vector<int>(7, 0));

    addLines(zaq, 2);
    dmCStuff->CopyASwitchLine(5);
    EXPECT_EQ(slotLines(), std::vector<int>({1, 2, 2, 2, 2, 0, 0}));
}

TEST_F(LineClipboardTest, PasteWritesSlotsIntoTheFirstLines)
{
    TClientDataSet &zaq = dm().cdsZAQ;
    addLines(zaq, 8);
    dm().SelDataSet = &zaq;
    for (int s = 0; s < TdmCStuff::ClipboardSlots; ++s)
        fillSlot(s, 11 + s);

    // The module moved to address 6: a row that goes through its before-post rule shows it.
    dm().cdsMembers.Edit();
    dm().cdsMembers.FieldByName("Address").SetAsInteger(6);
    dm().cdsMembers.Post();

    // Slot 0 lands in row 1, as its Flank 11 and DataAd 111 show, and the cursor ends on the first
    // record. Rows 5 to 8 keep their own lines.
    dmCStuff->PasteSwitchLines(4);
    EXPECT_EQ(zaq.RecNo(), 1);
    EXPECT_EQ(zaq.FieldByName("Flank").AsInteger(), 11);
    EXPECT_EQ(zaq.FieldByName("DataAd").AsInteger(), 111);
    EXPECT_EQ(rowLines(zaq), std::vector<int>({11, 12, 13, 14, 5, 6, 7, 8}));
    // A second paste of seven overwrites rows 1 to 7 and leaves row 8 alone.
    dmCStuff->PasteSwitchLines(7);
    EXPECT_EQ(rowLines(zaq), std::vector<int>({11, 12, 13, 14, 15, 16, 17, 8}));

    // Module ids are read after both pastes: the pasted rows rise from 107 to 113, and row 8 shows
    // the same value as row 7.
    std::vector<int> moduleIds;
    for (zaq.First(); !zaq.Eof(); zaq.Next())
        moduleIds.push_back(zaq.FieldByName("ZaqModuleID").AsInteger());
    EXPECT_EQ(moduleIds, std::vector<int>({107, 108, 109, 110, 111, 112, 113, 113}));
}

TEST_F(LineClipboardTest, PasteStopsAtTheLastRow)
{
    TClientDataSet &zaq = dm().cdsZAQ;
    dm().SelDataSet = &zaq;
    for (int s = 0; s < TdmCStuff::ClipboardSlots; ++s)
        fillSlot(s, 11 + s);

    dmCStuff->PasteSwitchLines(7);  // an empty table gains one row, with the first slot
    EXPECT_EQ(rowLines(zaq), std::vector<int>({11}));

    zaq.EmptyDataSet();
    addLines(zaq, 2);
    // On two rows, a paste of seven writes only those two rows, appends none and leaves the table
    // in browse state.
    dmCStuff->PasteSwitchLines(7);
    EXPECT_EQ(rowLines(zaq), std::vector<int>({11, 12}));
    EXPECT_EQ(zaq.State(), DataSetState::Browse);
}

TEST_F(LineClipboardTest, ClearEmptiesTheCurrentLineAndSendsIt)
{
    TClientDataSet &zaq = dm().cdsZAQ;
    addLines(zaq, 3);
    dm().SelDataSet = &zaq;
    const struct
    {
        // flank says whether Flank is cleared as well, send whether SendDataSetDetail is called,
        // and switchLine whether SendDataSetDetailACT is called. Both sends carry zero bytes, and
        // the ACT send always comes second.
        bool flank, send, switchLine;
        std::vector<Sent> sends;
    } cases[] = {
        {false, false, false, {}},
        {true, true, false, {{0, 0, -1}}},
        {false, false, true, {{0, 0, 3}}},
        {true, true, true, {{0, 0, -1}, {0, 0, 3}}},
    };
    for (const auto &c : cases) {
        zaq.EmptyDataSet();
        addLines(zaq, 3);
        ASSERT_TRUE(zaq.Locate("ActionNr", 2));
        sent.clear();
        dmCStuff->ClearADataLine(c.flank, c.send, c.switchLine);
        // Only row 2 is emptied: its ActionID is blank, its numeric fields are 0, DataName is null
        // and On_Off is false.
        EXPECT_EQ(rowLines(zaq), std::vector<int>({1, 0, 3}));
        ASSERT_TRUE(zaq.Locate("ActionNr", 2));
        for (const char *f : {"Function", "DataAd", "DataGr"})
            EXPECT_EQ(zaq.FieldByName(f).AsInteger(), 0) << f;
        EXPECT_TRUE(zaq.FieldByName("DataName").IsNull());
        EXPECT_FALSE(zaq.FieldByName("On_Off").AsBoolean());
        EXPECT_EQ(zaq.FieldByName("Flank").AsInteger(), c.flank ? 0 : 2);
        EXPECT_EQ(sent, c.sends);
    }
    // No case writes the log line that marks a failed clear.
    EXPECT_TRUE(logLines().filter("Fout bij wissen").isEmpty());
}

TEST_F(LineClipboardTest, FailedClearLogsSendsAndLeavesNoPendingEdit)
{
    TClientDataSet &qwt = dm().cdsQWT;  // relay lines have no flank
    addLines(qwt, 2);
    dm().SelDataSet = &qwt;
    qwt.Last();

    // When Flank is left alone, the last QWT row clears without any log entry.
    dmCStuff->ClearADataLine(false, false, false);
    EXPECT_EQ(rowLines(qwt), std::vector<int>({1, 0}));
    EXPECT_TRUE(logLines().isEmpty());

    qwt.First();
    // Clearing Flank on a table that has none fails. One log line names the member and action
    // number 1, and no edit is left pending. Both sends still go out, and row 1 stays whole.
    dmCStuff->ClearADataLine(true, true, true);
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("Fout bij wissen van een actie in: MOD in actienummer: 1 @ "));
    EXPECT_EQ(qwt.State(), DataSetState::Browse);
    EXPECT_EQ(sent, std::vector<Sent>({{0, 0, -1}, {0, 0, 2}}));
    qwt.Next();
    EXPECT_EQ(rowLines(qwt), std::vector<int>({1, 0}));
}

TEST_F(LineClipboardTest, ClearOfAnEmptyTableLeavesOneEmptiedRow)
{
    dm().SelDataSet = &dm().cdsZAQ;
    // On an empty table a row is appended and emptied, and it takes MOD as its MemberID.
    dmCStuff->ClearADataLine(true, false, false);
    EXPECT_EQ(rowLines(dm().cdsZAQ), std::vector<int>({0}));
    EXPECT_EQ(dm().cdsZAQ.FieldByName("MemberID").AsString(), "MOD");
}

TEST_F(LineClipboardTest, OnlyTheSecondSendIsSwallowed)
{
    TClientDataSet &zaq = dm().cdsZAQ;
    addLines(zaq, 1);
    dm().SelDataSet = &zaq;
    // A TableError from the ACT send is caught inside ClearADataLine. The same error from the
    // plain send reaches the caller.
    dmCStuff->SendDataSetDetailACT = [](int, int, int) { throw TableError("cdsMembers: closed"); };
    EXPECT_NO_THROW(dmCStuff->ClearADataLine(false, false, true));
    dmCStuff->SendDataSetDetail = [](int, int) { throw TableError("cdsMembers: closed"); };
    EXPECT_THROW(dmCStuff->ClearADataLine(false, true, true), TableError);

    // Without a bus connection nothing is sent and nothing fails.
    dmCStuff->SendDataSetDetail = nullptr;
    dmCStuff->SendDataSetDetailACT = nullptr;
    EXPECT_NO_THROW(dmCStuff->ClearADataLine(true, true, true));
}

TEST_F(LineClipboardTest, WithoutASelectedTableNothingHappens)
{
    dm().SelDataSet = nullptr;
    // With no table selected, copy and clear raise GeneralError before anything is sent.
    EXPECT_THROW(dmCStuff->CopyASwitchLine(4), GeneralError);
    EXPECT_THROW(dmCStuff->ClearADataLine(true, true, true), GeneralError);
    EXPECT_TRUE(sent.empty());
}

} // namespace
