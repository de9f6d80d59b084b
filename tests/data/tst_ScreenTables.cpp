/*
 * Tests the screen tables that the data module opens from XML files in the project directory. It
 * covers the columns written for a missing file, width limits, defaults of new rows, calculated
 * fields that show a member or target, and the telegram bytes of page actions. It also covers
 * master-detail links, shared cursors, and how errors during an open are logged or passed on. The
 * fixture adds LAMP, switched on, and ZERO, whose address is 0, so a rule can find a member, find
 * one with no address, or find nothing. Tests open tables through TOpenDataSets and read the
 * written files back.
 */
#include <climits>
#include <functional>
#include <optional>

#include <QFileInfo>

#include <gtest/gtest.h>

#include "data/uOpenDataSets.h"
#include "platform/Errors.h"
#include "ColumnList.h"
#include "DataModuleFixture.h"

namespace {

class ScreenTablesTest : public DataModuleFixture
{
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        TOpenDataSets::MembersOpen();
        // LAMP appears below with address 17 and group 2, and ZERO has address 0.
        addMember("LAMP", 2, 17, "Lamp keuken");
        addMember("ZERO", 3, 0, "Zonder adres");
        TClientDataSet &m = dm().cdsMembers;
        ASSERT_TRUE(m.Locate("MemberID", "LAMP"));
        // Switching LAMP on is what a button naming it later shows as Active.
        m.Edit();
        m.FieldByName("On_Off").SetAsBoolean(true);
        m.Post();
    }

    QString projectFile(const QString &name) const { return projectDir() + name; }
    // Every error line from the opener contains this marker, as the expectations below show.
    QStringList errorLines() const { return logLines().filter(" Fout bij "); }

    // Appending and posting leaves the new page current, so buttons added next belong to it.
    void addPage(const QString &screen, int indexer)
    {
        TClientDataSet &nav = dm().cdsMTNav;
        nav.Append();
        nav.FieldByName("Name").SetAsString("Page " + screen);
        nav.FieldByName("Screen").SetAsString(screen);
        nav.FieldByName("Indexer").SetAsInteger(indexer);
        nav.Post();
    }

    void addButton(TClientDataSet &table, const QString &name, const QString &actionId, int indexer = 0)
    {
        table.Append();
        table.FieldByName("Name").SetAsString(name);
        table.FieldByName("ActionID").SetAsString(actionId);
        table.FieldByName("Indexer").SetAsInteger(indexer);
        table.Post();
    }
};

