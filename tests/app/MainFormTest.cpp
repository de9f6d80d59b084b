// Start-up, caption, project choice, close order and the day log's date watcher.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/AppModules.h"
#include "app/AppSeams.h"
#include "app/DVC_UpdateCheck.h"
#include "app/SystemEnding.h"
#include "platform/TIniFile.h"
#include "app/uMainForm.h"
#include "bus/DVC_BusConnection.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "support/FullDisk.h"
#include "support/SpecialFiles.h"
#include "support/TestSupport.h"

using namespace apptest;

namespace {

const std::vector<Member> kProject = {
    {"QUV1", 1, 12, "Voordeur", "QUV_45", 6},
    {"REL1", 1, 5, "Relais", "REL_30", 1},
};

QString caption(const QString &folder)
{
    return QStringLiteral("DVAccessCTRL - ") + TdmCStuff::GetAppVersionStr() + QStringLiteral(": ") + folder;
}

// A coarse timer moves its end to a rounder fraction of a second, by up to a twentieth of its
// interval: a wait of a whole second started just past the half ends at the half, early. Waits
// until the monotonic clock, which Qt's timers follow, stands there.
void waitTillJustPastHalfASecond()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long ms = now.tv_nsec / 1000000;
    std::this_thread::sleep_for(std::chrono::milliseconds((1520 - ms) % 1000));
}

} // namespace

class MainFormTest : public AppFixture
{
};

TEST_F(MainFormTest, StartsWithAProjectAndRecordsTheStartInTheDayLog)
{
    writeProject(kProject);
    writeSettings({.projDir = projectDir()});
    start();

    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(configShown, 0);
    EXPECT_EQ(MainForm->windowTitle(), caption(projectDir()));
    EXPECT_TRUE(DataModuleDVS->cdsMembers.Active());
    EXPECT_TRUE(DataModuleDVS->cdsQUV.Active());
    EXPECT_TRUE(DataModuleDVS->cdsReadOut.Active());
    EXPECT_EQ(dmTheLocations->TheProjectIniFileName, projectDir() + "ProjSett.ini");
    EXPECT_EQ(dmTheLocations->TheAppVerDate, "29/05/2017");
    EXPECT_EQ(moduleIds(), QStringList{"QUV1"});
    EXPECT_EQ(dmUpdateCheck->CurrentApp(), "DVAccessCTRL");
    EXPECT_EQ(dmUpdateCheck->LocalRel(), TdmCStuff::GetAppVersionStr());
    EXPECT_EQ(MainForm->Release, TdmCStuff::GetAppVersionStr());

    // Controls as the window starts.
    EXPECT_FALSE(MainForm->loCodeSettings->isEnabled());
    EXPECT_FALSE(MainForm->btnPrint->isEnabled());
    EXPECT_TRUE(MainForm->panTryToConnect->isHidden());
    EXPECT_TRUE(MainForm->panProgrammed->isHidden());
    EXPECT_TRUE(MainForm->imgYEZ->isHidden());
    EXPECT_TRUE(MainForm->imgUpdateOK->isHidden());
    EXPECT_EQ(MainForm->lblUpdate->text(), "Update...");
    EXPECT_EQ(MainForm->lblConnection->text(), "Verbinding maken...");
    EXPECT_FALSE(MainForm->imgConnected->isHidden());
    EXPECT_FALSE(MainForm->imgDisconnected->isHidden());
    EXPECT_TRUE(MainForm->TimerReconnect->isActive());
    EXPECT_TRUE(MainForm->timerNow->isActive());
    EXPECT_EQ(MainForm->panProgrammed->geometry(), QRect((979 - 553) / 2, (670 - 368) / 2, 553, 368));
    MainForm->show();
    EXPECT_EQ(MainForm->centralWidget()->size(), QSize(979, 670));
    EXPECT_EQ(MainForm->panTryToConnect->geometry(), MainForm->centralWidget()->rect());
}

