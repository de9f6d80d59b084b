// The update check against a loopback stand-in of the maker's web server: the outcome on the
// update button, the download at close, and the documents folder as it was.

#include <optional>
#include <ostream>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "ReleaseServer.h"
#include "app/DVC_UpdateCheck.h"
#include "app/uMainForm.h"
#include "data/DVC_CStuff.h"
#include "support/TestSupport.h"

using namespace apptest;

namespace {

// How the address the check uses behaves: Serves answers from m_server, Refuses points at
// refusingPort(), and Hangs reads the request but never answers it.
enum class Server { Serves, Refuses, Hangs };
// Which of the update button's three states the form ends in.
enum class Shown { Nothing, OK, NOK };

// One row of the parameterized suite: what the server does, the file it serves, the state the form
// should end in, and what closing the window should launch.
struct UpdateCase
{
    const char *name;
    Server server;
    QByteArray releaseFile;  // empty: the server has no release file (404)
    Shown shown;
    QString downloadAt;      // the file name whose address opens at close; empty for none
    // The documents folder is removed before start-up, and it must still be absent once the check
    // is done.
    bool noDocumentsFolder = false;
};

void PrintTo(const UpdateCase &c, std::ostream *os)
{
    *os << c.name;
}

// The fixed [DVSXE] section comes first and has its own REL and DLFM. A case therefore passes only
// if the check reads the section named by section. For example, releaseFile("DQServer", "9.0.0",
// "x.dmg") has no DVAccessCTRL section at all.
QByteArray releaseFile(const QString &section, const QString &rel, const QString &dlfm)
{
    return QStringLiteral("[DVSXE]\r\nREL=9.9.9\r\nDLFM=other.dmg\r\n\r\n[%1]\r\nREL=%2\r\nDLFW=win.zip\r\nDLFM=%3\r\n")
        .arg(section, rel, dlfm)
        .toUtf8();
}

// The version the program reports for itself, so SameRelease matches whatever build runs the test.
QString ownRelease()
{
    return TdmCStuff::GetAppVersionStr();
}

// The section name matches in any letter case. Any other REL gives NOK, an older one included. A
// download name containing a slash, a backslash or a control character still gives NOK but opens
// nothing at close, and so does a missing section.
std::vector<UpdateCase> updateCases()
{
    return {
        {"SameRelease", Server::Serves, releaseFile("DVAccessCTRL", ownRelease(), "new.dmg"), Shown::OK, {}},
        {"SectionNameInAnyCase", Server::Serves, releaseFile("dvaccessctrl", ownRelease(), "new.dmg"), Shown::OK, {}},
        {"OtherRelease", Server::Serves, releaseFile("DVAccessCTRL", "9.0.0", "DVAccessCTRL 9.0.0.dmg"), Shown::NOK,
         "DVAccessCTRL 9.0.0.dmg"},
        {"OlderReleaseCountsToo", Server::Serves, releaseFile("DVAccessCTRL", "0.1", "old.dmg"), Shown::NOK, "old.dmg"},
        {"NoSectionForTheApplication", Server::Serves, releaseFile("DQServer", "9.0.0", "x.dmg"), Shown::NOK, {}},
        {"DownloadNameWithAPath", Server::Serves, releaseFile("DVAccessCTRL", "9.0.0", "../../etc/x.dmg"), Shown::NOK,
         {}},
        {"DownloadNameWithABackslash", Server::Serves, releaseFile("DVAccessCTRL", "9.0.0", "..\\x.dmg"), Shown::NOK,
         {}},
        {"DownloadNameWithAControlCharacter", Server::Serves, releaseFile("DVAccessCTRL", "9.0.0", "x\x1b.dmg"),
         Shown::NOK, {}},
        {"NotFound", Server::Serves, {}, Shown::Nothing, {}},
        {"Refused", Server::Refuses, {}, Shown::Nothing, {}},
        {"Hanging", Server::Hangs, {}, Shown::Nothing, {}},
        // The release file cannot be stored: the check ends there, and no folder is made for it.
        {"NoDocumentsFolder", Server::Serves, releaseFile("DVAccessCTRL", "9.0.0", "new.dmg"), Shown::Nothing, {},
         true},
    };
}

} // namespace