TEST_F(ScreenTablesTest, AMissingFileIsCreatedWithTheStoredColumnsInOrder)
{
    // A column spec reads name:type, where s carries its width, i4 is an integer and b a boolean.
    // Button tables share one layout, and action tables another.
    const char *const button = "Name:s20 Screen:s20 Caption:s50 ActionCapt:s50 ButCap:s50 Active:b ActionID:s20 "
                               "Indexer:i4 StartIt:s100 BtnName:s50 Group:i4 Address:i4 Dim:i4 Left:i4 Top:i4 "
                               "Width:i4 Height:i4 GlyphOn:s100 GlyphOff:s100";
    const char *const action = "Name:s20 Button:s20 Screen:s20 Register:i4 ActionID:s20 Function:i4 Flank:i4 "
                               "On_Off:b DataAd:i4 DataGr:i4 DataName:s20 lsb:i4 msb:i4";
    QString favorites = "Mac:s40";
    // Favourites have Mac plus eight groups of six columns: 1 + 8 × 6 = 49, the count checked at
    // the end.
    for (int n = 1; n <= 8; ++n)
        favorites += QStringLiteral(" Title%1:s100 Var%1:s4000 Counter%1:i4 Parent%1:s4000 URL%1:s400 Vol%1:i4").arg(n);
    const struct
    {
        void (*open)();
        const char *file;
        QString columns;
    } cases[] = {
        {TOpenDataSets::MTNavOpen, "MTNav.xml",
         "Name:s20 Screen:s20 Caption:s40 Top:i4 Left:i4 Width:i4 Height:i4 Button:b Image:s150 Indexer:i4"},
        {TOpenDataSets::MTButOpen, "MTBut.xml", button},
        {TOpenDataSets::MTActOpen, "MTAct.xml", action},
        {TOpenDataSets::MTReactOpen, "MTReact.xml",
         "ActionID:s20 Function:i4 Flank:i4 On_Off:b DataAd:i4 DataGr:i4 DataName:s20 PCFunct:s20 StartIt1:s100 "
         "StartIt2:s100 StartIt3:s100 StartIt4:s100"},
        {TOpenDataSets::MTSettingsOpen, "MTSettings.xml",
         "ProjectName:s200 Comfort1:s20 Comfort2:s20 Comfort3:s20 Comfort4:s20"},
        {TOpenDataSets::MTAddMembersOpen, "MTAddMembers.xml",
         "MemberID:s20 Name:s100 Group:i4 Address:i4 ModInfo1-20:i4 Pins:i4 Version:s20 AdditionalInfo:s100 "
         "MemberType:i4 PowerInfo:s30 Picture:s30 Param1-16:b AndText:s50 OrText:s50 CyclusText:s50 "
         "ScreenAddress:i4 ScreenGroup:i4 On_Off:b ScreenID:s20"},
        {TOpenDataSets::MTSpeedButOpen, "MTSpeedBut.xml", button},
        {TOpenDataSets::MTSpeedActOpen, "MTSpeedAct.xml", action},
        {TOpenDataSets::MTCommButOpen, "MTCommBut.xml", button},
        {TOpenDataSets::MTCommActOpen, "MTCommAct.xml", action},
        {TOpenDataSets::NuvoPlayersOpen, "NuVoPlayers.xml",
         "Mac:s30 IP:s30 NuvoName:s100 Address:i4 Group:i4 Name:s200 MemberID:s20"},
        {TOpenDataSets::NuvoFavoritesOpen, "NuvoFavorites.xml", favorites},
        {TOpenDataSets::WOLActOpen, "WOLAct.xml",
         "ActionID:s20 Function:i4 Flank:i4 On_Off:b DataAd:i4 DataGr:i4 DataName:s50 MAC:s17 Description:s100"},
        {TOpenDataSets::ReactOpen, "React.xml",
         "ActionID:s20 Function:i4 Flank:i4 On_Off:b DataAd:i4 DataGr:i4 DataName:s50 Email:s200 "
         "TextMessage:s200 NetMessage:s200"},
        {TOpenDataSets::EXTMSGOpen, "EXTMSG.xml",
         "SelectionID:s20 ActionID:s20 Function:i4 Flank:i4 On_Off:b Aad:i4 Agr:i4 AFct:s20 AName:s50 AFlank:s40 "
         "DataAd:i4 DataGr:i4 DataName:s20 TheString:s200 MAccount:s50 MHost:s30 MUserName:s50 MPassword:s40 "
         "MRecipients:s200 MSubject:s50 MBody:s200 InOut:s20 Register:i4 Indexer:i4"},
    };
    // Opening a table whose file is missing writes that file with the listed columns and no rows.
    for (const auto &c : cases) {
        c.open();
        const QByteArray file = dvtest::readFile(projectFile(c.file));
        EXPECT_EQ(FileColumns(file), ExpectedColumns(c.columns)) << c.file;
        EXPECT_FALSE(file.contains("<ROW ")) << c.file;
    }
    // After these opens every screen table is active except the three named here.
    for (TClientDataSet *t : dm().ScreenTables()) {
        const QString name = t->Name();
        const bool opened = !QStringList{"cdsTempBut", "cdsTempAct", "cdsMTStatus"}.contains(name);
        EXPECT_EQ(t->Active(), opened) << name.toStdString();
    }
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();
    // Declaring no fields of its own, the favourites table presents what its file holds.
    EXPECT_EQ(dm().cdsNuvoFavorites.FieldCount(), 49);
}

// A field holds what its stored column holds, whatever width the field was once declared with.
TEST_F(ScreenTablesTest, TextsAreBoundByTheStoredWidth)
{
    const struct
    {
        std::function<void()> open;
        TClientDataSet *table;
        const char *field;
        int width;
    } cases[] = {
        {TOpenDataSets::MTSettingsOpen, &dm().cdsMTSettings, "ProjectName", 200},
        {TOpenDataSets::MTReactOpen, &dm().cdsMTReact, "DataName", 20},
        {TOpenDataSets::WOLActOpen, &dm().cdsWOLAct, "Description", 100},
        {TOpenDataSets::ReactOpen, &dm().cdsReact, "Email", 200},
        {TOpenDataSets::EXTMSGOpen, &dm().cdsEXTMSG, "MAccount", 50},
    };
    // 300 characters is longer than any width in the cases, so each post cuts the text to its
    // stored column width.
    const QString longText(300, QLatin1Char('x'));
    for (const auto &c : cases) {
        c.open();
        c.table->Append();
        c.table->FieldByName(c.field).SetAsString(longText);
        c.table->Post();
        EXPECT_EQ(c.table->FieldByName(c.field).AsString().size(), c.width) << c.field;
    }
}

