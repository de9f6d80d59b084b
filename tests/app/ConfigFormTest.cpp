// The settings form: the access code, storing the connection on close, the port check, the close
// question without a project, Esc, and the form as start-up shows it.

#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/AppSeams.h"
#include "app/uConfig.h"
#include "app/uMainForm.h"
#include "busgateway/BusGateway.h"
#include "data/DVC_TheLocations.h"
#include "data/DVC_CStuff.h"
#include "data/DataMod.h"
#include "platform/Clock.h"
#include "platform/TIniFile.h"
#include "support/TestSupport.h"

using namespace apptest;

namespace {

// Drives the settings form TConfig over a started main window and a local BusGateway. SetUp starts
// the gateway and writes a one-module project, each test writes settings and starts the
// application, openForm shows a fresh form, typeInto enters the access code, and a button click or
// Esc closes it. Results are read from the form's widgets, MainForm's LanHost, LanPort, LanCon and
// connection label, the settings ini on disk, and the fixture's messages list, which kSaveError
// and kNoProject must match character for character. ConfigFormAtStartTest instead lets start-up
// run the form modally and acts on it from a zero-delay timer.
const QString kSaveError = QStringLiteral("Projectdirectory is not found\r RUdez-Error 003");
const QString kNoProject = QStringLiteral("Er is geen geldig project gekozen.\rWil je het programma afsluiten?");

// Inserts one character per call, so whatever the form does on each edit runs after every
// character, as it would for a user typing, and not once for the whole text.
void typeInto(QLineEdit *edit, const QString &text)
{
    for (const QChar c : text)
        edit->insert(QString(c));
}

// Sends only the key press, synchronously through sendEvent, so the form has already handled Esc
// when this returns; no release event follows.
void pressEscape(QWidget *widget)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// Finds the page by its widget rather than a fixed index, so the check holds whatever order the
// tabs are in.
bool tabEnabled(const TConfig &form, QWidget *tab)
{
    return form.tcMain->isTabEnabled(form.tcMain->indexOf(tab));
}

} // namespace

class ConfigFormTest : public AppFixture
{
protected:
    // An ASSERT failure here ends the test before any case runs, so no test drives a form against
    // a gateway that is not listening.
    void SetUp() override
    {
        AppFixture::SetUp();
        m_gateway = std::make_unique<BusGateway>(BusGatewayOptions{});
        QString error;
        ASSERT_TRUE(m_gateway->Start(error)) << error.toStdString();
        writeProject({{"QUV1", 1, 5, "Voordeur", "QUV_45", 6}});
    }

    // The form is parented to MainForm, so it is destroyed before the fixture tears the window
    // down; the gateway is stopped last, after the application's link is gone.
    void TearDown() override
    {
        m_form.reset();
        AppFixture::TearDown();
        m_gateway->Stop();
    }

    // LanCon is false, so a ticked box in the form is always a change the tests make; callers edit
    // fields such as projDir before writeSettings.
    Settings gatewaySettings() const
    {
        return {.lanHost = QStringLiteral("127.0.0.1"), .lanPort = m_gateway->Port(), .lanCon = false,
                .projDir = projectDir()};
    }

    // Assigning to m_form destroys the previous case's form first; show() is non-modal, so the
    // test keeps control and drives the widgets directly.
    TConfig &openForm()
    {
        m_form = std::make_unique<TConfig>(*MainForm, MainForm);
        m_form->show();
        return *m_form;
    }

    QString settingsFile() const { return dataFolder() + QLatin1String("DVAccessCTRL.ini"); }

    // Both read only the label text; while it shows "Verbinding maken..." neither is true.
    bool linkUp() const { return MainForm->lblConnection->text() == QLatin1String("Verbonden"); }
    bool linkDown() const { return MainForm->lblConnection->text() == QLatin1String("Niet verbonden"); }

    std::unique_ptr<BusGateway> m_gateway;
    std::unique_ptr<TConfig> m_form;
};