TEST_F(MainFormTest, AProjectOnAReadOnlyMediumOpensAndTheUserIsTold)
{
    dvtest::FullDisk disk;
    DV_REQUIRE_FULL_DISK(disk);
    writeProject(kProject);
    const QString project = disk.path() + "/Proj/";
    QDir().mkpath(project);
    for (const char *name : {"Members.xml", "QUV.xml"})
        ASSERT_TRUE(QFile::copy(projectDir() + name, project + name));
    const QByteArray members = dvtest::readFile(project + "Members.xml");
    ASSERT_TRUE(disk.setReadOnly(true));
    writeProject({{"QUV2", 2, 14, "Achterdeur", "QUV_45", 6}}); // the next project, in projectDir
    writeSettings({.projDir = project});

    start();

    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith("Het project is geopend, maar er kan niets in bewaard worden.\n"));
    EXPECT_TRUE(messages.first().contains("Read-only file system")) << messages.first().toStdString();
    EXPECT_EQ(moduleIds(), QStringList{"QUV1"});
    EXPECT_EQ(dvtest::readFile(project + "Members.xml"), members);

    // The next project opens although the read-only one's settings file cannot be written.
    DataModuleDVS->ProjDir = projectDir();
    MainForm->OpenProject();
    EXPECT_EQ(moduleIds(), QStringList{"QUV2"});
    EXPECT_EQ(messages.size(), 1);
    EXPECT_TRUE(logLines().filter("Fout bij bewaren ProjSett.ini: ").size() == 1) << logLines().join('\n').toStdString();
}

// Files a read-only project lacks are kept in memory: it opens with one message however many of
// its files cannot be written, its keypad table opens again for each read-out, and the next
// project opens.
TEST_F(MainFormTest, AReadOnlyProjectLackingFilesOpensWithOneMessage)
{
    const struct
    {
        QStringList files;
        QStringList modules;
    } cases[] = {
        {{"Members.xml"}, {"QUV1"}},  // no keypad file, and the member file cannot be written back
        {{}, {}},
    };
    for (const auto &c : cases) {
        const std::string what = c.files.join(',').toStdString();
        // Writing the projects makes modules of its own: the program of the case before goes first.
        AppModules::FreeAll();
        dvtest::FullDisk disk;
        DV_REQUIRE_FULL_DISK(disk);
        writeProject(kProject);
        const QString project = disk.path() + "/Proj/";
        QDir().mkpath(project);
        for (const QString &name : c.files)
            ASSERT_TRUE(QFile::copy(projectDir() + name, project + name));
        ASSERT_TRUE(disk.setReadOnly(true));
        writeProject({{"QUV2", 2, 14, "Achterdeur", "QUV_45", 6}}); // the next project, in projectDir
        writeSettings({.projDir = project});
        messages.clear();

        start();

        ASSERT_EQ(messages.size(), 1) << what << ": " << messages.join('|').toStdString();
        EXPECT_TRUE(messages.first().startsWith("Het project is geopend, maar er kan niets in bewaard worden.\n")) << what;
        EXPECT_TRUE(messages.first().contains("Read-only file system")) << what << ": " << messages.first().toStdString();
        EXPECT_EQ(moduleIds(), c.modules) << what;
        EXPECT_TRUE(DataModuleDVS->cdsQUV.Active()) << what;
        EXPECT_NO_THROW(TOpenDataSets::QUVOpen()) << what;
        EXPECT_TRUE(DataModuleDVS->cdsQUV.Active()) << what;
        EXPECT_EQ(QDir(project).entryList(QDir::Files), c.files) << what;

        DataModuleDVS->ProjDir = projectDir();
        EXPECT_NO_THROW(MainForm->OpenProject()) << what;
        EXPECT_EQ(moduleIds(), QStringList{"QUV2"}) << what;
        EXPECT_EQ(messages.size(), 1) << what;
    }
}