TEST_F(ScreenTablesTest, NewRowsTakeTheirPageAndButton)
{
    TOpenDataSets::OpenAll_MT_XML();
    addPage("P1", 1);
    dm().cdsMTBut.Append();
    // A new button takes the Screen of the current page.
    EXPECT_EQ(dm().cdsMTBut.FieldByName("Screen").AsString(), "P1");
    dm().cdsMTBut.FieldByName("Name").SetAsString("B3");
    dm().cdsMTBut.Post();

    TClientDataSet &act = dm().cdsMTAct;
    act.Append();
    EXPECT_EQ(act.FieldByName("Screen").AsString(), "P1");
    EXPECT_EQ(act.FieldByName("Button").AsString(), "B3");
    // A new action takes page and button and is named by joining them: P1 and B3 give P1B3.
    EXPECT_EQ(act.FieldByName("Name").AsString(), "P1B3");
    act.Post();
    EXPECT_EQ(act.RecordCount(), 1);

    addButton(dm().cdsMTSpeedBut, "S1", "");
    TClientDataSet &speed = dm().cdsMTSpeedAct;
    speed.Append();
    // A speed action links to its button only, so it gets no page and no name.
    EXPECT_EQ(speed.FieldByName("Button").AsString(), "S1");
    EXPECT_TRUE(speed.FieldByName("Screen").IsNull());
    EXPECT_TRUE(speed.FieldByName("Name").IsNull());
    speed.Cancel();

    // Page and button fill the action's name to its width and no further.
    addPage("PAGE-WITH-A-LONG-ID", 2);
    addButton(dm().cdsMTBut, "BUTTON-LONG", "");
    act.Append();
    EXPECT_EQ(act.FieldByName("Button").AsString(), "BUTTON-LONG");
    // The 19-character page id plus BUTTON-LONG is cut to 20 characters, giving
    // PAGE-WITH-A-LONG-IDB.
    EXPECT_EQ(act.FieldByName("Name").AsString(), QString("PAGE-WITH-A-LONG-IDBUTTON-LONG").left(20));
    act.Cancel();
}

