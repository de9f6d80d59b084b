/*
 * Tests the bulk save and open sequences of TOpenDataSets. They cover the order SaveAllXML saves
 * in, what it closes, when the member file is written and how errors end the pass. They also cover
 * which tables each open sequence opens and where a failed open stops it. table() maps a name to
 * its table, openCore opens a table from its own file, and errorLines() reads the error lines of
 * the day log.
 */
#include <algorithm>
#include <stdexcept>

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "data/uOpenDataSets.h"
#include "platform/Errors.h"
#include "DataModuleFixture.h"

namespace {

// The tables a save pass goes through, in its order (the bus monitor, which logs nothing, aside).
const QStringList kPass = {
    "cdsQWT",        "cdsZAQ",         "cdsQef2W",       "cdsVQH",          "cdsZWY",          "cdsKJ3",
    "cdsYEQ",        "cdsOZW",         "cdsHUQ",         "cdsPUZ",          "cdsGYV",          "cdsWOX",
    "cdsJUV",        "cdsJUQ",         "cdsDMX",         "cdsQUV",          "cdsEXTMSG",       "cdsEzYav",
    "cdsYavPeruz",   "cdsYavKH3",      "cdsYavKuw",      "cdsMTNav",        "cdsMTBut",        "cdsMTAct",
    "cdsMTReact",    "cdsMTSettings",  "cdsMTAddMembers", "cdsMTSpeedBut",  "cdsMTSpeedAct",   "cdsMTCommBut",
    "cdsMTCommAct",  "cdsNuvoPlayers", "cdsNuvoFavorites",
};

// The tables OpenAllTouchXML is expected to open, in its order. Entries 3 to 12, cdsMTNav to
// cdsMTCommAct, are the ones OpenAll_MT_XML opens.
const QStringList kTouch = {"cdsMembers",    "cdsGYV",          "cdsWOX",        "cdsMTNav",       "cdsMTBut",
                            "cdsMTAct",      "cdsMTReact",      "cdsMTSettings", "cdsMTAddMembers", "cdsMTSpeedBut",
                            "cdsMTSpeedAct", "cdsMTCommBut",    "cdsMTCommAct",  "cdsNuvoPlayers", "cdsNuvoFavorites"};

class BulkOpenSaveTest : public DataModuleFixture
{
protected:
    // Any other name throws invalid_argument, which fails the test.
    TClientDataSet &table(const QString &name)
    {
        if (name == "cdsMembers")
            return dm().cdsMembers;
        if (TClientDataSet *t = dm().ActionTable(name))
            return *t;
        for (TClientDataSet *t : dm().ScreenTables()) {
            if (t->Name() == name)
                return *t;
        }
        throw std::invalid_argument(name.toStdString());
    }

    // Strips the "cds" prefix, so "cdsMTNav" opens MTNav.xml.
    void openCore(const QString &name) { TOpenDataSets::OpenADataSet(table(name), name.mid(3) + ".xml"); }

    // The tables of names that are open.
    QStringList openOf(const QStringList &names)
    {
        QStringList open;
        for (const QString &n : names) {
            if (table(n).Active())
                open << n;
        }
        return open;
    }

