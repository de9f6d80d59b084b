/*
 * Tests TdmCStuff's static lookups against fixed tables: code to member-type number, number to
 * picture name, numbered texts, version blocks, splitting over two lines and e-mail checks. It
 * then uses DataModuleFixture for the parts that read state. These are the recent-projects list
 * and server settings in the shared ini file, the client details in the project ini, and pictures
 * that depend on the current member row. The fixture tests write the ini file on disk and install
 * a new TIniFile on it before calling ReadTheIniData.
 */
#include <gtest/gtest.h>

#include "data/DVC_CStuff.h"
#include "data/uOpenDataSets.h"
#include "platform/Errors.h"
#include "DataModuleFixture.h"

namespace {

TEST(CatalogueLookupTest, MemberTypeNumbers)
{
    const struct
    {
        const char *code;
        int number;
    } cases[] = {
        {"QWT", 1},   {"QUV", 6},   {"quv", 4097}, {"KJ3", 28},  {"Link", 19}, {"QJox", 19}, {"Rolluik", 20},
        {"HoQeK", 26}, {"HoqeK", 4097}, {"ZWY", 4097}, {"", 4097}, {"ana", 219}, {"ana_", 4097}, {"P", 228},
        {"P_1", 4097}, {"P_2", 229}, {"QUV ", 4097},
    };
    // Lookup is exact and case-sensitive: 'quv', 'HoqeK', 'QUV ' and the empty code all give the
    // same 4097. Two codes ('Link', 'QJox') share 19. A code with an underscore counts only as a
    // whole listed code: 'P_2' gives 229, while 'P_1' and 'ana_' do not match.
    for (const auto &c : cases)
        EXPECT_EQ(TdmCStuff::FindMemberType(c.code), c.number) << c.code;
}

TEST(CatalogueLookupTest, PictureNamesByNumberPinsAndName)
{
    const struct
    {
        int number;
        int pins;
        const char *name;
        const char *picture;
    } cases[] = {
        {1, 0, "", "QWT"},           {29, 0, "", "ZWY"},          {229, 0, "", "P_2"},       {228, 0, "", "P_1"},
        {14, 0, "", "KEJ"},          {0, 0, "", "NoImage"},       {30, 0, "", "NoImage"},    {220, 0, "", "NoImage"},
        {-3, 0, "", "NoImage"},      {3, 2, "", "ZAQ2"},          {3, 4, "", "ZAQ4"},        {3, 6, "", "ZAQ6"},
        {3, 8, "", "NoImage"},       {3, 0, "", "NoImage"},
        {20, 0, "Rolluik keuken neer", "RolAf"},
        {20, 0, "Rolluik living op", "RolOp"},
        {20, 0, "Rolluik op en af", "RolAf"},   // the down words are tried first
        {20, 0, "Op", "NoImage"},               // a word at the start does not count
        {20, 0, "Afdak", "NoImage"},
        {20, 0, "xAfdak", "NoImage"},           // position 1 does not count either
        {20, 0, "xyAfdak", "RolAf"},
        {20, 0, "Rolluik", "NoImage"},
        {20, 0, "Rolluik dicht", "RolAf"},
        {20, 0, "Poort uit", "RolAf"},
        {20, 0, "Zolder in", "RolOp"},
    };
    // Pins matter only for number 3: 2, 4 and 6 give ZAQ2, ZAQ4 and ZAQ6, while 0 and 8 give
    // NoImage. The name matters only for 20, where a word is found only from the third character
    // on. So 'xAfdak' gives NoImage but 'xyAfdak' gives RolAf. Numbers without a picture,
    // negatives included, give NoImage.
    for (const auto &c : cases)
        EXPECT_EQ(TdmCStuff::GetImage(c.number, c.pins, c.name), c.picture) << c.number << " " << c.name;
}

TEST(CatalogueLookupTest, NumberedTexts)
{
    // Texts come back as stored, trailing blank included, and numbers without an entry give an
    // empty string rather than failing.
    EXPECT_EQ(TdmCStuff::GetSelectableInfo(4), "Sfeer Actie ");
    EXPECT_EQ(TdmCStuff::GetSelectableInfo(103), "Thermostaat, gebruikt als verwarmen aan/uit");
    for (int n : {0, 8, 50, 100, 105})
        EXPECT_EQ(TdmCStuff::GetSelectableInfo(n), "") << n;

    // The neighbouring numbers 46 and 47 map to the same text.
    EXPECT_EQ(TdmCStuff::FindFactoryMemberText(46), "QA3W3Z");
    EXPECT_EQ(TdmCStuff::FindFactoryMemberText(47), "QA3W3Z");
    EXPECT_EQ(TdmCStuff::FindFactoryMemberText(2), "ZAQ");
    for (int n : {-1, 0, 1, 8, 36, 50})
        EXPECT_EQ(TdmCStuff::FindFactoryMemberText(n), "") << n;

    const struct
    {
        int version;
        const char *code;
    } blocks[] = {
        {1, "QWT"},   {10, "QWT"},  {11, "QEF2W"}, {21, "ZAQ"},  {45, "YEZ"},  {80, "JUQ"}, {81, "GYV"},
        {120, "PUZ"}, {121, ""},    {130, ""},     {150, ""},    {151, "HOQ"}, {210, "DMX"}, {211, ""},
        {0, ""},      {-5, ""},
    };
    // A version maps to the code of its block of ten: 1..10 give QWT, 11 begins QEF2W and 81
    // begins GYV. The gap 121..150, values of 0 or below, and anything past 210 give an empty
    // string.
    for (const auto &b : blocks)
        EXPECT_EQ(TdmCStuff::ClearFactoryMemberType(b.version), b.code) << b.version;

    // The edges 218, 230, 253 and 255 around the named numbers return an empty string.
    EXPECT_EQ(TdmCStuff::GetQef2WName(219), "GroepsReset Dim");
    EXPECT_EQ(TdmCStuff::GetQef2WName(229), "Record Sfeer Dim");
    EXPECT_EQ(TdmCStuff::GetQef2WName(254), "Groepssturing Dim");
    for (int n : {218, 230, 253, 255})
        EXPECT_EQ(TdmCStuff::GetQef2WName(n), "") << n;
}

TEST(CatalogueLookupTest, SplitOverTwoDisplayLines)
{
    const struct
    {
        const char *text;
        const char *r1;
        const char *r2;
    } cases[] = {
        {"", "", ""},
        {"Keuken", "Keuken", ""},
        {"12345678", "12345678", ""},
        {"Living-Tafel", "Living", "Tafel"},
        {"Lamp tuin-rechts", "Lamp", "tuin-rechts"},  // the blank comes after the hyphen in the order
        {"Verlichting", "", ""},
        {"-Verlichting", "", ""},
        {"Garage(links)", "Garage", "links)"},
        {"Lange_naam_hier", "Lange", "naam_hier"},
    };
    // Both outputs start as 'old', so each case also proves the routine overwrites them, with
    // empty strings where nothing fits. A text of 8 characters or fewer goes whole into r1. A
    // longer one is split at a dropped separator such as '-', ' ', '_' or '('. Without a usable
    // separator, or with one only at the start, both lines come back empty.
    for (const auto &c : cases) {
        QString r1 = QStringLiteral("old");
        QString r2 = QStringLiteral("old");
        TdmCStuff::SplitTekst2maal8(c.text, r1, r2);
        EXPECT_EQ(r1, c.r1) << c.text;
        EXPECT_EQ(r2, c.r2) << c.text;
    }
}

TEST(CatalogueLookupTest, EmailAddresses)
{
    const struct
    {
        const char *address;
        bool valid;
    } cases[] = {
        {"jan.de-vries_2@hallo.be", true},
        {"a@abcde.fg", true},
        {"a@.abcd", true},        // a leading dot passes when two characters follow it
        {"@hallo.be", false},
        {"a@a.be", false},        // server part of four characters
        {"a@abcd.e", false},      // the only dot is one of the last two characters
        {"a@abcdef.", false},
        {"a@abcdefg", false},
        {"a@b@hallo.be", false},
        {"jan vries@hallo.be", false},
        {"jan@hallo .be", false},
        {"jos\u00e9@hallo.be", false},
        {"hallo.be", false},
        {"", false},
    };
    // A valid address has one '@' with a name before it, no blanks, and a server part longer than
    // four characters whose dot is not among its last two. A letter such as 'é' fails.
    for (const auto &c : cases)
        EXPECT_EQ(TdmCStuff::IsEmailValid(QString::fromUtf8(c.address)), c.valid) << c.address;
    // An empty string is accepted by CheckAllowed.
    EXPECT_TRUE(CheckAllowed(QString()));
}

// SetUp makes six project folders, A to F, under the fixture's root and points iniPath into the
// data folder. The ini file itself exists only once writeRecent or a test writes it.
class SharedSettingsTest : public DataModuleFixture
{
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        iniPath = dmTheLocations->TheDataFolder + QLatin1String("DVAccessCTRL.ini");
        for (const char *name : {"A", "B", "C", "D", "E", "F"}) {
            folders[name] = m_root.path() + QLatin1String("/") + QLatin1String(name) + QLatin1String("/");
            QDir().mkpath(folders[name]);
        }
    }