TEST_F(ScreenTablesTest, ActionRuleAndTelegramBytes)
{
    // Marks a case that leaves Flank unset, so the row keeps a null flank.
    constexpr int kNull = INT_MIN;
    struct Case
    {
        const char *actionId;
        int function;
        int flank;
        int dataAd, dataGr;
        const char *dataName;
        std::optional<int> aad, agr;
        const char *aname, *afct, *aflank;
        int lsb, msb;  // after the post; 7 and 9 are the values the row had
    };
    // For a member target, lsb is its address and msb is its group plus the function code: LAMP
    // with function 32 gives 17 and 32 + 2 = 34. DATAW takes address and group from the row
    // itself, giving 5 and 48 + 2 = 50. ZERO, an unknown id and an empty id leave the bytes as
    // they were.
    const Case cases[] = {
        {"DATAW", 48, 0, 5, 2, "Licht", 5, 2, "Licht", "Set", "Loslaten", 5, 50},
        {"LAMP", 32, 1, 0, 0, "", 17, 2, "Lamp keuken", "Toggle", "Indrukken", 17, 34},
        {"ZERO", 48, 2, 0, 0, "", 0, 3, "Zonder adres", "Set", "Indrukken en loslaten", 7, 9},
        {"NOPE", 48, 3, 0, 0, "", std::nullopt, std::nullopt, "Undefined Member", "Set", "Kort drukken", 7, 9},
        {"", 48, 4, 0, 0, "", 0, 0, "", "Set", "", 7, 9},
        {"LAMP", 0, 10, 0, 0, "", 17, 2, "Lamp keuken", "", "Invers volgen", 17, 2},
        // Flank codes without a name show no flank; the row still computes.
        {"LAMP", 16, 11, 0, 0, "", 17, 2, "Lamp keuken", "Reset", "", 17, 18},
        {"LAMP", 16, -1, 0, 0, "", 17, 2, "Lamp keuken", "Reset", "", 17, 18},
        {"LAMP", 16, kNull, 0, 0, "", 17, 2, "Lamp keuken", "Reset", "Loslaten", 17, 18},
        // Nor does a function code without a name.
        {"LAMP", 4096, 99, 0, 0, "", 17, 2, "Lamp keuken", "", "", 17, 4098},
    };
    TOpenDataSets::MTActOpen();
    TOpenDataSets::MTSpeedActOpen();
    TOpenDataSets::MTReactOpen();
    for (TClientDataSet *table : {&dm().cdsMTAct, &dm().cdsMTSpeedAct, &dm().cdsMTReact}) {
        // Without a current button the detail tables show every unlinked row.
        table->SetMasterSource(nullptr, QString());
        const bool telegram = table == &dm().cdsMTAct;
        for (const Case &c : cases) {
            const std::string what = table->Name().toStdString() + " " + c.actionId + " flank " + std::to_string(c.flank);
            table->Append();
            table->FieldByName("ActionID").SetAsString(c.actionId);
            table->FieldByName("Function").SetAsInteger(c.function);
            if (c.flank != kNull)
                table->FieldByName("Flank").SetAsInteger(c.flank);
            table->FieldByName("DataAd").SetAsInteger(c.dataAd);
            table->FieldByName("DataGr").SetAsInteger(c.dataGr);
            table->FieldByName("DataName").SetAsString(c.dataName);
            if (table->FindField("lsb")) {
                table->FieldByName("lsb").SetAsInteger(7);
                table->FieldByName("msb").SetAsInteger(9);
            }
            // Post runs the rule, and flank or function codes without a name must not make it
            // fail.
            ASSERT_NO_THROW(table->Post()) << what;
            const auto shown = [&](const char *f) -> TField & { return table->FieldByName(f); };
            // An unknown member gives null Aad and Agr, while an empty id gives 0.
            EXPECT_EQ(shown("Aad").IsNull() ? std::nullopt : std::optional<int>(shown("Aad").AsInteger()), c.aad) << what;
            EXPECT_EQ(shown("Agr").IsNull() ? std::nullopt : std::optional<int>(shown("Agr").AsInteger()), c.agr) << what;
            EXPECT_EQ(shown("AName").AsString(), c.aname) << what;
            EXPECT_EQ(shown("AFct").AsString(), c.afct) << what;
            EXPECT_EQ(shown("AFlank").AsString(), c.aflank) << what;
            if (table->FindField("lsb")) {
                // Only the page's action table turns its target into telegram bytes.
                EXPECT_EQ(shown("lsb").AsInteger(), telegram ? c.lsb : 7) << what;
                EXPECT_EQ(shown("msb").AsInteger(), telegram ? c.msb : 9) << what;
            }
        }
    }
}

TEST_F(ScreenTablesTest, TelegramBytesFollowTheEditedTarget)
{
    TOpenDataSets::MTActOpen();
    TClientDataSet &act = dm().cdsMTAct;
    act.SetMasterSource(nullptr, QString());
    act.Append();
    act.FieldByName("ActionID").SetAsString("LAMP");
    act.FieldByName("Function").SetAsInteger(48);
    act.Post();
    // LAMP with function 48 gives address 17 and 48 + 2 = 50.
    EXPECT_EQ(act.FieldByName("lsb").AsInteger(), 17);
    EXPECT_EQ(act.FieldByName("msb").AsInteger(), 50);

    // A member added while the table is open is found at the next post. DIM, at address 33 in
    // group 4, gives 33 and 48 + 4 = 52.
    addMember("DIM", 4, 33, "Dimmer");
    act.Edit();
    act.FieldByName("ActionID").SetAsString("DIM");
    act.Post();
    EXPECT_EQ(act.FieldByName("lsb").AsInteger(), 33);
    EXPECT_EQ(act.FieldByName("msb").AsInteger(), 52);

    // A target without an address keeps the bytes of the previous one.
    act.Edit();
    act.FieldByName("ActionID").SetAsString("ZERO");
    act.Post();
    EXPECT_EQ(act.FieldByName("lsb").AsInteger(), 33);
    EXPECT_EQ(act.FieldByName("msb").AsInteger(), 52);
}