    QString projectFile(const QString &name) const { return projectDir() + name; }
    QStringList errorLines() const { return logLines().filter(" Fout bij "); }
};

TEST_F(BulkOpenSaveTest, SaveAllGoesThroughItsTablesInOrderAndTheMemberTableLast)
{
    TOpenDataSets::MembersOpen();
    // Opened in reverse, so that only the pass can give the order. A table without a file name
    // logs its save: the log then shows the order of the saves.
    QStringList all = kPass;
    all << "cdsWOLAct" << "cdsReact";
    std::reverse(all.begin(), all.end());
    for (const QString &n : all) {
        openCore(n);
        ASSERT_TRUE(table(n).Active()) << n.toStdString();
        table(n).SetFileName(QString());
    }
    QFile::remove(projectFile("Members.xml"));

    TOpenDataSets::SaveAllXML(false);

    QStringList saved;
    for (const QString &line : errorLines())
        saved << line.section(' ', 1, 1);
    // cdsWOLAct and cdsReact are open but must not appear here, since the pass does not save them.
    EXPECT_EQ(saved, kPass);
    // The member file is written again even though it was deleted, and all tables stay open when
    // the save is called without close.
    EXPECT_TRUE(QFileInfo::exists(projectFile("Members.xml")));
    EXPECT_EQ(openOf(all).size(), all.size());
}

TEST_F(BulkOpenSaveTest, SaveAllWithCloseClosesThePassAndTheReadOutButNotWakeOnLanOrReactions)
{
    TOpenDataSets::OpenAllTouchXML();
    for (const QString &n : kPass)
        openCore(n);
    TOpenDataSets::WOLActOpen();
    TOpenDataSets::ReactOpen();
    TOpenDataSets::ReadOutOpen();
    TOpenDataSets::BusMonitorOpen();
    dm().cdsMTNav.Append();
    dm().cdsMTNav.FieldByName("Screen").SetAsString("P7");
    dm().cdsMTNav.Post();

    // With close, the pass tables and the member table close, as do the bus monitor and the
    // read-out. No ReadOut.xml is written. The wake-on-LAN and reaction tables stay open, and the
    // new MTNav row reaches its file.
    TOpenDataSets::SaveAllXML(true);

    QStringList closedTables = kPass;
    closedTables << "cdsMembers";
    EXPECT_TRUE(openOf(closedTables).isEmpty()) << openOf(closedTables).join(' ').toStdString();
    EXPECT_FALSE(dm().cdsBusMonitor.Active());
    EXPECT_FALSE(dm().cdsReadOut.Active());
    EXPECT_FALSE(QFileInfo::exists(dmTheLocations->TheDataFolder + "ReadOut.xml"));
    EXPECT_TRUE(dm().cdsWOLAct.Active());
    EXPECT_TRUE(dm().cdsReact.Active());
    EXPECT_TRUE(dvtest::readFile(projectFile("MTNav.xml")).contains("Screen=\"P7\""));
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();
}

TEST_F(BulkOpenSaveTest, TheMemberFileIsWrittenOnlyWhenAnotherTableWasSavedOrMembersChanged)
{
    const struct
    {
        bool keypadOpen;
        bool memberChanged;
        bool memberWritten;
    } cases[] = {{true, false, true}, {false, false, false}, {false, true, true}};
    for (const auto &c : cases) {
        TOpenDataSets::MembersOpen();
        if (c.keypadOpen)
            TOpenDataSets::QUVOpen();
        if (c.memberChanged)
            addMember("NEW", 1, 1);
        QFile::remove(projectFile("Members.xml"));
        QFile::remove(projectFile("QUV.xml"));

        TOpenDataSets::SaveAllXML(false);

        EXPECT_EQ(QFileInfo::exists(projectFile("Members.xml")), c.memberWritten) << c.keypadOpen << c.memberChanged;
        EXPECT_EQ(QFileInfo::exists(projectFile("QUV.xml")), c.keypadOpen);
        EXPECT_TRUE(dm().cdsMembers.Active());
        EXPECT_EQ(dm().cdsQUV.Active(), c.keypadOpen);
        TOpenDataSets::QUVClose();
        TOpenDataSets::MembersClose();
    }
}

TEST_F(BulkOpenSaveTest, AnErrorThatASaveLetsThroughEndsThePass)
{
    // The member table is closed while another table saved: the member save fails, and the
    // member close and the read-out close do not run.
    openCore("cdsMTNav");
    TOpenDataSets::ReadOutOpen();
    // MTNav is already saved and closed when the member save throws, and the read-out close never
    // runs.
    EXPECT_THROW(TOpenDataSets::SaveAllXML(true), TableError);
    EXPECT_FALSE(dm().cdsMTNav.Active());
    EXPECT_TRUE(dm().cdsReadOut.Active());

    // A file that cannot be written stops the pass at its table.
    TOpenDataSets::MembersOpen();
    for (const char *n : {"cdsMTNav", "cdsMTBut", "cdsMTAct", "cdsMTReact"})
        openCore(n);
    dm().cdsMTAct.SetFileName(m_root.path() + "/missing/MTAct.xml");
    EXPECT_THROW(TOpenDataSets::SaveAllXML(true), FileSystemError);
    // The tables before MTAct are saved and closed; MTAct and everything after it stay open.
    EXPECT_EQ(openOf({"cdsMTNav", "cdsMTBut", "cdsMTAct", "cdsMTReact", "cdsMembers"}),
              QStringList({"cdsMTAct", "cdsMTReact", "cdsMembers"}));
    EXPECT_TRUE(dm().cdsReadOut.Active());
    dm().cdsMTAct.SetFileName(QString());
}

TEST_F(BulkOpenSaveTest, OpenSequences)
{
    const QStringList nuvo = {"cdsMembers", "cdsNuvoPlayers", "cdsNuvoFavorites"};
    const QStringList designer = kTouch.mid(3, 10);
    const struct
    {
        void (*open)();
        QStringList opened;
    } cases[] = {
        {TOpenDataSets::OpenAll_MT_XML, designer},
        {TOpenDataSets::OpenAllNuvoPlayersXML, nuvo},
        {TOpenDataSets::OpenAllTouchXML, kTouch},
    };
    // Each case must open exactly its list in order and create each table's file in the project
    // folder. All tables are closed before the next case.
    for (const auto &c : cases) {
        QStringList everything = kTouch;
        everything << "cdsQUV" << "cdsWOLAct" << "cdsReact" << "cdsEXTMSG";
        c.open();
        EXPECT_EQ(openOf(everything), c.opened);
        for (const QString &n : c.opened) {
            if (n != "cdsMembers")
                EXPECT_TRUE(QFileInfo::exists(projectFile(table(n).FileName().section('/', -1)))) << n.toStdString();
        }
        for (const QString &n : everything)
            TOpenDataSets::CloseADataSet(table(n));
    }
    // The three font cursors stay active after their button tables are closed.
    EXPECT_TRUE(dm().cdsMTButFont.Active());
    EXPECT_TRUE(dm().cdsMTSpeedButFont.Active());
    EXPECT_TRUE(dm().cdsMTCommButFont.Active());
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();
}

TEST_F(BulkOpenSaveTest, AnOpenThatFailsEndsTheSequence)
{
    // A member file that does not load: nothing after the member table is opened.
    dvtest::writeFile(projectFile("Members.xml"), "no packet");
    for (void (*open)() : {TOpenDataSets::OpenAllTouchXML, TOpenDataSets::OpenAllNuvoPlayersXML}) {
        // A bad member file is logged, not thrown, and each sequence opens nothing, which gives
        // the two error lines.
        EXPECT_NO_THROW(open());
        EXPECT_TRUE(openOf(kTouch).isEmpty()) << openOf(kTouch).join(' ').toStdString();
    }
    EXPECT_EQ(errorLines().size(), 2);

    // A button file that does not load: its second cursor cannot be made, and that error ends the
    // sequence at the button table.
    QFile::remove(projectFile("Members.xml"));
    dvtest::writeFile(projectFile("MTBut.xml"), "no packet");
    EXPECT_THROW(TOpenDataSets::OpenAllTouchXML(), TableError);
    EXPECT_EQ(openOf(kTouch), QStringList({"cdsMembers", "cdsGYV", "cdsWOX", "cdsMTNav"}));
    // The failed open leaves the bad button file as it was.
    EXPECT_EQ(dvtest::readFile(projectFile("MTBut.xml")), "no packet");
}

} // namespace