TEST_F(ConfigFormTest, TheAccessCodeUnlocksAtItsFourthDigitAndOnlyThen)
{
    struct Case
    {
        const char *typed;
        int unlocksAt;  // index of the character that unlocks; -1 for never
    };
    // "3948" has a wrong last digit, "1394" and "13947" do not start with the code, and "39470"
    // unlocks at its fourth character and stays unlocked after a fifth.
    const Case cases[] = {{"3947", 3}, {"3948", -1}, {"1394", -1}, {"13947", -1}, {"39470", 3}};

    writeSettings(gatewaySettings());
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        TConfig &form = openForm();
        EXPECT_EQ(form.tcMain->currentWidget(), form.tiCode);
        const QString typed = QString::fromLatin1(c.typed);
        for (int i = 0; i < typed.size(); ++i) {
            typeInto(form.edCode, typed.mid(i, 1));
            // Valid exactly from the unlocking character on: for "39470" false after characters 0
            // to 2, true after 3 and 4.
            EXPECT_EQ(form.TheCodeIsValid(), c.unlocksAt >= 0 && i >= c.unlocksAt) << "after character " << i;
        }
        // With a valid code the button disables the code tab, enables the other two and moves to
        // the LAN tab; with a wrong code the form stays on the code tab.
        form.btnConfig->click();
        const bool unlocked = c.unlocksAt >= 0;
        EXPECT_EQ(form.TheCodeIsValid(), unlocked);
        EXPECT_EQ(tabEnabled(form, form.tiCode), !unlocked);
        EXPECT_EQ(tabEnabled(form, form.tiLanConnection), unlocked);
        EXPECT_EQ(tabEnabled(form, form.tiProjectLocation), unlocked);
        EXPECT_EQ(form.tcMain->currentWidget(), unlocked ? form.tiLanConnection : form.tiCode);
    }
}