// Keypad lines read into a project on a read-only medium, or into a keypad file with a second
// name, can never be saved: closing the window or choosing another project says so in Dutch with
// the reason, leaves the files as they were, and goes on.
TEST_F(MainFormTest, ChangesThatCannotBeSavedAreToldInDutchAndBlockNothing)
{
    const auto readOnly = [](dvtest::FullDisk &disk, const QString &) { ASSERT_TRUE(disk.setReadOnly(true)); };
    const struct
    {
        const char *what;
        std::function<void()> leave;
        QStringList after;  // effects after the message
        const char *where;
        std::function<void(dvtest::FullDisk &disk, const QString &project)> spoil;
        // The line under the sentence; %1 is the project folder. The system's reason stays its own.
        const char *reason = "Fout bij het schrijven van het bestand \"%1QUV.xml\": Read-only file system";
    } cases[] = {
        {"closing the window", [] { MainForm->close(); }, {"exit: 0"}, "FormClose", readOnly},
        {"choosing another project",
         [] {
             MainForm->SelectProject();
             MainForm->OpenProject();
         },
         {}, "SelectProject", readOnly},
        {"closing the window over a keypad file with a second name", [] { MainForm->close(); }, {"exit: 0"},
         "FormClose",
         [](dvtest::FullDisk &, const QString &project) {
             ASSERT_EQ(::link(QFile::encodeName(project + "QUV.xml").constData(),
                              QFile::encodeName(project + "QUV-bewaard.xml").constData()),
                       0);
         },
         "Het bestand \"%1QUV.xml\" heeft nog een andere naam (een harde koppeling), die de oude tekst zou houden; "
         "het is niet gewijzigd."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dvtest::FullDisk disk;
        DV_REQUIRE_FULL_DISK(disk);
        writeProject(kProject);
        const QString project = disk.path() + "/Proj/";
        copyProject(project);
        const QByteArray keypad = dvtest::readFile(project + "QUV.xml");
        writeProject({{"QUV2", 2, 14, "Achterdeur", "QUV_45", 6}}); // the project to choose
        fileToChoose = projectDir() + "Members.xml";
        writeSettings({.projDir = project});
        start();
        postCodeLine();
        c.spoil(disk, project);
        effects.clear();

        c.leave();

        ASSERT_FALSE(effects.isEmpty());
        const QString told = effects.first();
        const QString reason = QString::fromUtf8(c.reason).arg(project);
        EXPECT_EQ(told, "message: De codes konden niet bewaard worden.\n" + reason);
        EXPECT_EQ(effects.mid(1), c.after);
        EXPECT_EQ(dvtest::readFile(project + "QUV.xml"), keypad);
        EXPECT_FALSE(DataModuleDVS->cdsQUV.Active() && DataModuleDVS->cdsQUV.FileName().startsWith(project));
        EXPECT_EQ(logLines()
                      .filter(QString::fromLatin1(c.where) + ": De codes konden niet bewaard worden. ")
                      .filter(reason)
                      .size(),
                  1)
            << logLines().join('\n').toStdString();
        if (std::string(c.where) == "SelectProject") {
            EXPECT_EQ(moduleIds(), QStringList{"QUV2"});
        }
        ASSERT_TRUE(disk.setReadOnly(false));
        TearDown();
        SetUp();
    }
}

// A settings file that exists but cannot be read is never written over; start-up says once which
// file it is, why, and that nothing will be kept in it, and the day log keeps the same. A project
// chosen later opens, and the user hears in Dutch why the choice is not kept.
TEST_F(MainFormTest, AnUnreadableSettingsFileIsNamedOnceAtStart)
{
    writeProject(kProject);
    fileToChoose = projectDir() + "Members.xml";
    const struct
    {
        const char *what;
        std::function<void(const QString &file)> spoil;
    } cases[] = {
        {"a folder in its place", [](const QString &file) { ASSERT_TRUE(QDir().mkpath(file)); }},
        {"a link to itself", [](const QString &file) { ASSERT_TRUE(QFile::link(file, file)); }},
        {"a FIFO in its place", [](const QString &file) { ASSERT_TRUE(dvtest::makeSpecialFile(dvtest::SpecialFile::Fifo, file)); }},
    };
    const dvtest::FifoReleaser releaser;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = dataFolder() + "DVAccessCTRL.ini";
        // The update check starts before the file is spoiled, so it keeps the loopback address
        // of the readable one instead of the default.
        const QString readable = dataFolder() + "Readable.ini";
        ASSERT_TRUE(QFile::rename(file, readable));
        c.spoil(file);
        messages.clear();
        startWith([&] {
            dmTheLocations->TheAppIni = std::make_unique<TIniFile>(readable);
            dmUpdateCheck->Check4Update("DVAccessCTRL", "test");
            return new TMainForm;
        });

        ASSERT_FALSE(messages.isEmpty());
        const QString told = messages.first();
        const QString sentence = "Het instellingenbestand " + file + " kan niet gelezen worden. Er wordt niets in bewaard.";
        EXPECT_TRUE(told.startsWith(sentence + '\n')) << told.toStdString();
        const QString reason = told.mid(sentence.size() + 1);
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(messages.mid(1), QStringList{"Selecteer een project"});
        EXPECT_EQ(logLines().filter("FormCreate: " + sentence + ' ' + reason + " @ ").size(), 1)
            << logLines().join('\n').toStdString();

        messages.clear();
        MainForm->SelectProject();
        MainForm->OpenProject();
        EXPECT_EQ(messages, QStringList{"De keuze van het project kon niet bewaard worden.\nHet instellingenbestand " + file
                                        + " kon niet gelezen worden (" + reason + ") en wordt daarom niet overschreven."});
        EXPECT_EQ(moduleIds(), QStringList{"QUV1"});
        TearDown();
        EXPECT_TRUE(QFile::remove(file) || QDir(file).removeRecursively());
        EXPECT_TRUE(QFile::remove(readable));
        SetUp();
    }
    EXPECT_EQ(releaser.released(), 0) << "a reader waited on a FIFO and had to be let go";
}