TEST_F(ScreenTablesTest, ButtonRuleShowsTheMemberItNames)
{
    TOpenDataSets::OpenAll_MT_XML();
    addPage("P1", 1);
    const struct
    {
        const char *actionId;
        bool shown;
    } cases[] = {{"LAMP", true}, {"EmptyButton", false}, {"", false}, {"NOPE", false}, {"lamp", false}};
    for (TClientDataSet *table : {&dm().cdsMTBut, &dm().cdsMTSpeedBut, &dm().cdsMTCommBut}) {
        int n = 0;
        for (const auto &c : cases) {
            ++n;
            addButton(*table, QStringLiteral("B%1").arg(n), c.actionId, n);
            const std::string what = table->Name().toStdString() + " " + c.actionId;
            if (c.shown) {
                // ActionCapt shows the member's name, Active its On_Off, and IndAd and IndGr its
                // address and group.
                EXPECT_EQ(table->FieldByName("ActionCapt").AsString(), "Lamp keuken") << what;
                EXPECT_TRUE(table->FieldByName("Active").AsBoolean()) << what;
                EXPECT_EQ(table->FieldByName("IndAd").AsInteger(), 17) << what;
                EXPECT_EQ(table->FieldByName("IndGr").AsInteger(), 2) << what;
            } else {
                for (const char *f : {"ActionCapt", "Active", "IndAd", "IndGr"})
                    EXPECT_TRUE(table->FieldByName(f).IsNull()) << what << " " << f;
            }
        }
    }

    // The stored ActionCapt and Active of a file are never what a button shows.
    TOpenDataSets::MTButClose();
    // The closed file holds the buttons. B1, which names LAMP, and B2, which names EmptyButton,
    // are given stored values the rule must override.
    QByteArray file = dvtest::readFile(projectFile("MTBut.xml"));
    file.replace(R"(Name="B1")", R"(Name="B1" ActionCapt="Stale" Active="FALSE")");
    file.replace(R"(Name="B2")", R"(Name="B2" ActionCapt="Stale" Active="TRUE")");
    dvtest::writeFile(projectFile("MTBut.xml"), file);
    TOpenDataSets::MTButOpen();
    TClientDataSet &but = dm().cdsMTBut;
    ASSERT_TRUE(but.Locate("Name", "B1"));
    EXPECT_EQ(but.FieldByName("ActionCapt").AsString(), "Lamp keuken");
    EXPECT_TRUE(but.FieldByName("Active").AsBoolean());
    ASSERT_TRUE(but.Locate("Name", "B2"));
    // B2 names EmptyButton, so on reopening its stale values become null.
    EXPECT_TRUE(but.FieldByName("ActionCapt").IsNull());
    EXPECT_TRUE(but.FieldByName("Active").IsNull());
}

TEST_F(ScreenTablesTest, PagesButtonsAndActionsFollowEachOtherWhileTheFontCursorSeesAll)
{
    TOpenDataSets::OpenAll_MT_XML();
    addPage("P1", 1);
    addButton(dm().cdsMTBut, "B1", "LAMP", 1);
    addButton(dm().cdsMTBut, "B2", "", 2);
    dm().cdsMTAct.Append();
    dm().cdsMTAct.Post();
    addPage("P2", 2);
    addButton(dm().cdsMTBut, "C1", "", 1);
    TOpenDataSets::MTButOpen(); // the font cursor is made at the open
    dm().cdsMTNav.First();

    TClientDataSet &but = dm().cdsMTBut;
    // The button table shows only P1's two buttons, while the font cursor sees all three.
    EXPECT_EQ(but.RecordCount(), 2);
    EXPECT_EQ(dm().cdsMTButFont.RecordCount(), 3);
    but.First();
    EXPECT_EQ(dm().cdsMTAct.RecordCount(), 0); // B1's actions: none
    but.Next();
    // B2 has the one action appended above, named P1B2.
    EXPECT_EQ(dm().cdsMTAct.RecordCount(), 1);
    EXPECT_EQ(dm().cdsMTAct.FieldByName("Name").AsString(), "P1B2");
    // Moving to P2 narrows the buttons to C1 and leaves the font cursor at three.
    dm().cdsMTNav.Next();
    EXPECT_EQ(but.RecordCount(), 1);
    EXPECT_EQ(but.FieldByName("Name").AsString(), "C1");
    EXPECT_EQ(dm().cdsMTButFont.RecordCount(), 3);

    // An edit through the font cursor is an edit of the button.
    ASSERT_TRUE(dm().cdsMTButFont.Locate("Name", "C1"));
    dm().cdsMTButFont.Edit();
    dm().cdsMTButFont.FieldByName("Caption").SetAsString("Via font");
    dm().cdsMTButFont.Post();
    EXPECT_EQ(but.FieldByName("Caption").AsString(), "Via font");
}