TEST_F(ConfigFormTest, ClosingStoresTheConnectionAndConnectsOrDropsTheLink)
{
    struct Case
    {
        const char *name;
        bool unlock;
        bool tick;
        bool connects;
    };
    const Case cases[] = {
        {"ticked", true, true, true},
        {"unticked", true, false, false},
        // A locked form stores what it loaded and drops the link, since LanCon was false.
        {"locked", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are rewritten and the application restarted for each case, so every case begins
        // from LanCon false and a fresh link.
        writeSettings(gatewaySettings());
        const int before = m_gateway->AcceptedConnections();
        restart();
        // The gateway counts the start-up's connection a little after the window sees it.
        ASSERT_TRUE(waitFor([&] { return linkUp() && m_gateway->AcceptedConnections() > before; }));
        // Its reconnects would blur which connects the form made.
        MainForm->TimerReconnect->stop();
        // Baseline after the start-up connection, so any later increase can only come from the
        // form.
        const int accepted = m_gateway->AcceptedConnections();

        TConfig &form = openForm();
        EXPECT_EQ(form.edLanHost->text(), "127.0.0.1");
        EXPECT_EQ(form.edLanPort->text(), QString::number(m_gateway->Port()));
        EXPECT_FALSE(form.cbLanCon->isChecked());
        EXPECT_EQ(form.edPath->text(), projectDir());
        QString port = QString::number(m_gateway->Port());
        if (c.unlock) {
            typeInto(form.edCode, QStringLiteral("3947"));
            // Ticking first and then setting c.tick exercises the toggle both ways for the ticked
            // case and the unticked case alike.
            form.cbLanCon->setChecked(true);
            EXPECT_TRUE(form.edLanPort->isEnabled());
            form.cbLanCon->setChecked(c.tick);
            EXPECT_EQ(form.edLanHost->isEnabled(), c.tick);
            EXPECT_EQ(form.edLanPort->isEnabled(), c.tick);
            // Spaces around a port are no part of it.
            form.edLanPort->setText(QLatin1Char(' ') + port + QLatin1Char(' '));
            form.edLanHost->setText(QStringLiteral("127.0.0.1"));
        }
        // The locked case clicks without typing the code, so it saves exactly the values the form
        // loaded.
        form.btnSave->click();

        EXPECT_TRUE(form.isHidden());
        EXPECT_TRUE(form.lblTryToConnect->isHidden());
        EXPECT_TRUE(messages.isEmpty());
        const QString host = QStringLiteral("127.0.0.1");
        const TIniFile onDisk(settingsFile());
        // The stored port is the trimmed number, and LanCon is written as "1" or "0".
        EXPECT_EQ(onDisk.ReadString("Com", "LanHost", "-"), host);
        EXPECT_EQ(onDisk.ReadString("Com", "LanPort", "-"), port);
        EXPECT_EQ(onDisk.ReadString("Com", "LanCon", "-"), c.tick ? "1" : "0");
        EXPECT_EQ(MainForm->LanHost, host);
        EXPECT_EQ(MainForm->LanPort, m_gateway->Port());
        EXPECT_EQ(MainForm->LanCon, c.tick);
        // Ticked: a new connection beyond the baseline. Otherwise the label must reach "Niet
        // verbonden" and the gateway must see no new connection.
        if (c.connects) {
            EXPECT_TRUE(waitFor([&] { return m_gateway->AcceptedConnections() > accepted && linkUp(); }));
        } else {
            EXPECT_TRUE(waitFor([&] { return linkDown(); }));
            EXPECT_EQ(m_gateway->AcceptedConnections(), accepted);
        }
        m_form.reset();
    }
}

TEST_F(ConfigFormTest, ABadPortIsRefusedAndNothingIsWritten)
{
    writeSettings(gatewaySettings());
    start();
    // Raw bytes of the ini, so a refused save that rewrote the file with equal values would still
    // show up.
    const QByteArray before = dvtest::readFile(settingsFile());
    const QString hostBefore = MainForm->LanHost;
    const int portBefore = MainForm->LanPort;

    // Empty, non-numeric, 0, 65536, signed, with an inner space, hex and overflowing texts are all
    // refused, though the host and the tick are valid.
    for (const char *bad : {"", "abc", "0", "65536", "-1", "+10001", "100 01", "0x2711", "99999999999"}) {
        SCOPED_TRACE(bad);
        messages.clear();
        TConfig &form = openForm();
        typeInto(form.edCode, QStringLiteral("3947"));
        form.edLanHost->setText(QStringLiteral("10.0.0.9"));
        form.cbLanCon->setChecked(true);
        form.edLanPort->setText(QString::fromLatin1(bad));
        form.btnSave->click();

        // Exactly one message per refused click; the form still hides, yet neither the file, the
        // in-memory ini nor MainForm's values change, and LanCon stays false despite the ticked
        // box.
        EXPECT_EQ(messages, QStringList{kSaveError});
        EXPECT_EQ(dvtest::readFile(settingsFile()), before);
        EXPECT_FALSE(dmTheLocations->TheAppIni->Modified());
        EXPECT_EQ(MainForm->LanHost, hostBefore);
        EXPECT_EQ(MainForm->LanPort, portBefore);
        EXPECT_FALSE(MainForm->LanCon);
        EXPECT_TRUE(form.isHidden());
        m_form.reset();
    }
    // The next writer's flush has nothing of the refused form to carry to the disk.
    MainForm->mAllModulesClick();
    const TIniFile onDisk(settingsFile());
    EXPECT_EQ(onDisk.ReadString("Com", "LanHost", "-"), hostBefore);
    EXPECT_EQ(onDisk.ReadInteger("Com", "LanPort", 0), portBefore);
}

TEST_F(ConfigFormTest, WithoutAProjectClosingAsksWhetherToQuit)
{
    struct Case
    {
        const char *name;
        bool unlock;
        bool quit;
    };
    const Case cases[] = {{"no, locked", false, false}, {"no, unlocked", true, false}, {"yes", false, true}};

    start();  // no project folder: start-up asks for one through the (counting) runner
    ASSERT_TRUE(DataModuleDVS->ProjDir.isEmpty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList questions;
        // Records each question and answers with this case's quit flag; the lambda replaces the
        // previous case's.
        AppSeams::AskQuestion = [&](QWidget *, const QString &text) {
            questions.append(text);
            return c.quit;
        };
        const QByteArray before = dvtest::readFile(settingsFile());
        TConfig &form = openForm();
        if (c.unlock)
            typeInto(form.edCode, QStringLiteral("3947"));
        // Starting the unlocked case on the LAN tab shows that declining moves the form to the
        // project tab.
        form.tcMain->setCurrentWidget(c.unlock ? form.tiLanConnection : form.tiCode);
        form.btnSave->click();

        // One question per click, with no save message before it.
        EXPECT_EQ(questions, QStringList{kNoProject});
        EXPECT_EQ(form.QuitRequested(), c.quit);
        EXPECT_EQ(form.isHidden(), c.quit);
        // Declining keeps the form open, on the project tab when unlocked and on the code tab when
        // locked, and leaves the ini as it was.
        if (!c.quit) {
            EXPECT_EQ(form.tcMain->currentWidget(), c.unlock ? form.tiProjectLocation : form.tiCode);
            EXPECT_EQ(dvtest::readFile(settingsFile()), before);
        }
        m_form.reset();
    }
}

// The project folder vanished while its project was open: "Kies een nieuw project" still reaches
// the file dialog and opens the chosen project, and the folder is never made again. Keypad lines
// that changed cannot be saved anywhere: the user is told once and the day log keeps it; a project
// that had nothing to save goes quietly. Nothing more is written into the folder that has gone.
TEST_F(ConfigFormTest, AVanishedProjectFolderStillLetsTheUserChooseAnother)
{
    for (const bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "keypad read" : "nothing changed");
        messages.clear();
        // A sibling of the project folder; cleanPath folds the ".." so the path compares equal to
        // what the application reports.
        const QString vanishing = QDir::cleanPath(projectDir() + QLatin1String("../Vanishing")) + QLatin1Char('/');
        // The copy becomes the open project, and the original folder is then rewritten with QUV2
        // as the project to choose.
        copyProject(vanishing);
        writeProject({{"QUV2", 2, 14, "Achterdeur", "QUV_45", 6}}); // the project to choose
        Settings settings = gatewaySettings();
        settings.projDir = vanishing;
        writeSettings(settings);
        start();
        ASSERT_EQ(moduleIds(), QStringList{"QUV1"});
        if (changed)
            postCodeLine();
        // Removed only after start-up opened it, so the project is open while its folder is gone.
        ASSERT_TRUE(QDir(vanishing).removeRecursively());
        int dialogs = 0;
        // Counts the file dialogs and always answers with the member file of the QUV2 project.
        AppSeams::OpenFileName = [&](QWidget *, const QString &, const QString &) {
            ++dialogs;
            return projectDir() + QLatin1String("Members.xml");
        };

        const QString lost = QStringLiteral("De wijzigingen van het project konden niet bewaard worden.\n"
                                            "De projectmap %1 bestaat niet.").arg(vanishing);
        // The day log of an earlier case is the same file.
        const QString logLine = QString(lost).replace(QLatin1Char('\n'), QLatin1Char(' '));
        const auto logged = [&] { return logLines().filter(logLine).size(); };
        // Only lines added after this point count.
        const qsizetype loggedBefore = logged();

        TConfig &form = openForm();
        typeInto(form.edCode, QStringLiteral("3947"));
        // The second click runs with QUV2 already open, so the message and the log line still
        // number one: the lost changes are reported once.
        for (int click = 1; click <= 2; ++click) {
            SCOPED_TRACE(click);
            form.btnChooseProject->click();
            EXPECT_EQ(dialogs, click);
            EXPECT_EQ(messages, changed ? QStringList{lost} : QStringList{});
            EXPECT_EQ(logged(), loggedBefore + (changed ? 1 : 0)) << logLines().join(QLatin1Char('\n')).toStdString();
            // Nothing else is tried in the folder that has gone, its settings file included.
            EXPECT_EQ(logLines().filter(vanishing).size(), logged()) << logLines().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(DataModuleDVS->ProjDir, projectDir());
            EXPECT_EQ(moduleIds(), QStringList{"QUV2"});
            EXPECT_FALSE(QFileInfo::exists(vanishing));
        }
        m_form.reset();
        // A full TearDown and SetUp give the second case a new application, gateway and project
        // folder.
        TearDown();
        SetUp();
    }
}

