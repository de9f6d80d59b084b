// The bus monitor's lines and the naming of a telegram's sender.

#include <QListView>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/BusMonitorModel.h"
#include "app/uMainForm.h"
#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "support/TestSupport.h"

using namespace apptest;

class BusMonitorTest : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        writeProject({
            {"QUV1", 1, 5, "Voordeur", "QUV_45", 6},
            {"REL1", 0, 200, "Relais", "REL_30", 1},
            {"DUP2", 2, 7, "Eerste", "REL_30", 1},
            {"DUP1", 2, 7, "Tweede", "REL_30", 1},
        });
        writeSettings({.projDir = projectDir()});
        start();
    }

    QString lineOf(quint8 lsb, quint8 msb)
    {
        MainForm->TranslateData(lsb, msb);
        const BusMonitorModel &model = *MainForm->MonitorModel();
        return model.Line(model.Count() - 1);
    }
};

TEST_F(BusMonitorTest, LinesForATableOfTelegrams)
{
    dvtest::ScopedClock clock(QDateTime(QDate(2026, 5, 4), QTime(9, 5, 7)));
    struct Case
    {
        quint8 lsb, msb;
        const char *line;
        const char *id;
    };
    const Case cases[] = {
        {5, 0x31, "Set 1 5 - Voordeur (9:5:7)", "QUV1"},
        // Unknown sender right after a known one: a blank, never the earlier name.
        {6, 0x31, "Set 1 6 -   (9:5:7)", " "},
        // Functions whose low byte is data carry no name, even when an address would match.
        {200, 0x90, "Readout 0 200 -   (9:5:7)", " "},
        {5, 0x41, "Misc 1 5 -   (9:5:7)", " "},
        {5, 0x61, "Timer/Direct 1 5 -   (9:5:7)", " "},
        {5, 0x71, "Value 1 5 -   (9:5:7)", " "},
        {5, 0xA1, "Teller 1 5 -   (9:5:7)", " "},
        {5, 0xC1, "Settings 1 5 -   (9:5:7)", " "},
        {5, 0xE1, "Data 1 5 -   (9:5:7)", " "},
        {200, 0x00, "Null 0 200 - Relais (9:5:7)", "REL1"},
        {5, 0xF1, "Program 1 5 - Voordeur (9:5:7)", "QUV1"},
        // Two members on one address: the first in storage order names it.
        {7, 0x22, "Toggle 2 7 - Eerste (9:5:7)", "DUP2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(lineOf(c.lsb, c.msb), QString::fromLatin1(c.line));
        EXPECT_EQ(MainForm->IDMon, QString::fromLatin1(c.id));
    }

    clock.set(QDateTime(QDate(2026, 5, 4), QTime(23, 59, 0)));
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (23:59:0)");
    clock.set(QDateTime(QDate(2026, 5, 4), QTime(0, 0, 0)));
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (0:0:0)");
}

TEST_F(BusMonitorTest, SenderNamesFollowChangesOfTheMemberRowsAndAClosedProject)
{
    dvtest::ScopedClock clock(QDateTime(QDate(2026, 5, 4), QTime(10, 0, 0)));
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Voordeur (10:0:0)");

    TClientDataSet &members = DataModuleDVS->cdsMembers;
    members.SetFiltered(false);
    ASSERT_TRUE(members.Locate("MemberID", "QUV1"));
    members.Edit();
    members.FieldByName("Name").SetAsString("Achterdeur");
    members.Post();
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 - Achterdeur (10:0:0)");

    members.Append();
    members.FieldByName("MemberID").SetAsString("NEW1");
    members.FieldByName("Group").SetAsInteger(3);
    members.FieldByName("Address").SetAsInteger(9);
    members.FieldByName("Name").SetAsString("Nieuw");
    members.Post();
    EXPECT_EQ(lineOf(9, 0x33), "Set 3 9 - Nieuw (10:0:0)");

    // No project open: blank names, and the handler goes on.
    TOpenDataSets::QUVClose();
    TOpenDataSets::MembersClose();
    EXPECT_EQ(lineOf(5, 0x31), "Set 1 5 -   (10:0:0)");
}

TEST_F(BusMonitorTest, ClearingAndTheViewSeeTheLines)
{
    for (int i = 0; i < 3; ++i)
        MainForm->TranslateData(5, 0x31);
    BusMonitorModel &model = *MainForm->MonitorModel();
    EXPECT_EQ(model.Count(), 3);
    model.Publish();
    EXPECT_EQ(MainForm->memMonitor->model()->rowCount(), 3);
    EXPECT_EQ(model.data(model.index(2), Qt::SizeHintRole).toSize().height(), 17);

    MainForm->btnEraseBusMonClick();
    EXPECT_EQ(model.Count(), 0);
    EXPECT_EQ(model.rowCount(), 0);
    MainForm->TranslateData(5, 0x31);
    MainForm->EraseBusMonitorEvent();
    EXPECT_EQ(model.Count(), 0);
    // Rows reach the view by themselves after a short while.
    MainForm->TranslateData(5, 0x31);
    EXPECT_TRUE(waitFor([&] { return model.rowCount() == 1; }));
}