TEST_F(ScreenTablesTest, AButtonTableThatFailsToOpenLeavesNoFontCursorOfThePreviousProject)
{
    // The second open makes the font cursor over a table that already holds OLD.
    TOpenDataSets::MTSpeedButOpen();
    addButton(dm().cdsMTSpeedBut, "OLD", "");
    TOpenDataSets::MTSpeedButOpen();
    ASSERT_EQ(dm().cdsMTSpeedButFont.RecordCount(), 1);

    const QString other = m_root.path() + "/Other/";
    // A second project directory holds a file that is not a data packet.
    dvtest::writeFile(other + "MTSpeedBut.xml", "no packet");
    dm().ProjDir = other;
    // The open raises TableError and logs one line. It leaves both the table and its font cursor
    // closed, so OLD is no longer visible, and it does not overwrite the bad file.
    EXPECT_THROW(TOpenDataSets::MTSpeedButOpen(), TableError);
    EXPECT_FALSE(dm().cdsMTSpeedBut.Active());
    EXPECT_FALSE(dm().cdsMTSpeedButFont.Active());
    ASSERT_EQ(errorLines().size(), 1);
    EXPECT_TRUE(errorLines().first().startsWith("TOpenDataSets: cdsMTSpeedBut Fout bij Open: "));
    EXPECT_EQ(dvtest::readFile(other + "MTSpeedBut.xml"), "no packet");
}

TEST_F(ScreenTablesTest, AddedMembersShowTheirScreenMember)
{
    TOpenDataSets::MTAddMembersOpen();
    addMember("SCREEN", 5, 9, "Scherm hal");
    TClientDataSet &added = dm().cdsMTAddMembers;
    added.Append();
    added.FieldByName("MemberID").SetAsString("EXTRA");
    added.FieldByName("ScreenID").SetAsString("SCREEN");
    added.Post();
    // ScreenID is looked up among members, and SCREEN is at address 9 in group 5.
    EXPECT_EQ(added.FieldByName("ScreenAddress").AsInteger(), 9);
    EXPECT_EQ(added.FieldByName("ScreenGroup").AsInteger(), 5);
    EXPECT_EQ(added.FieldByName("ScreenName").AsString(), "Scherm hal");
}