// What stands in the place of today's day file and cannot be read is named at start, with what
// it is; nothing is written to it, nor waited on.
TEST_F(MainFormTest, AnUnreadableDayFileIsNamedAtStart)
{
    const struct
    {
        const char *what;
        dvtest::SpecialFile special;
        const char *reason;
    } cases[] = {
        {"a FIFO", dvtest::SpecialFile::Fifo, "het is een FIFO, geen gewoon bestand"},
        {"a link to a FIFO", dvtest::SpecialFile::LinkToFifo, "het is een FIFO, geen gewoon bestand"},
    };
    dvtest::ScopedClock clock(QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0)));
    const dvtest::FifoReleaser releaser;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeSettings({});
        const QString file = logFolder() + "LoglistDVAccessCTRL2026-03-01.txt";
        ASSERT_TRUE(QDir(logFolder()).removeRecursively() && QDir().mkpath(logFolder()));
        ASSERT_TRUE(dvtest::makeSpecialFile(c.special, file));
        const QString before = dvtest::entryKind(file);
        messages.clear();
        start();

        const QString sentence = "Het logboek " + file + " kan niet gelezen worden. Er wordt niets in geschreven.";
        EXPECT_EQ(messages.filter(sentence + '\n' + c.reason).size(), 1) << messages.join('|').toStdString();
        EXPECT_EQ(dvtest::entryKind(file), before);
        TearDown();
        SetUp();
    }
    EXPECT_EQ(releaser.released(), 0) << "a reader waited on a FIFO and had to be let go";
}

TEST_F(MainFormTest, AVanishedProjectFolderLeavesNoModuleOfTheProjectBefore)
{
    writeProject(kProject);
    writeSettings({.projDir = projectDir()});
    start();
    ASSERT_EQ(moduleIds(), QStringList{"QUV1"});

    const QString gone = projectDir() + "Gone/";
    DataModuleDVS->ProjDir = gone;
    QString error;
    try {
        MainForm->OpenProject();
    } catch (const FileSystemError &e) {
        error = e.message();
    }
    EXPECT_TRUE(error.contains(gone)) << error.toStdString();
    EXPECT_EQ(moduleIds(), QStringList{});
    EXPECT_FALSE(DataModuleDVS->cdsMembers.Active());
    EXPECT_FALSE(QFileInfo::exists(gone));
}

