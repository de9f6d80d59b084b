/*
 * Checks how TdmTheLocations derives its data folder, log folder and settings file names from a
 * shared base folder. The fixture takes that base from the DVACCESS_SHARED_DIR environment
 * variable and points it at a fresh temporary folder. Each test sets AppName, and for a cloud
 * server also CloudServer and DCSPATH, before calling SetBasicLocations. It then checks the paths,
 * which settings objects exist, and what a settings file puts into the global
 * DataModuleDVS->ProjDir.
 */
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "support/TestSupport.h"

namespace {

// A locator and a data module over a shared folder of the test's own.
class LocationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The previous value is kept so TearDown can put it back, and no later test in the process
        // sees this fixture's folder.
        m_oldShared = qgetenv("DVACCESS_SHARED_DIR");
        qputenv("DVACCESS_SHARED_DIR", m_shared.path().toLocal8Bit());
        // SetBasicLocations writes the project folder read from a settings file into this global
        // module; the sentinel shows whether that happened.
        DataModuleDVS = new TDataModuleDVS;
        DataModuleDVS->ProjDir = QStringLiteral("/untouched/");
    }
    void TearDown() override
    {
        delete DataModuleDVS;
        DataModuleDVS = nullptr;
        qputenv("DVACCESS_SHARED_DIR", m_oldShared);
    }

    // Builds paths in the form the locator's fields take: shared("Domivo/") gives "<tmp>/Domivo/",
    // with the trailing slash.
    QString shared(const QString &rest = QString()) const { return m_shared.path() + QLatin1Char('/') + rest; }

    QTemporaryDir m_shared;
    QByteArray m_oldShared;
};

TEST_F(LocationsTest, FirstStartCreatesBothFoldersAndUsesDefaults)
{
    TdmTheLocations loc;
    loc.AppName = QStringLiteral("DVAccessCTRL");
    // The other tests call only SetBasicLocations and expect the same folders, so the base does
    // not hinge on this call.
    loc.SetTheBaseDir();
    loc.SetBasicLocations();

    EXPECT_EQ(loc.TheDataFolder, shared("Domivo/"));
    EXPECT_EQ(loc.TheLogFolder, shared("DMDV/"));
    EXPECT_TRUE(QFileInfo(loc.TheDataFolder).isDir());
    EXPECT_TRUE(QFileInfo(loc.TheLogFolder).isDir());
    EXPECT_EQ(loc.TheAppIniFileName, shared("Domivo/DVAccessCTRL.ini"));
    ASSERT_TRUE(loc.TheAppIni);
    EXPECT_EQ(loc.TheAppIni->ReadString("Com", "LanHost", "192.168.1.151"), "192.168.1.151");
    EXPECT_EQ(DataModuleDVS->ProjDir, "/untouched/"); // no settings file: the project folder stays
    EXPECT_FALSE(loc.TheServerIni);
    EXPECT_FALSE(loc.TheServerEPIni);
    EXPECT_FALSE(QFileInfo::exists(loc.TheAppIniFileName)); // nothing written without a flush
}

TEST_F(LocationsTest, SettingsFileNameFollowsTheApplicationName)
{
    // Among these cases, DVSXE is the one name mapped to another file name, and only in that exact
    // case. DQServer is the only one that also gets the two server settings files.
    const struct
    {
        const char *appName;
        const char *iniName;
        bool serverFiles;
    } cases[] = {
        {"DVAccessCTRL", "DVAccessCTRL.ini", false},
        {"DVSXE", "dvs.ini", false},
        {"dvsxe", "dvsxe.ini", false},
        {"DQServer", "DQServer.ini", true},
    };
    // A fresh locator per case means no settings object carries over, while the shared folder is
    // reused.
    for (const auto &c : cases) {
        TdmTheLocations loc;
        loc.AppName = QString::fromLatin1(c.appName);
        loc.SetBasicLocations();
        EXPECT_EQ(loc.TheAppIniFileName, shared("Domivo/") + c.iniName) << c.appName;
        EXPECT_EQ(bool(loc.TheServerIni), c.serverFiles) << c.appName;
        EXPECT_EQ(bool(loc.TheServerEPIni), c.serverFiles) << c.appName;
        if (c.serverFiles) {
            EXPECT_EQ(loc.TheServerIniFileName, shared("Domivo/DVServers.ini"));
            EXPECT_EQ(loc.TheServerEPIniFileName, shared("Domivo/ExtProg.ini"));
            EXPECT_NE(loc.TheServerIni.get(), loc.TheServerEPIni.get());
        }
    }
}

TEST_F(LocationsTest, ReadsTheProjectFolderWhateverTheSectionsSpelling)
{
    // The section is written as [PATH] and read as path, so section names match regardless of
    // case. LanPort holds no number, so ReadInteger falls back to its default 10001.
    dvtest::writeFile(shared("Domivo/DVAccessCTRL.ini"), "[PATH]\nProjDir=/home/u/Proj/\n\n[Com]\nLanPort=abc\n");
    TdmTheLocations loc;
    loc.AppName = QStringLiteral("DVAccessCTRL");
    loc.SetBasicLocations();
    EXPECT_EQ(DataModuleDVS->ProjDir, "/home/u/Proj/");
    EXPECT_EQ(loc.TheAppIni->ReadString("path", "ProjDir", ""), "/home/u/Proj/");
    EXPECT_EQ(loc.TheAppIni->ReadInteger("Com", "LanPort", 10001), 10001);
}

TEST_F(LocationsTest, OnlyAFlushedValueIsInTheFileAtTheNextStart)
{
    TdmTheLocations loc;
    loc.AppName = QStringLiteral("DVAccessCTRL");
    loc.SetBasicLocations();
    loc.TheAppIni->WriteString("path", "ProjDir", "/p/");
    loc.TheAppIni->UpdateFile();
    loc.TheAppIni->WriteString("Com", "LanHost", "not flushed");

    // What the next start sees when the program ended without freeing its modules.
    TdmTheLocations next;
    // The first locator is still alive here; the second sees only what UpdateFile put in the file.
    next.AppName = QStringLiteral("DVAccessCTRL");
    next.SetBasicLocations();
    EXPECT_EQ(DataModuleDVS->ProjDir, "/p/");
    EXPECT_EQ(next.TheAppIni->ReadString("Com", "LanHost", "dflt"), "dflt");
}

TEST_F(LocationsTest, CloudServerPlacesBothFoldersUnderItsBase)
{
    QTemporaryDir cloud;
    TdmTheLocations loc;
    loc.AppName = QStringLiteral("DVAccessCTRL");
    // Both must be set before SetBasicLocations, which then takes the folders from DCSPATH instead
    // of the shared folder.
    loc.CloudServer = true;
    loc.DCSPATH = cloud.path();
    loc.SetBasicLocations();
    EXPECT_EQ(loc.TheDataFolder, cloud.path() + "/Domivo/");
    EXPECT_EQ(loc.TheLogFolder, cloud.path() + "/DMDV/");
    EXPECT_TRUE(QFileInfo(loc.TheLogFolder).isDir());
    EXPECT_FALSE(QFileInfo::exists(shared("Domivo")));
}

TEST(AppVersionTest, IsTheBuildsOwnReleaseText)
{
    EXPECT_FALSE(TdmCStuff::GetAppVersionStr().isEmpty());
    // Exactly two dots, as in a release text of the form 1.4.2.
    EXPECT_EQ(TdmCStuff::GetAppVersionStr().count(QLatin1Char('.')), 2);
}

} // namespace