TEST_F(ScreenTablesTest, PlayersShowTheirMemberAndFavouritesFollowThePlayer)
{
    TOpenDataSets::NuvoPlayersOpen();
    TOpenDataSets::NuvoFavoritesOpen();
    TClientDataSet &players = dm().cdsNuvoPlayers;
    TClientDataSet &favs = dm().cdsNuvoFavorites;
    const struct
    {
        const char *mac;
        const char *memberId;
        int address, group;
        const char *name;
    } cases[] = {{"AA", "LAMP", 17, 2, "Lamp keuken"}, {"BB", "", 0, 0, ""}, {"CC", "NOPE", 0, 0, ""}};
    for (const auto &c : cases) {
        players.Append();
        players.FieldByName("Mac").SetAsString(c.mac);
        players.FieldByName("MemberID").SetAsString(c.memberId);
        players.Post();
        EXPECT_EQ(players.FieldByName("Address").AsInteger(), c.address) << c.mac;
        EXPECT_EQ(players.FieldByName("Group").AsInteger(), c.group) << c.mac;
        EXPECT_EQ(players.FieldByName("Name").AsString(), c.name) << c.mac;
    }

    ASSERT_TRUE(players.Locate("Mac", "AA"));
    for (const char *title : {"Radio 1", "Radio 2"}) {
        favs.Append();
        favs.FieldByName("Mac").SetAsString("AA");
        favs.FieldByName("Title1").SetAsString(title);
        favs.Post();
    }
    ASSERT_TRUE(players.Locate("Mac", "CC"));
    favs.Append();
    favs.FieldByName("Mac").SetAsString("CC");
    favs.Post();

    const struct
    {
        const char *mac;
        int favourites;
    } follow[] = {{"AA", 2}, {"BB", 0}, {"CC", 1}};
    // Favourites follow the current player by Mac: two for AA, none for BB and one for CC.
    for (const auto &f : follow) {
        ASSERT_TRUE(players.Locate("Mac", f.mac));
        EXPECT_EQ(favs.RecordCount(), f.favourites) << f.mac;
    }

    // A favourites file of another shape is presented as it is.
    TOpenDataSets::NuvoFavoritesClose();
    // The written file declares only Mac and Title1, with one row for AA.
    dvtest::writeFile(projectFile("NuvoFavorites.xml"),
                      R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
                      R"(<FIELD attrname="Mac" fieldtype="string" WIDTH="40"/><FIELD attrname="Title1" fieldtype="string" WIDTH="100"/>)"
                      R"(</FIELDS><PARAMS/></METADATA><ROWDATA><ROW Mac="AA" Title1="Jazz"/></ROWDATA></DATAPACKET>)");
    TOpenDataSets::NuvoFavoritesOpen();
    ASSERT_TRUE(favs.Active()) << logLines().join('\n').toStdString();
    // The table takes the file's two fields and still follows the current player.
    EXPECT_EQ(favs.FieldCount(), 2);
    ASSERT_TRUE(players.Locate("Mac", "AA"));
    ASSERT_EQ(favs.RecordCount(), 1);
    EXPECT_EQ(favs.FieldByName("Title1").AsString(), "Jazz");
}

TEST_F(ScreenTablesTest, ReactionAndMessageLinesShowTheirTargetAndKeepShadowColumnsEmpty)
{
    TOpenDataSets::ReactOpen();
    TOpenDataSets::EXTMSGOpen();
    TOpenDataSets::WOLActOpen();
    // Each table shows the target DATAW using its own row data as address, group and name, and
    // names function 48 and flank 2.
    for (TClientDataSet *table : {&dm().cdsReact, &dm().cdsEXTMSG, &dm().cdsWOLAct}) {
        const std::string what = table->Name().toStdString();
        table->Append();
        table->FieldByName("ActionID").SetAsString("DATAW");
        table->FieldByName("DataAd").SetAsInteger(5);
        table->FieldByName("DataGr").SetAsInteger(2);
        table->FieldByName("DataName").SetAsString("Licht");
        table->FieldByName("Function").SetAsInteger(48);
        table->FieldByName("Flank").SetAsInteger(2); // the longest flank name, shown whole
        table->Post();
        EXPECT_EQ(table->FieldByName("Aad").AsInteger(), 5) << what;
        EXPECT_EQ(table->FieldByName("Agr").AsInteger(), 2) << what;
        EXPECT_EQ(table->FieldByName("AName").AsString(), "Licht") << what;
        EXPECT_EQ(table->FieldByName("AFct").AsString(), "Set") << what;
        EXPECT_EQ(table->FieldByName("AFlank").AsString(), "Indrukken en loslaten") << what;
    }
    // Saving writes the stored DataName but none of the calculated columns.
    TOpenDataSets::EXTMSGSave();
    const QByteArray file = dvtest::readFile(projectFile("EXTMSG.xml"));
    EXPECT_TRUE(file.contains("DataName=\"Licht\"")) << file.constData();
    for (const char *shadow : {" Aad=", " Agr=", " AFct=", " AName=", " AFlank="})
        EXPECT_FALSE(file.contains(shadow)) << shadow;

    // The incoming cursor shows and edits the same wake-on-LAN rows.
    TClientDataSet &incoming = dm().cdsWOLActIncoming;
    // The incoming cursor holds the one row added to cdsWOLAct, with its calculated fields, and an
    // edit through it shows in cdsWOLAct.
    ASSERT_EQ(incoming.RecordCount(), 1);
    EXPECT_EQ(incoming.FieldByName("AName").AsString(), "Licht");
    incoming.Edit();
    incoming.FieldByName("MAC").SetAsString("00:11:22:33:44:55");
    incoming.Post();
    EXPECT_EQ(dm().cdsWOLAct.FieldByName("MAC").AsString(), "00:11:22:33:44:55");
}