TEST_F(ConfigFormTest, EscClosesTheWayOkDoes)
{
    writeSettings(gatewaySettings());
    start();
    TConfig &form = openForm();
    typeInto(form.edCode, QStringLiteral("3947"));
    form.edLanPort->setText(QStringLiteral("10002"));
    // Sent to the port edit rather than the form, so Esc works while a child widget has focus.
    pressEscape(form.edLanPort);

    EXPECT_TRUE(form.isHidden());
    // Esc leaves the dialog Accepted and the new port is stored both in MainForm and on disk, as
    // OK would.
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(MainForm->LanPort, 10002);
    EXPECT_EQ(TIniFile(settingsFile()).ReadInteger("Com", "LanPort", 0), 10002);
}

// The real runner: a modal form over the window as start-up shows it without a project.
class ConfigFormAtStartTest : public ConfigFormTest
{
protected:
    void SetUp() override
    {
        ConfigFormTest::SetUp();
        // Start-up now runs the real modal form instead of the fixture's counting runner.
        TMainForm::ConfigFormRunner = TConfig::Execute;
    }

    // Runs act on the modal settings form once it is shown.
    void onModalForm(std::function<void(TConfig &)> act)
    {
        // The zero-delay timer fires once the event loop runs, which is inside the modal form's
        // own loop, so activeModalWidget is the form. It fires once: a second modal form would get
        // no action, and m_formsSeen would show it.
        QTimer::singleShot(0, [this, act] {
            auto *form = qobject_cast<TConfig *>(QApplication::activeModalWidget());
            if (!form) {
                ADD_FAILURE() << "no modal settings form";
                return;
            }
            ++m_formsSeen;
            act(*form);
        });
    }

