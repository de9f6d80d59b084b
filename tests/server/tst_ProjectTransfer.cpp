#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ServerFixture.h"
#include "data/uFileNames.h"
#include "platform/Errors.h"
#include "platform/TIniFile.h"
#include "server/DataSnapError.h"
#include "support/TestSupport.h"

namespace {

using Screens = ProjectStore::Screens;

const QString Kitchen = QStringLiteral("Wohnküche");
const QString Hall = QStringLiteral("Çağrı hal");

class ProjectTransferTest : public ServerFixture
{
protected:
    // On the server: project files 0 (empty), 1 (exactly 1 MiB), 2 (2.5 MiB) and 5, two mobile
    // screens with names outside ASCII, and no touch screens.
    void seedServer()
    {
        ProjectStore s = store();
        s.putFile("P", 0, QByteArray());
        s.putFile("P", 1, payload(1024 * 1024, 1));
        s.putFile("P", 2, payload(5 * 512 * 1024, 2));
        s.putFile("P", 5, "old");
        s.putFile("P", 5, "dmx");
        s.putScreenFile(Screens::Mobile, "P", Kitchen, 0, "kitchen 0");
        s.putScreenFile(Screens::Mobile, "P", Kitchen, 6, payload(4000, 3));
        s.putScreenFile(Screens::Mobile, "P", Hall, 3, "hall 3");
    }

