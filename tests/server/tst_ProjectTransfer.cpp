#include <functional>
#include <iostream>

#include <QCryptographicHash>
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

    // Every entry below folder, links not followed: folders, links with their targets, and files
    // with their length and a digest of their bytes, so two trees compare equal only when they are
    // byte for byte the same. An absent folder gives "".
    static std::string treeBelow(const QString &folder)
    {
        QStringList entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            const QString name = QDir(folder).relativeFilePath(info.filePath());
            if (info.isSymLink())
                entries << name + " -> " + info.symLinkTarget();
            else if (info.isDir())
                entries << name + "/";
            else
                entries << name + QString(" (%1 bytes, %2)")
                                      .arg(info.size())
                                      .arg(QString::fromLatin1(
                                          QCryptographicHash::hash(dvtest::readFile(info.filePath()),
                                                                   QCryptographicHash::Sha256)
                                              .toHex()
                                              .left(16)));
        }
        entries.sort();
        return entries.join(QLatin1String(" | ")).toStdString();
    }

    // The entries of a version file as "section/key=value", sorted; "" for no file.
    static std::string entriesOf(const QString &fileName)
    {
        QStringList entries;
        QString section;
        for (const QString &line : QString::fromUtf8(dvtest::readFile(fileName)).split('\n')) {
            if (line.startsWith('[') && line.endsWith(']'))
                section = line.mid(1, line.size() - 2);
            else if (line.contains('='))
                entries << section + '/' + line;
        }
        entries.sort();
        return entries.join(QLatin1String(" | ")).toStdString();
    }

    // Stops the server and empties its store, before the next case of a table.
    void restartWithEmptyStore()
    {
        m_server.reset();
        ASSERT_TRUE(QDir(serverRoot()).removeRecursively());
    }
};

// For ProjectServerOptions::onCall: fills the disk when the server is asked call, so a transfer
// runs out of room halfway.
std::function<void(const QString &)> fillWhenCalled(dvtest::FullDisk &disk, const QString &call)
{
    return [&disk, call](const QString &made) {
        if (made == call)
            disk.fill();
    };
}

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