TEST_F(MainFormTest, WithoutAProjectFolderAsksForOneAndOpensTheChosenProject)
{
    struct Case
    {
        const char *what;
        QString projDir;
        bool choose;
    };
    // A deleted folder kept by a cancelled choice: ConfigFormAtStartTest, through the real form.
    const Case cases[] = {
        {"empty folder setting, cancelled", QString(), false},
        {"empty folder setting, project chosen", QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeProject(kProject);
        writeSettings({.projDir = c.projDir});
        messages.clear();
        configShown = 0;
        fileToChoose = c.choose ? projectDir() + "Members.xml" : QString();
        // The settings form's project button: choose a file, then open the project.
        onConfig = [](TMainForm &form) {
            form.SelectProject();
            form.OpenProject();
        };
        start();

        EXPECT_EQ(messages, QStringList{"Selecteer een project"});
        EXPECT_EQ(configShown, 1);
        const QString expectedDir = c.choose ? projectDir() : c.projDir;
        EXPECT_EQ(DataModuleDVS->ProjDir, expectedDir);
        EXPECT_EQ(MainForm->windowTitle(), caption(expectedDir));
        EXPECT_EQ(DataModuleDVS->cdsMembers.Active(), c.choose);
        EXPECT_EQ(moduleIds(), c.choose ? QStringList{"QUV1"} : QStringList{});
        // The choice, or the unchanged folder after a cancel, is on disk at once.
        TIniFile ini(dataFolder() + "DVAccessCTRL.ini");
        EXPECT_EQ(ini.ReadString("path", "ProjDir", "?"), expectedDir);
        TearDown();
        SetUp();
    }
}

// The day log's lines reach the day file before the process ends, also those that waited for
// another copy's hold on it since the start.
TEST_F(MainFormTest, CloseWritesTablesLogsResetsDownloadsAndEndsTheProcessLast)
{
    const struct
    {
        const char *what;
        bool newer;
        bool dayFileHeld;  // by another copy from before the start until well into the close
    } cases[] = {
        {"no newer release", false, false},
        {"newer release", true, false},
        {"the day file held by another copy", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeProject(kProject);
        writeSettings({.projDir = projectDir()});
        const QString dayFile = logFolder() + "LoglistDVAccessCTRL" + Clock::today().toString("yyyy-MM-dd") + ".txt";
        int holder = -1;
        if (c.dayFileHeld) {
            QDir().mkpath(logFolder());
            holder = ::open(QFile::encodeName(dayFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }
        start();
        // A keypad line added in memory must reach its file at close.
        postCodeLine();
        if (c.newer)
            MainForm->UpdateResult(true, "9.9.9", "win.zip", "mac.dmg");
        effects.clear();
        std::thread letGo;
        if (holder >= 0) {
            letGo = std::thread([holder] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ::close(holder);
            });
        }

        MainForm->close();

        if (letGo.joinable())
            letGo.join();
        const QByteArray logged = dvtest::readFile(dayFile);
        EXPECT_EQ(logged, "\xEF\xBB\xBF" + (logLines().join('\n') + '\n').toUtf8());
        EXPECT_FALSE(DataModuleDVS->cdsQUV.Active());
        EXPECT_FALSE(DataModuleDVS->cdsMembers.Active());
        EXPECT_TRUE(dvtest::readFile(projectDir() + "QUV.xml").contains("4711"));
        ASSERT_FALSE(logLines().isEmpty());
        EXPECT_TRUE(logLines().last().startsWith("Programma gestopt @ "));
        EXPECT_FALSE(dmBusConnection->Connected());
        QStringList expected;
        if (c.newer)
            expected << "message: Het downloaden van een nieuwe versie zal nu starten.\rBinnen enkele ogenblikken "
                        "zal het bestand in je standaard downloadmap terug te vinden zijn."
                     << "launch: xdg-open " + TdmUpdateCheck::DownloadAddress("mac.dmg");
        expected << "exit: 0";
        EXPECT_EQ(effects, expected);
        TearDown();
        SetUp();
    }
}

// The project folder vanished while the keypad and member tables were open: closing the window
// says once that their changes are lost, never makes the folder again, and still ends.
TEST_F(MainFormTest, ClosingWithAVanishedProjectFolderTellsOnceAndEnds)
{
    writeProject(kProject);
    const QString vanishing = QDir::cleanPath(projectDir() + "../Vanishing") + '/';
    copyProject(vanishing);
    writeSettings({.projDir = vanishing});
    start();
    postCodeLine();
    ASSERT_TRUE(QDir(vanishing).removeRecursively());
    effects.clear();

    MainForm->close();

    const QString lost = "De wijzigingen van het project konden niet bewaard worden.\nDe projectmap " + vanishing
        + " bestaat niet.";
    EXPECT_EQ(effects, (QStringList{"message: " + lost, "exit: 0"}));
    EXPECT_FALSE(DataModuleDVS->cdsQUV.Active());
    EXPECT_FALSE(DataModuleDVS->cdsMembers.Active());
    EXPECT_FALSE(QFileInfo::exists(vanishing));
    const QString logged = "FormClose: " + QString(lost).replace('\n', ' ');
    EXPECT_EQ(logLines().filter(logged).size(), 1) << logLines().join('\n').toStdString();
    ASSERT_FALSE(logLines().isEmpty());
    EXPECT_TRUE(logLines().last().startsWith("Programma gestopt @ "));
}

// An ending by the system runs the window's close with nobody there: what the close saves is
// saved, a failure goes to the day log only, no message is shown and no download starts. It also
// ends a close that waits at its own message.
TEST_F(MainFormTest, AnEndingByTheSystemIsTheCloseWithNobodyThere)
{
    const QString notice = "message: Het downloaden van een nieuwe versie zal nu starten.\rBinnen enkele ogenblikken "
                           "zal het bestand in je standaard downloadmap terug te vinden zijn.";
    const struct
    {
        const char *what;
        std::function<void()> spoil;
        const char *logged;  // the failure the day log keeps instead of a message
        std::function<void()> end = {};  // what ends it; none: the signal
        QStringList told = {};  // effects until the first end of the process
        bool saved = true;
    } cases[] = {
        {"a newer release known", [] {}, nullptr},
        {"the project folder gone", [this] { ASSERT_TRUE(QDir(projectDir()).removeRecursively()); },
         "FormClose: De wijzigingen van het project konden niet bewaard worden. De projectmap ", {}, {}, false},
        {"a keypad file with a second name",
         [this] {
             ASSERT_EQ(::link(QFile::encodeName(projectDir() + "QUV.xml").constData(),
                              QFile::encodeName(projectDir() + "QUV-bewaard.xml").constData()),
                       0);
         },
         "FormClose: De codes konden niet bewaard worden. ", {}, {}, false},
        {"over the close's download notice", [] {}, nullptr, [] { MainForm->close(); }, {notice}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeProject(kProject);
        writeSettings({.projDir = projectDir()});
        start();
        postCodeLine();
        MainForm->UpdateResult(true, "9.9.9", "win.zip", "mac.dmg");
        c.spoil();
        const QByteArray keypad = dvtest::readFile(projectDir() + "QUV.xml");
        // The signal comes while the close's own message waits.
        AppSeams::ShowMessage = [this](QWidget *, const QString &text) {
            effects.append("message: " + text);
            SystemEnding::Trigger();
        };
        effects.clear();
        const qsizetype before = logLines().size();  // the day file goes on from case to case

        if (c.end)
            c.end();
        else
            SystemEnding::Trigger();

        const qsizetype exit = effects.indexOf("exit: 0");
        ASSERT_GE(exit, 0) << effects.join('|').toStdString();
        EXPECT_EQ(effects.mid(0, exit), c.told);
        EXPECT_FALSE(DataModuleDVS->cdsQUV.Active());
        EXPECT_FALSE(DataModuleDVS->cdsMembers.Active());
        EXPECT_FALSE(dmBusConnection->Connected());
        if (c.saved) {
            EXPECT_TRUE(dvtest::readFile(projectDir() + "QUV.xml").contains("4711"));
        } else {
            EXPECT_EQ(dvtest::readFile(projectDir() + "QUV.xml"), keypad);
        }
        const QStringList logged = logLines().mid(before);
        if (c.logged) {
            EXPECT_EQ(logged.filter(QString::fromUtf8(c.logged)).size(), 1) << logged.join('\n').toStdString();
        }
        EXPECT_EQ(logged.filter(QRegularExpression("^Programma gestopt @ ")).size(), 1) << logged.join('\n').toStdString();
        TearDown();
        SetUp();
    }
}

TEST_F(MainFormTest, UpdateResultShowsTheOutcome)
{
    writeSettings({});
    start();
    MainForm->UpdateResult(false, "x", "w", "m");
    EXPECT_EQ(MainForm->lblUpdate->text(), "OK");
    EXPECT_FALSE(MainForm->imgUpdateOK->isHidden());
    EXPECT_TRUE(MainForm->DownLoadFileMac.isEmpty());
    EXPECT_EQ(MainForm->btnUpdate->toolTip(), "Je gebruikt op dit moment de recentste versie");
}

TEST_F(MainFormTest, DayLogStartsANewFileWhenTheDateChanges)
{
    dvtest::ScopedClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 58)));
    writeSettings({});
    start();
    const QString first = dmCStuff->LoglistName;
    EXPECT_TRUE(first.endsWith("LoglistDVAccessCTRL2026-03-01.txt")) << first.toStdString();

    MainForm->timerNowTimer();
    EXPECT_EQ(dmCStuff->LoglistName, first);

    clock.set(QDateTime(QDate(2026, 3, 2), QTime(0, 0, 1)));
    MainForm->timerNowTimer();
    EXPECT_TRUE(dmCStuff->LoglistName.endsWith("LoglistDVAccessCTRL2026-03-02.txt"));
    dmCStuff->AddLogList("na middernacht");
    EXPECT_TRUE(dvtest::readFile(dmCStuff->LoglistName).contains("na middernacht"));
    EXPECT_FALSE(dvtest::readFile(first).contains("na middernacht"));
}

TEST_F(MainFormTest, ProgrammedPanelTimerHidesThePanel)
{
    writeSettings({});
    start();
    MainForm->panProgrammed->show();
    MainForm->lblProgCode->setText("1234");
    MainForm->timerProgrammed->start();
    MainForm->timerProgrammedTimer();
    EXPECT_TRUE(MainForm->panProgrammed->isHidden());
    EXPECT_FALSE(MainForm->timerProgrammed->isActive());
    EXPECT_TRUE(MainForm->lblProgCode->text().isEmpty());
}

TEST_F(MainFormTest, QuestionsAndMessagesShowDutchButtonsWhateverTheLocale)
{
    writeProject(kProject);
    writeSettings({.projDir = projectDir()});
    start();
    // The real question, not the fixture's stand-in; every other seam stays recorded.
    const auto recordedMessage = AppSeams::ShowMessage;
    const auto recordedLaunch = AppSeams::LaunchCommand;
    const auto recordedExit = AppSeams::ExitProcess;
    const auto recordedOpen = AppSeams::OpenFileName;
    AppSeams::Reset();
    const auto askQuestion = AppSeams::AskQuestion;
    AppSeams::ShowMessage = recordedMessage;
    AppSeams::LaunchCommand = recordedLaunch;
    AppSeams::ExitProcess = recordedExit;
    AppSeams::OpenFileName = recordedOpen;

    QStringList buttons;
    QString defaultButton;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no question shown";
            return;
        }
        for (QAbstractButton *button : box->buttons())
            buttons << button->text().remove(QLatin1Char('&'));
        defaultButton = box->defaultButton() ? box->defaultButton()->text().remove(QLatin1Char('&')) : QString();
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(askQuestion(MainForm, QStringLiteral("Deze code wordt verwijderd\rBen je zeker?")));
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Ja", "Nee"}));
    EXPECT_EQ(defaultButton, "Nee");

    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), "Annuleren");
    EXPECT_EQ(box.button(QMessageBox::Ok)->text().remove(QLatin1Char('&')), "OK");
}