    QString staging(const QString &rest = QString()) const { return logFolder("P/") + rest; }
    QByteArray staged(const QString &rest) const { return dvtest::readFile(staging(rest)); }
};

TEST_F(ProjectTransferTest, DownloadFetchesEveryNewerFileByteForByteAndRecordsTheVersions)
{
    seedServer();
    startServer();

    m_link->DataSnapServerProjectGET("P");

    EXPECT_FALSE(m_link->SQLConnection1.Connected());
    EXPECT_TRUE(QFileInfo(staging("ProjSett.ini")).isFile());
    EXPECT_EQ(staged("ProjSett.ini"), QByteArray());
    EXPECT_EQ(staged("Members.xml"), payload(1024 * 1024, 1));
    EXPECT_EQ(staged("VQH.xml"), payload(5 * 512 * 1024, 2));
    EXPECT_EQ(staged("DMX.xml"), "dmx");
    EXPECT_EQ(QDir(staging()).entryList(QDir::Files, QDir::Name),
              QStringList({"DMX.xml", "Members.xml", "ProjSett.ini", "VQH.xml", "version.ini"}));

    EXPECT_EQ(QDir(staging("Mobile")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({Kitchen, Hall}));
    EXPECT_EQ(staged("Mobile/" + Kitchen + "/ProjSett.ini"), "kitchen 0");
    EXPECT_EQ(staged("Mobile/" + Kitchen + "/iPhoneSettings.xml"), payload(4000, 3));
    EXPECT_EQ(QDir(staging("Mobile/" + Kitchen)).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(QDir(staging("Mobile/" + Hall)).entryList(QDir::Files), QStringList({"iPhoneAct.xml"}));
    EXPECT_FALSE(QFileInfo::exists(staging("Touch")));

    const TIniFile versions(staging("version.ini"));
    for (const auto &[name, version] : {std::pair{"ProjSett.ini", 1}, {"Members.xml", 1}, {"VQH.xml", 1}, {"DMX.xml", 2}})
        EXPECT_EQ(versions.ReadInteger("version", name, -1), version) << name;
    EXPECT_FALSE(versions.ValueExists("version", "KJ3.xml"));
    EXPECT_EQ(versions.ReadInteger("mobile", Kitchen, -1), 2);
    EXPECT_EQ(versions.ReadInteger("mobile", Hall, -1), 1);
    EXPECT_FALSE(versions.SectionExists("touch"));
}

TEST_F(ProjectTransferTest, DownloadSkipsFilesNotNewerThanTheLocalCopyAndFilesWithoutStream)
{
    seedServer();
    // Members.xml is as new locally as on the server; DMX.xml is older.
    dvtest::writeFile(dataFolder("P/version.ini"), "[version]\nMembers.xml=1\nDMX.xml=1\nQWT.xml=7\n");
    ProjectServerOptions options;
    options.noStream.insert("GetFile", {2});
    options.noStream.insert("GetFileMobiel", {0});
    startServer(options);

    m_link->DataSnapServerProjectGET("P");

    EXPECT_FALSE(calls().contains("GetFile(P, 1)"));
    EXPECT_TRUE(calls().contains("GetFile(P, 5)"));
    EXPECT_FALSE(QFileInfo::exists(staging("Members.xml")));
    EXPECT_FALSE(QFileInfo::exists(staging("VQH.xml")));
    EXPECT_FALSE(QFileInfo::exists(staging("Mobile/" + Kitchen + "/ProjSett.ini")));
    EXPECT_TRUE(QFileInfo::exists(staging("Mobile/" + Kitchen + "/iPhoneSettings.xml")));
    const TIniFile versions(staging("version.ini"));
    EXPECT_EQ(versions.ReadInteger("version", "Members.xml", -1), 1);
    EXPECT_EQ(versions.ReadInteger("version", "DMX.xml", -1), 2);
    EXPECT_EQ(versions.ReadInteger("version", "QWT.xml", -1), 7);
    EXPECT_FALSE(versions.ValueExists("version", "VQH.xml"));
}

TEST_F(ProjectTransferTest, DownloadWithNothingNewLeavesTheStagedVersionFileAsTheLocalOne)
{
    store().putFile("P", 0, "settings");
    const QByteArray local = "[Version]\nProjSett.ini=3\n\n; kept as it is\n";
    dvtest::writeFile(dataFolder("P/version.ini"), local);
    startServer();

    m_link->DataSnapServerProjectGET("P");

    EXPECT_EQ(staged("version.ini"), local);
    EXPECT_FALSE(QFileInfo::exists(staging("ProjSett.ini")));
}

TEST_F(ProjectTransferTest, StaleStagingFolderIsEmptiedWithoutFollowingLinksOutOfIt)
{
    store().putFile("P", 0, "settings");
    startServer();
    const QString outside = path("outside/");
    dvtest::writeFile(outside + "keep.txt", "keep");

    for (const bool stagingIsLink : {false, true}) {
        SCOPED_TRACE(stagingIsLink);
        QDir(staging()).removeRecursively();
        QFile::remove(logFolder("P"));
        if (stagingIsLink) {
            ASSERT_TRUE(QFile::link(outside, logFolder("P")));
        } else {
            dvtest::writeFile(staging("old.txt"), "old");
            dvtest::writeFile(staging("Mobile/Gone/ProjSett.ini"), "gone");
            ASSERT_TRUE(QFile::link(outside, staging("Mobile/link")));
        }

        m_link->DataSnapServerProjectGET("P");

        EXPECT_FALSE(QFileInfo(logFolder("P")).isSymLink());
        EXPECT_EQ(QDir(staging()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
                  QStringList({"ProjSett.ini", "version.ini"}));
        EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList({"keep.txt"}));
    }
}

TEST_F(ProjectTransferTest, FailureInMidTransferKeepsTheEntriesSoFarAndClosesTheConnection)
{
    seedServer();
    struct Case
    {
        const char *fault;
        const char *method;
        int call;
        QString message;
        QStringList recorded;
    } cases[] = {
        {"server error", "FileVersion", 3, "Injected failure of FileVersion call 3", {"ProjSett.ini", "Members.xml"}},
        {"body cut short", "GetFile", 2, "cut short", {"ProjSett.ini"}},
        {"screen file error", "GetFileMobiel", 9, "Injected failure of GetFileMobiel call 9", {"DMX.xml"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        ProjectServerOptions options;
        (QByteArray(c.fault) == "body cut short" ? options.cutCall : options.failCall).insert(c.method, c.call);
        startServer(options);

        try {
            m_link->DataSnapServerProjectGET("P");
            ADD_FAILURE() << "no error";
        } catch (const DataSnapError &e) {
            EXPECT_TRUE(e.message().contains(c.message)) << e.message().toStdString();
        }

        EXPECT_FALSE(m_link->SQLConnection1.Connected());
        const TIniFile versions(staging("version.ini"));
        for (const QString &name : c.recorded)
            EXPECT_EQ(versions.ReadInteger("version", name, -1), name == "DMX.xml" ? 2 : 1) << name.toStdString();
        if (QByteArray(c.fault) == "body cut short") {
            EXPECT_FALSE(versions.ValueExists("version", "Members.xml"));
            EXPECT_FALSE(QFileInfo::exists(staging("Members.xml")));
        }
        if (QByteArray(c.fault) == "screen file error") {
            // The first screen (by name, Kitchen) is done; the second failed at its second file.
            EXPECT_TRUE(versions.ValueExists("mobile", Kitchen));
            EXPECT_FALSE(versions.ValueExists("mobile", Hall));
            EXPECT_EQ(staged("Mobile/" + Kitchen + "/iPhoneSettings.xml"), payload(4000, 3));
        }
    }
}

TEST_F(ProjectTransferTest, HostileScreenNamesAreRefusedAndNothingOutsideTheStagingFolderChanges)
{
    store().putFile("P", 0, "settings");
    dvtest::writeFile(logFolder("victim/ProjSett.ini"), "victim");
    const QString names[] = {"",    ".",    "..",   "../../victim", "a/b", "a\\b", QString::fromUtf16(u"a\0b", 3),
                             "a\nb", "a\rb", "a=b"};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        ProjectServerOptions options;
        options.hostileNames = {name};
        startServer(options);

        EXPECT_THROW(m_link->DataSnapServerProjectGET("P"), GeneralError);

        EXPECT_FALSE(m_link->SQLConnection1.Connected());
        EXPECT_EQ(dvtest::readFile(logFolder("victim/ProjSett.ini")), "victim");
        EXPECT_EQ(QDir(logFolder("victim")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
        EXPECT_EQ(staged("ProjSett.ini"), "settings");
        EXPECT_TRUE(QDir(staging("Mobile")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        const TIniFile versions(staging("version.ini"));
        EXPECT_EQ(versions.ReadInteger("version", "ProjSett.ini", -1), 1); // written by the clean-up
        EXPECT_FALSE(versions.SectionExists("mobile"));
    }

    // An upload records the name the server gives back as a key: refused the same way.
    dvtest::writeFile(dataFolder("P/Mobile/Screen/ProjSett.ini"), "screen");
    ProjectServerOptions options;
    options.hostileNames = {"a\nb"};
    startServer(options);
    EXPECT_THROW(m_link->DataSnapServerProjectPUT("P"), GeneralError);
    EXPECT_FALSE(TIniFile(dataFolder("P/version.ini")).SectionExists("mobile"));
}

TEST_F(ProjectTransferTest, UnsafeProjectIdIsRefusedBeforeAnythingIsOpened)
{
    startServer();
    dvtest::writeFile(logFolder("keep.txt"), "keep");
    dvtest::writeFile(dataFolder("keep.txt"), "keep");
    for (const QString &id : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../data"),
                              QStringLiteral("a/b"), QStringLiteral("x\ny")}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_THROW(m_link->DataSnapServerProjectGET(id), GeneralError);
        EXPECT_THROW(m_link->DataSnapServerProjectPUT(id), GeneralError);
    }
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_EQ(dvtest::readFile(logFolder("keep.txt")), "keep");
    EXPECT_EQ(dvtest::readFile(dataFolder("keep.txt")), "keep");
}

TEST_F(ProjectTransferTest, UploadSendsOnlyExistingFilesAndRecordsTheServersVersions)
{
    store().putFile("P", 3, "server copy");
    store().putFile("P", 3, "server copy");
    dvtest::writeFile(dataFolder("P/ProjSett.ini"), "settings");
    dvtest::writeFile(dataFolder("P/KJ3.xml"), payload(5 * 512 * 1024, 4));
    dvtest::writeFile(dataFolder("P/Mobile/" + Kitchen + "/ProjSett.ini"), "m0");
    dvtest::writeFile(dataFolder("P/Mobile/" + Kitchen + "/iPhoneNav.xml"), "m5");
    dvtest::writeFile(dataFolder("P/Mobile/" + Kitchen + "/unknown.xml"), "ignored");
    dvtest::writeFile(dataFolder("P/Touch/Hal/MTSpeedButtons.xml"), "t15");
    startServer();

    m_link->DataSnapServerProjectPUT("P");

    EXPECT_FALSE(m_link->SQLConnection1.Connected());
    EXPECT_EQ(calls(), QStringList({
                           "PutFile(P, 0, <8 bytes>)",
                           "FileVersion(P, 0)",
                           "PutFile(P, 3, <2621440 bytes>)",
                           "FileVersion(P, 3)",
                           "PutFileMobiel(P, " + Kitchen + ", 0, <2 bytes>)",
                           "PutFileMobiel(P, " + Kitchen + ", 5, <2 bytes>)",
                           "GetMobielNaamVersie(P, 0, " + Kitchen + ", 0)",
                           "PutFileTouch(P, Hal, 15, <3 bytes>)",
                           "GetTouchNaamVersie(P, 0, Hal, 2)",
                       }));
    EXPECT_EQ(store().file("P", 3), payload(5 * 512 * 1024, 4));
    EXPECT_EQ(store().screenFile(Screens::Touch, "P", "Hal", 15), "t15");

    const TIniFile versions(dataFolder("P/version.ini"));
    EXPECT_EQ(versions.ReadInteger("version", "ProjSett.ini", -1), 1);
    EXPECT_EQ(versions.ReadInteger("version", "KJ3.xml", -1), 3);
    EXPECT_FALSE(versions.ValueExists("version", "Members.xml"));
    EXPECT_EQ(versions.ReadInteger("mobile", Kitchen, -1), 2);
    EXPECT_EQ(versions.ReadInteger("touch", "Hal", -1), 1);
}

TEST_F(ProjectTransferTest, UploadOfAMissingProjectFolderIsAnErrorAndSendsNothing)
{
    startServer();
    EXPECT_THROW(m_link->DataSnapServerProjectPUT("Absent"), FileSystemError);
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dataFolder("Absent")));
}

TEST_F(ProjectTransferTest, VersionFileThatCannotBeWrittenIsReportedUnlessAnotherErrorCameFirst)
{
    dvtest::writeFile(dataFolder("P/ProjSett.ini"), "settings");
    dvtest::writeFile(dataFolder("P/Members.xml"), "members");
    ASSERT_TRUE(QDir().mkpath(dataFolder("P/version.ini"))); // a folder where the file belongs

    startServer();
    try {
        m_link->DataSnapServerProjectPUT("P");
        FAIL() << "no error";
    } catch (const FileSystemError &e) {
        EXPECT_TRUE(e.message().contains("version.ini")) << e.message().toStdString();
    }
    EXPECT_FALSE(m_link->SQLConnection1.Connected());

    ProjectServerOptions options;
    options.failCall.insert("PutFile", 2);
    startServer(options);
    try {
        m_link->DataSnapServerProjectPUT("P");
        FAIL() << "no error";
    } catch (const DataSnapError &e) {
        EXPECT_EQ(e.message(), "Injected failure of PutFile call 2");
    }
}

TEST_F(ProjectTransferTest, DownloadGoesOnWhenTheLocalVersionFileCannotBeCopied)
{
    store().putFile("P", 0, "settings");
    ASSERT_TRUE(QDir().mkpath(dataFolder("P/version.ini")));
    startServer();
    QStringList shown;
    m_link->OnShowMessage = [&shown](const QString &text) { shown << text; };

    m_link->DataSnapServerProjectGET("P");

    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(staged("ProjSett.ini"), "settings");
    EXPECT_EQ(TIniFile(staging("version.ini")).ReadInteger("version", "ProjSett.ini", -1), 1);
}

} // namespace
