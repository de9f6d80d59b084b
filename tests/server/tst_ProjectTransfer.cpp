#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "ServerFixture.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "data/uFileNames.h"
#include "platform/Errors.h"
#include "platform/TIniFile.h"
#include "server/DataSnapError.h"
#include "support/FullDisk.h"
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

    // Every file below folder, hidden ones and a writer's leftovers included, by relative path in
    // name order, as one text that a failed expectation shows readably.
    static std::string filesBelow(const QString &folder)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(folder).relativeFilePath(it.next());
        files.sort();
        return files.join(QLatin1String(" | ")).toStdString();
    }

    // Stops the server and empties its store, before the next case of a table.
    void restartWithEmptyStore()
    {
        m_server.reset();
        ASSERT_TRUE(QDir(serverRoot()).removeRecursively());
    }
};

// Runs a download that must fail with an error of kind Error whose message holds text. A call
// time-out well below the default keeps a client that waits for a body that never comes short.
template<typename Error>
void expectDownloadError(TDataSnapLink &link, const QString &ProjectID, const QString &text)
{
    link.SQLConnection1.Params.insert("CommunicationTimeout", "5000");
    try {
        link.DataSnapServerProjectGET(ProjectID);
        ADD_FAILURE() << "no error";
    } catch (const DvError &e) {
        EXPECT_NE(dynamic_cast<const Error *>(&e), nullptr) << "another kind of error: " << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(text)) << e.message().toStdString();
    }
    EXPECT_FALSE(link.SQLConnection1.Connected());
}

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

    // A project id is a folder name only, never a settings key: "=" is no reason to refuse it.
    const QString id = QStringLiteral("a=b");
    store().putFile(id, 0, "settings");
    dvtest::writeFile(dataFolder(id + "/ProjSett.ini"), "local");
    EXPECT_NO_THROW(m_link->DataSnapServerProjectGET(id));
    EXPECT_EQ(dvtest::readFile(logFolder(id + "/ProjSett.ini")), "settings");
    EXPECT_NO_THROW(m_link->DataSnapServerProjectPUT(id));
    EXPECT_EQ(store().file(id, 0), "local");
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

// The program reaches the transfers through the project data module, which owns the link. A local
// version file that cannot be copied is told to the user and written to the day log, and the
// download goes on without it.
TEST_F(ProjectTransferTest, TheDataModuleRunsTheTransfersThroughItsLink)
{
    store().putFile("P", 0, "settings");
    ASSERT_TRUE(QDir().mkpath(dataFolder("P/version.ini"))); // a folder where the file belongs
    dvtest::writeFile(dataFolder("Q/ProjSett.ini"), "local settings");
    startServer();
    ASSERT_TRUE(dmCStuff->SetLogListFileName());

    TDataModuleDVS dm;
    EXPECT_THROW(dm.DataSnapServerProjectGET("P"), GeneralError);
    auto link = std::make_unique<TDataSnapLink>();
    TDataSnapLink &installed = *link;
    QStringList shown;
    link->OnShowMessage = [&shown](const QString &text) { shown << text; };
    dm.SetDataSnapLink(std::move(link));
    EXPECT_FALSE(dm.ConnectToDataSnap(true, false));
    EXPECT_EQ(installed.SQLConnection1.Params.value("Port"), QString::number(m_port));

    dm.DataSnapServerProjectGET("P");

    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.first().contains(dataFolder("P/version.ini"))) << shown.first().toStdString();
    const QStringList logged = dmCStuff->LogList ? dmCStuff->LogList->filter("DataSnapServerProjectGET") : QStringList();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith("DataSnapServerProjectGET: " + shown.first() + " @ "))
        << logged.first().toStdString();
    EXPECT_EQ(staged("ProjSett.ini"), "settings");
    EXPECT_EQ(TIniFile(staging("version.ini")).ReadInteger("version", "ProjSett.ini", -1), 1);

    dm.DataSnapServerProjectPUT("Q");
    EXPECT_EQ(store().file("Q", 0), "local settings");
    EXPECT_FALSE(installed.SQLConnection1.Connected());
}