// However a download is refused or fails, the files it wrote until then stay in its staging
// folder, with the version file written with the entries made so far (or, with none made, the
// local copy's as it was copied); a file that was refused or cut short is not there. Another
// project's staging folder beside it and the project's local copy stay byte for byte as they were.
TEST_F(ProjectTransferTest, RefusedOrFailedDownloadKeepsWhatItWroteWithTheEntriesSoFar)
{
    constexpr qint64 KiB = 1024;
    using Limits = TDataSnapLink::TransferLimits;
    // Where the download runs: in the fixture's log folder, on a disk that fills up while the
    // server answers GetFile(P, 2), in a log folder that does not exist, or against no server.
    enum class Ground { LogFolder, FullDisk, MissingLogFolder, NoServer };
    const auto none = [](ProjectServerOptions &) {};
    const QString projectFiles = "DMX.xml | Members.xml | ProjSett.ini | VQH.xml | version.ini";
    const QString allVersions = "version/DMX.xml=2 | version/Members.xml=1 | version/ProjSett.ini=1 | version/VQH.xml=1";
    QStringList hostileKitchen; // every screen file of a hostile name is answered
    for (int j = 0; j < MobileFileCount(); ++j)
        hostileKitchen << "Mobile/" + Kitchen + "/" + GetMobielFileName(j);
    hostileKitchen.sort();
    const struct
    {
        const char *what;
        std::function<void(ProjectServerOptions &)> fault;
        QString message;
        QString staged;   // every file in the staging folder afterwards
        QString recorded; // the entries of its version file, "section/key=value"
        Limits limits = {};
        Ground ground = Ground::LogFolder;
    } cases[] = {
        {"a hostile screen name", [](auto &o) { o.hostileNames = {"../x"}; }, "Refused screen name \"../x\"",
         projectFiles, allVersions},
        {"a screen name the version file cannot keep, after a screen that was fetched",
         [](auto &o) { o.hostileNames = {Kitchen, "a=b"}; }, "Refused screen name \"a=b\"",
         "DMX.xml | Members.xml | " + hostileKitchen.join(" | ") + " | ProjSett.ini | VQH.xml | version.ini",
         "mobile/" + Kitchen + "=1 | " + allVersions},
        {"a failed call", [](auto &o) { o.failCall.insert("FileVersion", 3); }, "Injected failure of FileVersion call 3",
         "Members.xml | ProjSett.ini | version.ini", "version/DMX.xml=1 | version/Members.xml=1 | version/ProjSett.ini=1"},
        {"a failed screen file call", [](auto &o) { o.failCall.insert("GetFileMobiel", 9); },
         "Injected failure of GetFileMobiel call 9",
         "DMX.xml | Members.xml | Mobile/" + Kitchen + "/ProjSett.ini | Mobile/" + Kitchen
             + "/iPhoneSettings.xml | ProjSett.ini | VQH.xml | version.ini",
         "mobile/" + Kitchen + "=2 | " + allVersions},
        {"a body cut short", [](auto &o) { o.cutCall.insert("GetFile", 2); }, "cut short",
         "ProjSett.ini | version.ini", "version/DMX.xml=1 | version/ProjSett.ini=1"},
        {"a body announced and never sent",
         [](auto &o) {
             o.hostileFileSize = 100;
             o.hostileHeadOnly = true;
         },
         "did not answer within", "version.ini", "version/DMX.xml=1"},
        {"a file over the file limit", none, "The project server sent more than 16 KiB for Members.xml",
         "ProjSett.ini | version.ini", "version/DMX.xml=1 | version/ProjSett.ini=1", {16 * KiB, 256 * KiB * KiB, 1000}},
        {"files past the transfer limit", none, "The project server sent more than 3 MiB in all for project P (at VQH.xml)",
         "Members.xml | ProjSett.ini | version.ini", "version/DMX.xml=1 | version/Members.xml=1 | version/ProjSett.ini=1",
         {3 * KiB * KiB, 3 * KiB * KiB, 1000}},
        {"too many screens", [](auto &o) { o.hostileScreenCount = 1001; }, "reports 1001 mobile screens", projectFiles,
         allVersions},
        // The version file cannot be written on the full disk either: the copied one stays.
        {"a full disk", none, "No space left on device", "Members.xml | ProjSett.ini | version.ini", "version/DMX.xml=1",
         {}, Ground::FullDisk},
        {"a staging folder that cannot be made", none, "Cannot create the folder", "", "", {}, Ground::MissingLogFolder},
        {"no server", none, "Cannot connect", "", "", {}, Ground::NoServer},
    };

    dvtest::writeFile(dataFolder("P/version.ini"), "[version]\nDMX.xml=1\n");
    dvtest::writeFile(dataFolder("P/ProjSett.ini"), "local settings");
    dvtest::writeFile(dataFolder("P/Mobile/" + Kitchen + "/ProjSett.ini"), "local screen");
    const std::string localCopy = treeBelow(dataFolder("P"));
    dvtest::FullDisk disk(4096);

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString log = logFolder();
        if (c.ground == Ground::FullDisk) {
            if (!disk.mounted()) {
                std::cerr << "case \"" << c.what << "\" left out: " << disk.skipReason().toStdString() << '\n';
                continue;
            }
            log = disk.path() + '/';
        }
        if (c.ground == Ground::MissingLogFolder)
            log = path("missing/log/");
        else
            dvtest::writeFile(log + "Px/ProjSett.ini", "another project's");
        dmTheLocations->TheLogFolder = log;
        ASSERT_TRUE(QDir(log + "P").removeRecursively()); // what an earlier case left
        const std::string otherProject = treeBelow(log + "Px");

        restartWithEmptyStore();
        seedServer();
        ProjectServerOptions options;
        c.fault(options);
        if (c.ground == Ground::FullDisk)
            options.onCall = fillWhenCalled(disk, "GetFile(P, 2)");
        startServer(options);
        if (c.ground == Ground::NoServer) {
            dmCStuff->SQL_TCPPort = closedPort();
            ASSERT_FALSE(m_link->ConnectToDataSnap(true, false));
        }
        m_link->Limits = c.limits;

        expectDownloadError<DvError>(*m_link, "P", c.message);

        if (c.ground == Ground::FullDisk)
            disk.release();
        EXPECT_EQ(filesBelow(log + "P"), c.staged.toStdString());
        EXPECT_EQ(entriesOf(log + "P/version.ini"), c.recorded.toStdString());
        if (c.staged.contains("Members.xml")) {
            EXPECT_EQ(dvtest::readFile(log + "P/Members.xml"), payload(1024 * 1024, 1));
        }
        EXPECT_EQ(treeBelow(log + "Px"), otherProject);
        EXPECT_EQ(treeBelow(dataFolder("P")), localCopy);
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
        // What came before the refused name stays; nothing is written for it.
        EXPECT_EQ(staged("ProjSett.ini"), "settings");
        EXPECT_TRUE(QDir(staging("Mobile")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        EXPECT_EQ(entriesOf(staging("version.ini")), "version/ProjSett.ini=1");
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

// An upload that fails keeps in the local copy's version file the entries it made so far, and
// leaves nothing else there: no temporary file of the version file's writer, no file changed.
TEST_F(ProjectTransferTest, FailedUploadKeepsTheEntriesSoFarAndLeavesNothingElseBehind)
{
    const struct
    {
        const char *what;
        std::function<void(ProjectServerOptions &)> fault;
        QString message;
        QByteArray versions; // the local version file afterwards; empty: none
        bool fullDisk = false; // the local copy lies on a disk that fills up at FileVersion(P, 1)
    } cases[] = {
        {"a failed PutFile", [](auto &o) { o.failCall.insert("PutFile", 2); }, "Injected failure of PutFile call 2",
         "[version]\nProjSett.ini=1\n\n"},
        {"a failed first FileVersion", [](auto &o) { o.failCall.insert("FileVersion", 1); },
         "Injected failure of FileVersion call 1", ""},
        {"a screen name the version file cannot keep", [](auto &o) { o.hostileNames = {"a=b"}; },
         "Refused screen name \"a=b\"", "[version]\nProjSett.ini=1\nMembers.xml=1\n\n"},
        {"a full disk for the version file", [](auto &) {}, "No space left on device", "", true},
    };
    dvtest::FullDisk disk(1024);

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fullDisk && !disk.mounted()) {
            std::cerr << "case \"" << c.what << "\" left out: " << disk.skipReason().toStdString() << '\n';
            continue;
        }
        const QString project = c.fullDisk ? disk.path() + "/P" : dataFolder("P");
        dmTheLocations->TheDataFolder = QFileInfo(project).path();
        dvtest::writeFile(project + "/ProjSett.ini", "settings");
        dvtest::writeFile(project + "/Members.xml", "members");
        dvtest::writeFile(project + "/Mobile/Screen/ProjSett.ini", "screen");
        const std::string before = treeBelow(project);

        restartWithEmptyStore();
        ProjectServerOptions options;
        c.fault(options);
        if (c.fullDisk)
            options.onCall = fillWhenCalled(disk, "FileVersion(P, 1)");
        startServer(options);

        try {
            m_link->DataSnapServerProjectPUT("P");
            ADD_FAILURE() << "no error";
        } catch (const DvError &e) {
            EXPECT_TRUE(e.message().contains(c.message)) << e.message().toStdString();
        }

        EXPECT_FALSE(m_link->SQLConnection1.Connected());
        disk.release();
        const QString versions = project + "/version.ini";
        EXPECT_EQ(QFileInfo::exists(versions), !c.versions.isEmpty());
        EXPECT_EQ(dvtest::readFile(versions), c.versions);
        QFile::remove(versions);
        EXPECT_EQ(treeBelow(project), before);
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
        QString staged;    // every file in the staging folder afterwards
        QString recorded;  // the entries of its version file, "section/key=value"
    } cases[] = {
        {"one file one byte over the file limit", {16 * KiB, 256 * KiB * KiB, 1000}, true, 16 * KiB + 1, false, -1,
         "The project server sent more than 16 KiB for ProjSett.ini", "", ""},
        {"a body over the default file limit announced and never sent", defaults, true, 64 * KiB * KiB + 1, true, -1,
         "The project server sent more than 64 MiB for ProjSett.ini", "", ""},
        {"files within the file limit that add up past the transfer limit", {16 * KiB, 40 * KiB, 1000}, true,
         16 * KiB, false, -1, "The project server sent more than 40 KiB in all for project P (at VQH.xml)",
         "Members.xml | ProjSett.ini | version.ini", "version/Members.xml=1 | version/ProjSett.ini=1"},
        // Six files of 16 KiB reach the limit exactly; the answers without a stream that follow
        // are no transfer, the next file is one too many.
        {"the transfer limit reached exactly, then one file more", {16 * KiB, 96 * KiB, 1000}, true, 16 * KiB, false,
         -1, "The project server sent more than 96 KiB in all for project P (at Mobile/" + Hall + "/iPhoneAct.xml)",
         "DMX.xml | Members.xml | Mobile/" + Kitchen + "/ProjSett.ini | Mobile/" + Kitchen
             + "/iPhoneSettings.xml | ProjSett.ini | VQH.xml | version.ini",
         "mobile/" + Kitchen + "=2 | version/DMX.xml=2 | version/Members.xml=1 | version/ProjSett.ini=1 | version/VQH.xml=1"},
        {"a screen file over the file limit", {16 * KiB, 256 * KiB * KiB, 1000}, false, 16 * KiB + 1, false, -1,
         "The project server sent more than 16 KiB for Mobile/" + Kitchen + "/ProjSett.ini", "", ""},
        {"one screen more than the default limit", defaults, true, -1, false, 1001,
         "The project server reports 1001 mobile screens for project P, more than the limit of 1000",
         "DMX.xml | Members.xml | ProjSett.ini | VQH.xml | version.ini",
         "version/DMX.xml=2 | version/Members.xml=1 | version/ProjSett.ini=1 | version/VQH.xml=1"},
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

        EXPECT_EQ(filesBelow(staging()), c.staged.toStdString());
        EXPECT_EQ(entriesOf(staging("version.ini")), c.recorded.toStdString());
        if (c.screenCount >= 0) { // refused before any folder is made or any screen asked for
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
        EXPECT_EQ(entriesOf(staging + "version.ini"), "version/ProjSett.ini=1");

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
    options.onCall = fillWhenCalled(disk, "GetFile(P, 0)");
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