    // Writes Dir1..DirN for the given letters and installs a fresh TIniFile on the file, so the
    // next ReadTheIniData sees exactly this content. An empty list leaves a bare [Recent] section.
    void writeRecent(const QStringList &places)
    {
        QByteArray text = "[Recent]\n";
        for (int i = 0; i < places.size(); ++i)
            text += "Dir" + QByteArray::number(i + 1) + "=" + folders.value(places[i]).toUtf8() + "\n";
        dvtest::writeFile(iniPath, text);
        dmTheLocations->TheAppIni = std::make_unique<TIniFile>(iniPath);
    }

    // Maps the five RecentProject fields back to folder letters. A value that is no known folder,
    // such as an empty string, is kept as it is.
    QStringList places() const
    {
        QStringList list;
        for (const QString &p : {dmCStuff->RecentProject1, dmCStuff->RecentProject2, dmCStuff->RecentProject3,
                                 dmCStuff->RecentProject4, dmCStuff->RecentProject5})
            list << folders.key(p, p);
        return list;
    }

    // The recent list as the file on disk holds it, read by a settings object of its own.
    QStringList placesOnDisk() const
    {
        TIniFile ini(iniPath);
        QStringList list;
        for (int i = 1; i <= 5; ++i) {
            const QString p = ini.ReadString("Recent", "Dir" + QString::number(i), QString());
            list << folders.key(p, p);
        }
        return list;
    }