// A rule that has to look a member up while the member file is closed raises the facility's
// closed-table error, which the opener logs, instead of showing the row as if it named no member.
// Whatever else a rule raises during an open is handled as every other error: table errors are
// logged, others reach the caller.
TEST_F(ScreenTablesTest, ErrorsOfRulesDuringAnOpen)
{
    const struct
    {
        void (*open)();
        void (*close)();
        TClientDataSet *table;
        const char *memberField;
    } rules[] = {
        {TOpenDataSets::MTActOpen, TOpenDataSets::MTActClose, &dm().cdsMTAct, "ActionID"},
        {TOpenDataSets::MTReactOpen, TOpenDataSets::MTReactClose, &dm().cdsMTReact, "ActionID"},
        {TOpenDataSets::MTSpeedButOpen, TOpenDataSets::MTSpeedButClose, &dm().cdsMTSpeedBut, "ActionID"},
        {TOpenDataSets::NuvoPlayersOpen, TOpenDataSets::NuvoPlayersClose, &dm().cdsNuvoPlayers, "MemberID"},
        {TOpenDataSets::ReactOpen, TOpenDataSets::ReactClose, &dm().cdsReact, "ActionID"},
        {TOpenDataSets::EXTMSGOpen, TOpenDataSets::EXTMSGClose, &dm().cdsEXTMSG, "ActionID"},
    };
    // Each table first gets a row naming LAMP and is closed with it, so the open below has a row
    // whose rule looks up the member.
    for (const auto &r : rules) {
        r.open();
        r.table->SetMasterSource(nullptr, QString()); // the action table's rows need no button
        r.table->Append();
        r.table->FieldByName(r.memberField).SetAsString("LAMP");
        r.table->Post();
        r.close();
    }
    // Members and both lookup tables are closed, so each rule meets a closed table.
    TOpenDataSets::MembersClose();
    dm().cdsGetMemberData.Close();
    dm().cdsMTLookup1.Close();

    for (const auto &r : rules) {
        const std::string what = r.table->Name().toStdString();
        const qsizetype before = errorLines().size();
        // Each open logs exactly one line carrying the closed-table message and does not throw.
        EXPECT_NO_THROW(r.open()) << what;
        ASSERT_EQ(errorLines().size(), before + 1) << what;
        EXPECT_TRUE(errorLines().last().startsWith("TOpenDataSets: " + r.table->Name()
                                                   + " Fout bij Open: Dit kan niet op een gesloten tabel"))
            << errorLines().last().toStdString();
    }

    // With members open again, MTReact gets a row of its own before its calculation is replaced.
    TOpenDataSets::MembersOpen();
    TOpenDataSets::MTReactOpen();
    dm().cdsMTReact.Append();
    dm().cdsMTReact.FieldByName("ActionID").SetAsString("LAMP");
    dm().cdsMTReact.Post();

    const struct
    {
        std::function<void()> raise;
        bool logged;
    } cases[] = {
        {[] { throw TableError("lookup on a closed table"); }, true},
        {[] { throw GeneralError("refused"); }, false},
    };
    for (const auto &c : cases) {
        // Replacing OnCalcFields makes the calculation raise the case's error. The handler is
        // cleared after the loop.
        dm().cdsMTReact.OnCalcFields = [&c](TClientDataSet &) { c.raise(); };
        TOpenDataSets::MTReactClose();
        const qsizetype before = errorLines().size();
        if (c.logged) {
            // A TableError is logged under the table's name, and the open returns normally.
            EXPECT_NO_THROW(TOpenDataSets::MTReactOpen());
            ASSERT_EQ(errorLines().size(), before + 1);
            EXPECT_TRUE(errorLines().last().startsWith(
                "TOpenDataSets: cdsMTReact Fout bij Open: lookup on a closed table"))
                << errorLines().last().toStdString();
        } else {
            // A GeneralError reaches the caller and adds no log line.
            EXPECT_THROW(TOpenDataSets::MTReactOpen(), GeneralError);
            EXPECT_EQ(errorLines().size(), before);
        }
    }
    dm().cdsMTReact.OnCalcFields = nullptr;
}

} // namespace