class UpdateCheckTest : public AppFixture, public ::testing::WithParamInterface<UpdateCase>
{
protected:
    // Read from the environment on each call, so every test sees the value currently set.
    static QString documentsFolder() { return qEnvironmentVariable("DVACCESS_DOCUMENTS_DIR"); }
    static QString usersUpdateFile() { return documentsFolder() + QLatin1String("/Update.txt"); }

    // Writes the project and settings, then starts the form with a fresh dmUpdateCheck. The
    // default time-out is 30 s; the parameterized test passes 300 ms so that Hanging finishes
    // quickly.
    void startAgainst(const QString &address, int transferTimeout = 30000)
    {
        writeProject({{"QUV1", 1, 5, "Voordeur", "QUV_45", 6}});
        writeSettings({.projDir = projectDir()});
        pointWebServerAt(address);
        // Made before start-up so the check runs with the test's time-out.
        dmUpdateCheck = new TdmUpdateCheck;
        dmUpdateCheck->TransferTimeout = transferTimeout;
        start();
    }

    void waitForTheCheck()
    {
        // Waits up to 60 s for the check to finish. The extra processEvents lets the queued
        // outcome reach the form's labels before they are read.
        ASSERT_TRUE(waitFor([] { return dmUpdateCheck->Finished(); }, 60000));
        QCoreApplication::processEvents();
    }

    // Constructed with the fixture, so it is already listening before any test serves a path.
    ReleaseServer m_server;
};

TEST_P(UpdateCheckTest, OutcomeAndDownloadAtClose)
{
    const UpdateCase &c = GetParam();
    // Nothing is served for an empty file, so the request gets a 404.
    if (!c.releaseFile.isEmpty())
        m_server.Serve(QStringLiteral("/Software/Update.ini"), c.releaseFile);
    m_server.SetHanging(c.server == Server::Hangs);
    // The user's own Update.txt (here one that would read as another release) is neither read,
    // replaced nor removed, and the check leaves no file of its own behind.
    const QByteArray usersOwn = "[DVAccessCTRL]\nREL=the user's own\n";
    // Otherwise the user's own Update.txt is put in place, so the test can show it is left exactly
    // as it was.
    if (c.noDocumentsFolder)
        ASSERT_TRUE(QDir(documentsFolder()).removeRecursively());
    else
        dvtest::writeFile(usersUpdateFile(), usersOwn);

    // The 300 ms transfer time-out bounds the Hanging case.
    startAgainst(c.server == Server::Refuses ? QStringLiteral("http://127.0.0.1:%1").arg(refusingPort())
                                             : m_server.Address(),
                 300);
    waitForTheCheck();

    // A refused connection never reaches m_server; in every other case exactly one GET arrives.
    if (c.server != Server::Refuses) {
        EXPECT_EQ(m_server.Requests(), QStringList{"GET /Software/Update.ini"});
    }
    // The folder exists exactly when the case did not remove it. Its only entry is the user's
    // file, unchanged.
    EXPECT_EQ(QFileInfo::exists(documentsFolder()), !c.noDocumentsFolder);
    if (!c.noDocumentsFolder) {
        EXPECT_EQ(dvtest::readFile(usersUpdateFile()), usersOwn);
        EXPECT_EQ(QDir(documentsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"Update.txt"});
    }
    // Shown::Nothing leaves the label at "Update..." with both images hidden. OK and NOK each show
    // their image and tooltip.
    switch (c.shown) {
    case Shown::Nothing:
        EXPECT_EQ(MainForm->lblUpdate->text(), "Update...");
        EXPECT_TRUE(MainForm->imgUpdateOK->isHidden());
        EXPECT_TRUE(MainForm->imgUpdateNOK->isHidden());
        break;
    case Shown::OK:
        EXPECT_EQ(MainForm->lblUpdate->text(), "OK");
        EXPECT_FALSE(MainForm->imgUpdateOK->isHidden());
        EXPECT_EQ(MainForm->btnUpdate->toolTip(), "Je gebruikt op dit moment de recentste versie");
        break;
    case Shown::NOK:
        EXPECT_EQ(MainForm->lblUpdate->text(), "NOK");
        EXPECT_FALSE(MainForm->imgUpdateNOK->isHidden());
        EXPECT_EQ(MainForm->btnUpdate->toolTip(),
                  "Een nieuwere versie wordt gedownload bij het afsluiten van dit programma");
        break;
    }

    // Cleared so that only what close does is compared.
    effects.clear();
    MainForm->close();
    QStringList expected;
    // The order is checked, because effects is compared as a list: the message, then the xdg-open
    // launch of the download address, then exit 0.
    if (!c.downloadAt.isEmpty()) {
        expected << QStringLiteral("message: Het downloaden van een nieuwe versie zal nu starten.\rBinnen enkele "
                                   "ogenblikken zal het bestand in je standaard downloadmap terug te vinden zijn.")
                 << QStringLiteral("launch: xdg-open ") + TdmUpdateCheck::DownloadAddress(c.downloadAt);
        // The download address always falls under the fixed Software folder, whatever file name is
        // given.
        EXPECT_TRUE(TdmUpdateCheck::DownloadAddress(c.downloadAt).startsWith("https://www.domivo.example/Software/"));
    }
    expected << QStringLiteral("exit: 0");
    EXPECT_EQ(effects, expected);
}