    QString iniPath;
    QMap<QString, QString> folders;
};

TEST_F(SharedSettingsTest, RecentProjectsMoveTheOpenProjectToTheFront)
{
    const struct
    {
        const char *project;
        QStringList expected;
    } cases[] = {
        {"C", {"C", "A", "B", "D", "E"}},
        {"F", {"F", "A", "B", "C", "D"}},
        {"E", {"E", "A", "B", "C", "D"}},
    };
    // The file is rewritten for every case, because each case's read saves a reordered list. The
    // opened folder goes to the front and the others keep their order. A folder already listed (C,
    // E) leaves its old place, and a new one (F) pushes the fifth entry out.
    for (const auto &c : cases) {
        writeRecent({"A", "B", "C", "D", "E"});
        dm().ProjDir = folders[c.project];
        dmCStuff->ReadTheIniData();
        EXPECT_EQ(places(), c.expected) << c.project;
        EXPECT_EQ(placesOnDisk(), c.expected) << c.project;
        EXPECT_EQ(TIniFile(iniPath).ReadString("path", "ProjDir", "none"), folders[c.project]);
    }
}

// With the project already first, the file stays byte for byte the same, and the removed folder B
// still shows in the list.
TEST_F(SharedSettingsTest, OpenProjectInFrontAlreadyWritesNothingAndPrunesNothing)
{
    writeRecent({"A", "B", "C", "D", "E"});
    QDir(folders["B"]).removeRecursively();
    const QByteArray before = dvtest::readFile(iniPath);
    dm().ProjDir = folders["A"];
    dmCStuff->ReadTheIniData();
    EXPECT_EQ(places(), QStringList({"A", "B", "C", "D", "E"}));
    EXPECT_EQ(dvtest::readFile(iniPath), before);
}

// Once the list is rewritten, the removed folder B reads as an empty place in memory but keeps its
// entry on disk.
TEST_F(SharedSettingsTest, MissingFoldersLeaveEmptyPlacesButStayInTheFile)
{
    writeRecent({"A", "B", "C", "D", "E"});
    QDir(folders["B"]).removeRecursively();
    dm().ProjDir = folders["F"];
    dmCStuff->ReadTheIniData();
    EXPECT_EQ(places(), QStringList({"F", "A", "", "C", "D"}));
    EXPECT_EQ(placesOnDisk(), QStringList({"F", "A", "B", "C", "D"}));
}