// Name and version are two variables of the download: each screen call sends what the one before
// left in them, the first touch screen's call what the last mobile screen's left.
TEST_F(ProjectTransferTest, DownloadCarriesScreenNameAndVersionFromCallToCall)
{
    seedServer(); // mobile screens Kitchen (version 2) and Hall (version 1)
    store().putScreenFile(Screens::Touch, "P", "Hal", 0, "t0");
    startServer();

    m_link->DataSnapServerProjectGET("P");

    EXPECT_EQ(calls().filter("NaamVersie"), QStringList({
                                                "GetMobielNaamVersie(P, 0, , 0)",
                                                "GetMobielNaamVersie(P, 1, " + Kitchen + ", 2)",
                                                "GetTouchNaamVersie(P, 0, " + Hall + ", 1)",
                                            }));
    EXPECT_EQ(TIniFile(staging("version.ini")).ReadInteger("touch", "Hal", -1), 1);
}

TEST_F(ProjectTransferTest, DownloadStopsAtEachLimitWithoutAPartialFile)
{
    constexpr qint64 KiB = 1024;
    using Limits = TDataSnapLink::TransferLimits;
    const Limits defaults;
    ASSERT_EQ(defaults.fileBytes, 64 * KiB * KiB);
    ASSERT_EQ(defaults.transferBytes, 256 * KiB * KiB);
    ASSERT_EQ(defaults.screensPerKind, 1000);

    const struct
    {
        const char *what;
        Limits limits;
        bool projectFiles; // the server holds project files, not only screens
        qint64 fileSize;   // every file the server answers with is this long (-1: as stored)
        bool headOnly;     // ... and it sends only the head that announces the length
        int screenCount;   // the server reports this many screens of each kind (-1: as stored)
        QString message;
        QStringList staged;   // every file in the staging folder afterwards
        QStringList recorded; // the entries in its version file: [version] files, then [mobile] screens
    } cases[] = {
        {"one file one byte over the file limit", {16 * KiB, 256 * KiB * KiB, 1000}, true, 16 * KiB + 1, false, -1,
         "The project server sent more than 16 KiB for ProjSett.ini", {}, {}},
        {"a body over the default file limit announced and never sent", defaults, true, 64 * KiB * KiB + 1, true, -1,
         "The project server sent more than 64 MiB for ProjSett.ini", {}, {}},
        {"files within the file limit that add up past the transfer limit", {16 * KiB, 40 * KiB, 1000}, true,
         16 * KiB, false, -1, "The project server sent more than 40 KiB in all for project P (at VQH.xml)",
         {"Members.xml", "ProjSett.ini", "version.ini"}, {"ProjSett.ini", "Members.xml"}},
        // Six files of 16 KiB reach the limit exactly; the answers without a stream that follow
        // are no transfer, the next file is one too many.
        {"the transfer limit reached exactly, then one file more", {16 * KiB, 96 * KiB, 1000}, true, 16 * KiB, false,
         -1, "The project server sent more than 96 KiB in all for project P (at Mobile/" + Hall + "/iPhoneAct.xml)",
         {"DMX.xml", "Members.xml", "Mobile/" + Kitchen + "/ProjSett.ini", "Mobile/" + Kitchen + "/iPhoneSettings.xml",
          "ProjSett.ini", "VQH.xml", "version.ini"},
         {"ProjSett.ini", "Members.xml", "VQH.xml", "DMX.xml", Kitchen}},
        {"a screen file over the file limit", {16 * KiB, 256 * KiB * KiB, 1000}, false, 16 * KiB + 1, false, -1,
         "The project server sent more than 16 KiB for Mobile/" + Kitchen + "/ProjSett.ini", {}, {}},
        {"one screen more than the default limit", defaults, true, -1, false, 1001,
         "The project server reports 1001 mobile screens for project P, more than the limit of 1000",
         {"DMX.xml", "Members.xml", "ProjSett.ini", "VQH.xml", "version.ini"},
         {"ProjSett.ini", "Members.xml", "VQH.xml", "DMX.xml"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        restartWithEmptyStore();
        seedServer();
        if (!c.projectFiles) {
            ASSERT_TRUE(QDir(serverRoot() + "/P/files").removeRecursively());
        }
        ProjectServerOptions options;
        options.hostileFileSize = c.fileSize;
        options.hostileHeadOnly = c.headOnly;
        options.hostileScreenCount = c.screenCount;
        startServer(options);
        m_link->Limits = c.limits;

        expectDownloadError<GeneralError>(*m_link, "P", c.message);

        EXPECT_EQ(filesBelow(staging()), c.staged.join(" | ").toStdString());
        const TIniFile versions(staging("version.ini"));
        for (int i = 0; i < ProjectFileCount(); ++i)
            EXPECT_EQ(versions.ValueExists("version", GetFileName(i)), c.recorded.contains(GetFileName(i)))
                << GetFileName(i).toStdString();
        for (const QString &screen : {Kitchen, Hall})
            EXPECT_EQ(versions.ValueExists("mobile", screen), c.recorded.contains(screen)) << screen.toStdString();
        if (c.screenCount >= 0) {
            // Refused before any folder is made or any screen asked for.
            EXPECT_FALSE(QFileInfo::exists(staging("Mobile")));
            EXPECT_FALSE(calls().join('\n').contains("NaamVersie")) << calls().join('\n').toStdString();
        }
    }
}

TEST_F(ProjectTransferTest, ScreenNamesTheVersionFileCannotKeepAreRefusedBeforeAnythingIsWrittenForThem)
{
    // Each name is also the project id: a project id is only a folder name, never a key.
    for (const QString &name : QStringList{";x", "[x]", " x", "x ", "\tx", "a=b"}) {
        SCOPED_TRACE(name.toStdString());
        restartWithEmptyStore();
        store().putFile(name, 0, "settings");
        ProjectServerOptions options;
        options.hostileNames = {name};
        startServer(options);

        expectDownloadError<GeneralError>(*m_link, name, "screen name");

        const QString staging = logFolder(name) + "/";
        EXPECT_EQ(dvtest::readFile(staging + "ProjSett.ini"), "settings");
        EXPECT_TRUE(QDir(staging + "Mobile").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << filesBelow(staging + "Mobile");
        const TIniFile versions(staging + "version.ini");
        EXPECT_EQ(versions.ReadInteger("version", "ProjSett.ini", -1), 1);
        EXPECT_FALSE(versions.SectionExists("mobile"));

        // An upload refuses a local screen folder of that name before any of its files is sent.
        dvtest::writeFile(dataFolder(name + "/Mobile/" + name + "/ProjSett.ini"), "screen");
        startServer();
        try {
            m_link->DataSnapServerProjectPUT(name);
            ADD_FAILURE() << "no error";
        } catch (const GeneralError &e) {
            EXPECT_TRUE(e.message().contains("screen name")) << e.message().toStdString();
        }
        EXPECT_FALSE(calls().join('\n').contains("PutFileMobiel")) << calls().join('\n').toStdString();
        EXPECT_FALSE(TIniFile(dataFolder(name + "/version.ini")).SectionExists("mobile"));
    }
}

TEST_F(ProjectTransferTest, DownloadOntoAFullDiskIsAnErrorAndLeavesNoFile)
{
    dvtest::FullDisk disk;
    DV_REQUIRE_FULL_DISK(disk);
    dmTheLocations->TheLogFolder = disk.path();
    store().putFile("P", 0, "settings");
    ProjectServerOptions options;
    // The disk fills up while the server answers, after the staging folder has been made.
    options.onCall = [&disk](const QString &call) {
        if (call == "GetFile(P, 0)")
            disk.fill();
    };
    startServer(options);

    try {
        m_link->DataSnapServerProjectGET("P");
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError &e) {
        EXPECT_TRUE(e.message().contains("ProjSett.ini")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains("No space left on device")) << e.message().toStdString();
    }
    EXPECT_FALSE(m_link->SQLConnection1.Connected());
    EXPECT_EQ(filesBelow(disk.path() + "/P"), "");
}

} // namespace