    int m_formsSeen = 0;
};

// The process ends with the quit: day log lines, also those that waited for another copy's lock,
// are in the day file by then.
TEST_F(ConfigFormAtStartTest, YesToQuitEndsTheProgram)
{
    for (const bool dayFileHeld : {false, true}) {
        SCOPED_TRACE(dayFileHeld ? "the day file held by another copy" : "the day file free");
        // The day file the application writes into for today's date.
        const QString dayFile = logFolder() + "LoglistDVAccessCTRL" + Clock::today().toString("yyyy-MM-dd") + ".txt";
        int holder = -1;
        std::thread letGo;
        if (dayFileHeld) {
            QDir().mkpath(logFolder());
            // A separate descriptor holding an exclusive flock makes the application wait for the
            // lock when it writes the day file.
            holder = ::open(QFile::encodeName(dayFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }
        AppSeams::AskQuestion = [&](QWidget *, const QString &) {
            // Whatever was logged while the form was open.
            dmCStuff->AddLogList(QStringLiteral("vraag om te stoppen"));
            if (holder >= 0) {
                // Releases the lock 300 ms later on another thread, while the application is
                // already waiting to write the line just added.
                letGo = std::thread([holder] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    ::close(holder);
                });
            }
            return true;
        };
        QByteArray loggedAtExit;
        QStringList linesAtExit;
        // Snapshots the day file and the log lines at the moment of exit instead of ending the
        // process, so the test can check that everything reached the file before the exit.
        AppSeams::ExitProcess = [&](int status) {
            effects.append(QLatin1String("exit: ") + QString::number(status));
            loggedAtExit = dvtest::readFile(dayFile);
            linesAtExit = logLines();
        };
        // Esc without a project leads to the quit question, which this case answers yes.
        onModalForm([](TConfig &form) { pressEscape(&form); });
        start();
        if (letGo.joinable())
            letGo.join();
        EXPECT_EQ(m_formsSeen, 1);
        EXPECT_EQ(effects, (QStringList{"message: Selecteer een project", "exit: 0"}));
        ASSERT_FALSE(linesAtExit.isEmpty());
        // The file must hold the fixed three-byte prefix followed by every logged line, each
        // ending in a newline.
        EXPECT_EQ(loggedAtExit, "\xEF\xBB\xBF" + (linesAtExit.join('\n') + '\n').toUtf8());
        TearDown();
        SetUp();
        m_formsSeen = 0;
        effects.clear();
    }
}

// A project folder that has gone since the last run: start-up asks for a project, and a cancelled
// "Kies een nieuw project" tells, over the form, why the folder did not open, in the same words
// start-up uses. The form then closes on the stale folder and nothing more is said.
TEST_F(ConfigFormAtStartTest, AVanishedFolderKeptByACancelledChoiceIsToldInDutch)
{
    const QString gone = projectDir() + QLatin1String("Gone/");
    Settings settings = gatewaySettings();
    settings.projDir = gone;
    writeSettings(settings);
    QWidget *toldOver = nullptr;
    // Records the parent as well, to check that the message is shown over the form and not over
    // the main window.
    AppSeams::ShowMessage = [&](QWidget *parent, const QString &text) {
        messages.append(text);
        toldOver = parent;
    };
    QWidget *form = nullptr;
    onModalForm([&](TConfig &f) {
        form = &f;
        typeInto(f.edCode, QStringLiteral("3947"));
        f.btnChooseProject->click();
        f.btnSave->click();
    });
    start();

    EXPECT_EQ(m_formsSeen, 1);
    // The start-up request and then one message naming the missing folder.
    EXPECT_EQ(messages, (QStringList{"Selecteer een project",
                                     "Het project kon niet geopend worden.\nDe projectmap " + gone + " bestaat niet."}));
    EXPECT_EQ(toldOver, form);
    // The stale folder stays current in memory, title and ini; no tables open and the folder is
    // not created.
    EXPECT_EQ(DataModuleDVS->ProjDir, gone);
    EXPECT_TRUE(MainForm->windowTitle().endsWith(QLatin1String(": ") + gone)) << MainForm->windowTitle().toStdString();
    EXPECT_EQ(TIniFile(settingsFile()).ReadString("path", "ProjDir", QString()), gone);
    EXPECT_FALSE(DataModuleDVS->cdsMembers.Active());
    EXPECT_EQ(moduleIds(), QStringList{});
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_EQ(logLines().filter(QStringLiteral("OpenProject: Het project kon niet geopend worden. De projectmap ")).size(), 1)
        << logLines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ConfigFormAtStartTest, AProjectChosenInTheFormIsShownAndOpened)
{
    // The fixture's file dialog answers with the member file of the project written in SetUp.
    fileToChoose = projectDir() + QLatin1String("Members.xml");
    QString shownPath;
    onModalForm([&](TConfig &form) {
        typeInto(form.edCode, QStringLiteral("3947"));
        form.btnChooseProject->click();
        // The path edit shows the folder of the chosen file, not the file itself.
        shownPath = form.edPath->text();
        form.btnSave->click();
    });
    start();
    EXPECT_EQ(m_formsSeen, 1);
    EXPECT_EQ(shownPath, projectDir());
    EXPECT_EQ(DataModuleDVS->ProjDir, projectDir());
    EXPECT_TRUE(DataModuleDVS->cdsMembers.Active());
    EXPECT_EQ(moduleIds(), QStringList{"QUV1"});
    // Choosing a project at start-up neither quits nor leaves the form waiting to show the path
    // again, and the choice is saved to the ini.
    EXPECT_FALSE(effects.contains("exit: 0"));
    EXPECT_FALSE(MainForm->ConfigFormShowPath);
    EXPECT_EQ(TIniFile(settingsFile()).ReadString("path", "ProjDir", QString()), projectDir());
}