TEST_F(SharedSettingsTest, ServerEndpointsAndTheirDefaults)
{
    writeRecent({});
    dmCStuff->ReadTheIniData();
    EXPECT_EQ(dmCStuff->SQL_TCPHost, "127.0.0.1");
    EXPECT_EQ(dmCStuff->SQL_TCPPort, 10016);
    EXPECT_EQ(dmCStuff->SQL_HTTPHost, "127.0.0.1");
    EXPECT_EQ(dmCStuff->SQL_HTTPPort, 10017);
    EXPECT_FALSE(dmTheLocations->SaveToDataSnapServer);

    // Key names match in any case (sql_tcphost), and '0x50' is read as the number 80.
    dvtest::writeFile(iniPath, "[server]\nsql_tcphost=db.local\nSQL_TCPPort=211\nSQL_HTTPHost=web.local\n"
                               "SQL_HTTPPort=0x50\nSaveToDataSnapServer=1\n");
    dmTheLocations->TheAppIni = std::make_unique<TIniFile>(iniPath);
    dmCStuff->ReadTheIniData();
    EXPECT_EQ(dmCStuff->SQL_TCPHost, "db.local");
    EXPECT_EQ(dmCStuff->SQL_TCPPort, 211);
    EXPECT_EQ(dmCStuff->SQL_HTTPHost, "web.local");
    EXPECT_EQ(dmCStuff->SQL_HTTPPort, 80);
    EXPECT_TRUE(dmTheLocations->SaveToDataSnapServer);
}

// No settings file was written here, and both calls throw GeneralError.
TEST_F(SharedSettingsTest, WithoutTheSettingsFileTheRecentListIsRefused)
{
    EXPECT_THROW(dmCStuff->ReadTheIniData(), GeneralError);
    EXPECT_THROW(dmCStuff->SetRecentProjects(), GeneralError);
}

TEST_F(SharedSettingsTest, ClientDetailsComplete)
{
    // Before any project ini is installed, the details count as incomplete.
    EXPECT_FALSE(dmCStuff->IsDosGegComplete());
    const struct
    {
        const char *text;
        bool complete;
    } cases[] = {
        {"[Client]\nnaam=Peeters\nemail=info@peeters.be\n", true},
        {"[client]\nNAAM=Peeters\nEMAIL=info@peeters.be\n", true},
        {"[Client]\nemail=info@peeters.be\n", false},
        {"[Client]\nnaam=Peeters\nemail=info@peeters\n", false},
        {"[Client]\nnaam=Peeters\n", false},
    };
    // Both naam and a valid e-mail are needed, and section and key names match in any case. An
    // e-mail without a dot in its server part fails.
    const QString path = projectDir() + QLatin1String("ProjSett.ini");
    for (const auto &c : cases) {
        dvtest::writeFile(path, c.text);
        dmTheLocations->TheProjectIni = std::make_unique<TIniFile>(path);
        EXPECT_EQ(dmCStuff->IsDosGegComplete(), c.complete) << c.text;
    }
}

class MemberPictureTest : public DataModuleFixture
{
};

TEST_F(MemberPictureTest, CurrentMemberRowChoosesThePicture)
{
    // Only the numbers whose picture depends on the row need one.
    EXPECT_THROW(TdmCStuff::GetImage(3), TableError);
    EXPECT_EQ(TdmCStuff::GetImage(6), "QUV");
    // Even with the member table open but empty, 3 and 20 throw TableError, while 1 and 4096
    // answer without a row.
    TOpenDataSets::MembersOpen();
    EXPECT_THROW(TdmCStuff::GetImage(3), TableError);
    EXPECT_THROW(TdmCStuff::GetImage(20), TableError);
    EXPECT_EQ(TdmCStuff::GetImage(1), "QWT");
    EXPECT_EQ(TdmCStuff::GetImage(4096), "NoImage");

    // The edit sets this row's Pins to 4, the value that later picks ZAQ4.
    addMember("IN1", 1, 2, "Ingang");
    dm().cdsMembers.Edit();
    dm().cdsMembers.FieldByName("Pins").SetAsInteger(4);
    dm().cdsMembers.Post();
    addMember("ROL", 1, 3, "Rolluik keuken neer");
    // The last added row is current: its name gives RolAf for 20, and for 3 its pins give NoImage.
    EXPECT_EQ(TdmCStuff::GetImage(20), "RolAf");
    EXPECT_EQ(TdmCStuff::GetImage(3), "NoImage");
    // Locate makes IN1 current again, and its 4 pins give ZAQ4.
    ASSERT_TRUE(dm().cdsMembers.Locate("MemberID", "IN1"));
    EXPECT_EQ(TdmCStuff::GetImage(3), "ZAQ4");
    EXPECT_EQ(TdmCStuff::GetImage(6), "QUV");
}

} // namespace