INSTANTIATE_TEST_SUITE_P(Releases, UpdateCheckTest, ::testing::ValuesIn(updateCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Unparameterized, so the TEST_F tests below reuse the fixture outside the Releases suite.
class UpdateCheckStopTest : public UpdateCheckTest
{
};

// With the default 30 s time-out and a server that hangs, the fetch is still pending when the test
// ends.
TEST_F(UpdateCheckStopTest, AFetchStillWaitingEndsWithTheModule)
{
    m_server.SetHanging(true);
    startAgainst(m_server.Address());
    ASSERT_TRUE(waitFor([&] { return !m_server.Requests().isEmpty(); }));
    EXPECT_FALSE(dmUpdateCheck->Finished());
    EXPECT_EQ(MainForm->lblUpdate->text(), "Update...");
    // TearDown frees the modules; the worker must give up its fetch rather than keep it waiting.
}

// A second Check4Update on the same module asks the server for nothing. The waitFor that is never
// true just runs events for 100 ms, and LocalRel keeps the first check's release rather than
// "other".
TEST_F(UpdateCheckStopTest, OnlyTheFirstCheckOfARunFetches)
{
    m_server.Serve(QStringLiteral("/Software/Update.ini"), releaseFile("DVAccessCTRL", ownRelease(), "x.dmg"));
    startAgainst(m_server.Address());
    waitForTheCheck();
    dmUpdateCheck->Check4Update("DVAccessCTRL", "other");
    waitFor([] { return false; }, 100);
    EXPECT_EQ(m_server.Requests().size(), 1);
    EXPECT_EQ(dmUpdateCheck->LocalRel(), ownRelease());
}

// Releases are compared with letter case counted: "3.1.1 beta" against "3.1.1 Beta" is reported as
// ready.
TEST_F(UpdateCheckStopTest, AReleaseDifferingOnlyInLetterCaseIsANewerOne)
{
    startAgainst(m_server.Address());
    waitForTheCheck();
    // The program's own version holds no letter, so a check of its own compares a release that does.
    const struct
    {
        const char *local;
        const char *remote;
        bool ready;
    } cases[] = {
        {"3.1.1 Beta", "3.1.1 Beta", false},
        {"3.1.1 Beta", "3.1.1 beta", true},
        {"3.1.1 Beta", "3.1.1 BETA", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remote);
        m_server.Serve(QStringLiteral("/Software/Update.ini"), releaseFile("DVAccessCTRL", c.remote, "x.dmg"));
        // A fresh module for each row. Serve has just replaced the served file, and the callback
        // stores the outcome in ready.
        TdmUpdateCheck check;
        std::optional<bool> ready;
        check.UpdateResult = [&](bool UpdateReady, const QString &, const QString &, const QString &) {
            ready = UpdateReady;
        };
        check.Check4Update(QStringLiteral("DVAccessCTRL"), QLatin1String(c.local));
        // Waits only until UpdateResult has run once, then compares the flag it was given.
        ASSERT_TRUE(waitFor([&] { return ready.has_value(); }));
        EXPECT_EQ(*ready, c.ready);
    }
}