TEST_F(MainFormTest, MenusButtonsAndLabelsCarryTheirTextsHintsAndShortcuts)
{
    writeSettings({});
    start();
    // One entry per menu item: its text, a separator as "-", and its shortcut in brackets.
    const auto entries = [](const QMenu *menu) {
        QStringList list;
        for (const QAction *action : menu->actions()) {
            QString entry = action->isSeparator() ? QStringLiteral("-") : action->text();
            if (!action->shortcut().isEmpty())
                entry += " [" + action->shortcut().toString(QKeySequence::PortableText) + "]";
            list << entry;
        }
        return list.join(" | ");
    };
    QStringList menuBar;
    for (const QAction *action : MainForm->menuBar()->actions())
        menuBar << action->text();

    const struct
    {
        const char *what;
        QString shown;
        QString expected;
    } texts[] = {
        {"menu bar", menuBar.join(" | "), "Bestand | Help"},
        {"Bestand", entries(MainForm->mFile), "Instellingen [Ctrl+I] | - | Afsluiten [Alt+F4]"},
        {"Help", entries(MainForm->mHelp), "Over de software... | - | Help [F1]"},
        {"popup", entries(MainForm->PopupMenu1),
         "Verbind busverbinding | Verbreek busverbinding | Events lijst openen | "
         "Enkel geselecteerde module gebruiken | Alle modules weergeven"},
        {"lblCodeName", MainForm->lblCodeName->text(), "Naam van de code"},
        {"edCodeName hint", MainForm->edCodeName->toolTip(), "Geef een omschrijving voor de code"},
        {"lblCode", MainForm->lblCode->text(), "Code (4 getallen)"},
        {"btnSaveCode", MainForm->btnSaveCode->text(), "Opslaan"},
        {"btnSaveCode hint", MainForm->btnSaveCode->toolTip(), "Code naar de module sturen"},
        {"btnEraseCode", MainForm->btnEraseCode->text(), "Wissen"},
        {"btnEraseCode hint", MainForm->btnEraseCode->toolTip(), "Code gegevens wissen"},
        {"btnRefresh", MainForm->btnRefresh->text(), "Laad codes"},
        {"btnRefresh hint", MainForm->btnRefresh->toolTip(), "Laad de gegevens van de module"},
        {"btnConfig hint", MainForm->btnConfig->toolTip(), "Open het scherm van de instellingen"},
        {"btnPrint", MainForm->btnPrint->text(), "Print lijst"},
        {"btnPrint hint", MainForm->btnPrint->toolTip(), "Druk de lijst met codes af"},
        {"lblProgCode", MainForm->lblProgCode->text(), "..."},
        {"overlay", MainForm->Label1->text(), "Gegevens worden uit de module gehaald. Een ogenblik..."},
    };
    for (const auto &t : texts)
        EXPECT_EQ(t.shown, t.expected) << t.what;
}

TEST_F(MainFormTest, WithoutConnectionSettingsTheStartUpDefaultsApply)
{
    // The settings file holds the fixture's web server only: no connection, project or module key.
    ASSERT_FALSE(dvtest::readFile(dataFolder() + "DVAccessCTRL.ini").contains("[Com]"));
    start();
    // The default host is no address of the test's: no later tick may try it.
    MainForm->TimerReconnect->stop();
    const struct
    {
        const char *key;
        QString read;
        QString expected;
    } defaults[] = {
        {"LanHost", MainForm->LanHost, "192.168.1.151"},
        {"LanPort", QString::number(MainForm->LanPort), "10001"},
        {"LanCon", MainForm->LanCon ? "true" : "false", "false"},
    };
    for (const auto &d : defaults)
        EXPECT_EQ(d.read, d.expected) << d.key;
    EXPECT_FALSE(dmBusConnection->Connected());
}

// The real command seam that printing uses: it returns at once, then gives the status and what
// the program wrote to standard error, or that the program is still running after the wait, and
// leaves such a one running. A caller that has gone is not called.
TEST_F(MainFormTest, TheCommandSeamTellsTheStatusAndTheErrorTextLater)
{
    AppSeams::Reset();
    // The seam's processes belong to the application until they have ended.
    const auto noCommandRunning = [] {
        return QCoreApplication::instance()->findChildren<QProcess *>(Qt::FindDirectChildrenOnly).isEmpty();
    };
    // Whether the end of every program the seam started has reached it.
    const auto everyCommandEndSeen = [] {
        const auto processes = QCoreApplication::instance()->findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
        return std::all_of(processes.begin(), processes.end(),
                           [](const QProcess *process) { return process->state() == QProcess::NotRunning; });
    };
    // A program still running after the wait runs until the test lets it end by making the file
    // "go": a program that slept instead could end before a busy machine serves the wait's
    // timer. It gives up after a minute, should the test fail before letting it go.
    QTemporaryDir gate;
    ASSERT_TRUE(gate.isValid());
    const QString go = gate.filePath("go");
    const QString untilGo = "i=0; while [ ! -e \"$0\" ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done";
    // Long enough for a loaded machine to run any of these programs to its end.
    constexpr int kEnds = 60000;
    const struct
    {
        const char *what;
        QString program;
        QStringList arguments;
        int waitMs;
        AppSeams::CommandOutcome expected;
    } cases[] = {
        {"a success", "sh", {"-c", "echo queued; exit 0"}, kEnds,
         {.started = true, .finished = true, .succeeded = true, .exitCode = 0}},
        {"a failure with its reason", "sh", {"-c", "echo queued; echo ' lp: Error - No default destination' >&2; exit 1"},
         kEnds, {.started = true, .finished = true, .exitCode = 1, .standardError = "lp: Error - No default destination"}},
        {"a crash", "sh", {"-c", "kill -9 $$"}, kEnds, {.started = true, .finished = true, .exitCode = 0}},
        {"no such program", "/nonexistent/lp", {}, kEnds, {}},
        // Refused inside start() itself.
        {"no program at all", "", {}, kEnds, {}},
        {"still running after the wait", "sh", {"-c", untilGo, go}, 100, {.started = true}},
        // The message names the wait: it must not come before it.
        {"still running after a wait that a coarse timer ends early", "sh", {"-c", untilGo, go}, 1000, {.started = true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QObject caller;
        std::vector<AppSeams::CommandOutcome> told;
        qint64 toldAfterMs = -1;
        if (c.waitMs == 1000)
            waitTillJustPastHalfASecond();
        QElapsedTimer sinceRun;
        sinceRun.start();
        AppSeams::RunCommand(c.program, c.arguments, c.waitMs, &caller, [&](const AppSeams::CommandOutcome &outcome) {
            told.push_back(outcome);
            toldAfterMs = sinceRun.elapsed();
        });
        EXPECT_TRUE(told.empty());
        const bool toldInTime = waitFor([&] { return !told.empty(); }, c.waitMs + 30000);
        dvtest::writeFile(go, {});
        ASSERT_TRUE(toldInTime);
        if (c.expected.started && !c.expected.finished) {
            EXPECT_GE(toldAfterMs, c.waitMs);
        }
        const AppSeams::CommandOutcome &got = told.front();
        EXPECT_EQ(got.started, c.expected.started);
        EXPECT_EQ(got.finished, c.expected.finished);
        EXPECT_EQ(got.succeeded, c.expected.succeeded);
        if (c.expected.finished && c.expected.exitCode != 0) {
            EXPECT_EQ(got.exitCode, c.expected.exitCode);
        }
        EXPECT_EQ(got.standardError, c.expected.standardError);
        // Told once: a program still running is not told again when it ends, and none is kept
        // once it has ended.
        EXPECT_TRUE(waitFor(noCommandRunning));
        EXPECT_EQ(told.size(), 1u);
        QFile::remove(go);
    }

    // The user leaves the message about a program still running open until the program has
    // ended: its end reaches the seam meanwhile and is not told.
    {
        const QString ended = gate.filePath("ended");
        QObject caller;
        int told = 0;
        AppSeams::RunCommand("sh", {"-c", untilGo + "; : > \"$1\"", go, ended}, 100, &caller,
                             [&](const AppSeams::CommandOutcome &outcome) {
                                 ++told;
                                 EXPECT_TRUE(outcome.started && !outcome.finished);
                                 dvtest::writeFile(go, {});
                                 EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(ended); }));
                                 EXPECT_TRUE(waitFor(everyCommandEndSeen));
                             });
        EXPECT_TRUE(waitFor(noCommandRunning));
        EXPECT_EQ(told, 1);
    }

    bool called = false;
    {
        QObject gone;
        AppSeams::RunCommand("sh", {"-c", "exit 1"}, 5000, &gone, [&](const AppSeams::CommandOutcome &) { called = true; });
    }
    EXPECT_TRUE(waitFor(noCommandRunning));
    EXPECT_FALSE(called);
}
