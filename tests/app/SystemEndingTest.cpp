// The program ended by the system: a child process with a decoded read-out and a programmed slot
// (EndingChild, or the program itself) gets SIGTERM, SIGHUP or SIGINT and must end by itself as
// its window's close does, with the keypad table and the day log on disk and no message waiting
// for anyone. One case runs in this process, where what the ending leaves queued can be seen.

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/SystemEnding.h"
#include "app/uMainForm.h"
#include "busgateway/BusGateway.h"
#include "platform/Clock.h"
#include "platform/TClientDataSet.h"
#include "support/TestSupport.h"

using namespace apptest;

namespace {

// What the system does, and what the program is doing when it comes.
struct Ending
{
    const char *name;
    std::vector<int> sent;  // signals sent one right after the other
    const char *mode = "";     // EndingChild's: "box" or "settings" leaves that dialog open,
                               // "stuck" keeps the window busy for minutes
    bool dayFileHeld = false;  // by another copy from before the signal until the program has ended
    bool program = false;      // the program itself, ended during its read-out, not EndingChild
    bool noProject = false;    // the project folder is gone: the start asks for one and waits
};

void PrintTo(const Ending &e, std::ostream *os)
{
    *os << e.name;
}

// A 45-slot keypad: slot 1 holds 5678, slot 45 0000, the others are free.
GatewayModule keypad45()
{
    GatewayModule m{1, 5, {}};
    m.memory[46] = 0x65;
    m.memory[47] = 0x87;
    m.memory[222] = 0xBB;
    m.memory[223] = 0xBB;
    return m;
}

// "ActionID/DataName" of QUV.xml's lines, by ActionNr.
std::map<int, QString> keypadFileLines(const QString &file)
{
    TClientDataSet table;
    table.LoadFromFile(file);
    std::map<int, QString> lines;
    for (table.First(); !table.Eof(); table.Next())
        lines[table.FieldByName(QStringLiteral("ActionNr")).AsInteger()] =
            table.FieldByName(QStringLiteral("ActionID")).AsString() + QLatin1Char('/')
            + table.FieldByName(QStringLiteral("DataName")).AsString();
    return lines;
}

} // namespace

class SystemEndingTest : public AppFixture, public ::testing::WithParamInterface<Ending>
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        writeProject({{"K45", 1, 5, "Voordeur", "QUV_45", 6}});
        writeKeypadLines();
    }

    void TearDown() override
    {
        if (m_child && m_child->state() != QProcess::NotRunning) {
            m_child->kill();
            m_child->waitForFinished(30000);
        }
        if (m_gateway)
            m_gateway->Stop();
        AppFixture::TearDown();
    }

    // The keypad's empty lines, 3 to 112, as the project holds them before any read-out.
    void writeKeypadLines() const
    {
        TClientDataSet quv;
        quv.LoadFromFile(projectDir() + "QUV.xml");
        for (int nr = 3; nr <= 112; ++nr) {
            quv.Append();
            quv.FieldByName("MemberID").SetAsString("K45");
            quv.FieldByName("ActionNr").SetAsInteger(nr);
            quv.Post();
        }
        quv.MergeChangeLog();
        quv.SaveToFile(projectDir() + "QUV.xml");
    }

    QString dayFile() const
    {
        return logFolder() + "LoglistDVAccessCTRL" + Clock::today().toString("yyyy-MM-dd") + ".txt";
    }

    // Starts the gateway and the child as e says, and waits until it is ready for the signal.
    void startChild(const Ending &e)
    {
        BusGatewayOptions options;
        options.modules = {keypad45()};
        m_gateway = std::make_unique<BusGateway>(options);
        QString error;
        ASSERT_TRUE(m_gateway->Start(error)) << error.toStdString();
        // One keypad and a link: the program reads it out by itself once the link is up.
        writeSettings({.lanHost = "127.0.0.1", .lanPort = m_gateway->Port(), .lanCon = true,
                       .projDir = e.noProject ? projectDir() + "../Weg/" : projectDir(), .only1Module = false,
                       .o1mMemberId = QString()});

        m_child = std::make_unique<QProcess>();
        m_child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The program keeps a signal ignored that it was started with ignored (a run in the
        // background, under nohup): whatever ran these tests, the child starts with the default.
        m_child->setChildProcessModifier([] {
            sigset_t ending;
            sigemptyset(&ending);
            for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
                ::signal(signo, SIG_DFL);
                sigaddset(&ending, signo);
            }
            ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
        });
        QObject::connect(m_child.get(), &QProcess::readyReadStandardOutput, m_child.get(),
                         [this] { m_said += m_child->readAllStandardOutput(); });
        m_child->start(e.program ? DV_PROGRAM_EXE : DV_ENDING_CHILD_EXE,
                       e.program ? QStringList() : QStringList{e.mode});
        ASSERT_TRUE(m_child->waitForStarted(30000)) << m_child->errorString().toStdString();

        if (e.program) {
            // Its handlers are in place before its window makes the link; the read-out request
            // follows the link.
            ASSERT_TRUE(waitFor([&] { return !m_gateway->Received().empty(); }, 60000));
        } else {
            // Without a project, the window's creation handler waits at its message.
            const QByteArray ready = e.noProject ? "message: Selecteer een project\n" : "ready\n";
            ASSERT_TRUE(waitFor([&] { return m_said.contains(ready); }, 60000)) << m_said.toStdString();
        }
    }

    void signalChild(int signo) const
    {
        ASSERT_EQ(::kill(pid_t(m_child->processId()), signo), 0);
    }

    std::unique_ptr<BusGateway> m_gateway;
    std::unique_ptr<QProcess> m_child;
    QByteArray m_said;  // the child's standard output
};

TEST_P(SystemEndingTest, AnEndingBySignalSavesAsTheWindowsCloseAndWaitsForNobody)
{
    const Ending &e = GetParam();
    startChild(e);
    if (HasFatalFailure())
        return;

    int holder = -1;
    if (e.dayFileHeld) {
        QDir().mkpath(logFolder());
        holder = ::open(QFile::encodeName(dayFile()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }
    const QByteArray saidBefore = m_said;
    for (int signo : e.sent) {
        ASSERT_NO_FATAL_FAILURE(signalChild(signo));
    }
    ASSERT_TRUE(m_child->waitForFinished(30000)) << "still running 30 s after the signal";
    EXPECT_EQ(m_child->exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(m_child->exitCode(), 0);
    // Held to the end: the lines waited for it as long as the program waits, then went on without it.
    if (holder >= 0)
        ::close(holder);
    m_said += m_child->readAllStandardOutput();

    const QStringList logged = QString::fromUtf8(dvtest::readFile(dayFile())).split('\n');
    EXPECT_EQ(logged.filter(QRegularExpression("^Programma gestopt @ ")).size(), 1)
        << logged.join('\n').toStdString();
    if (e.program)
        return;

    // Nothing was shown or launched after the child was ready, but what it left open itself.
    const QByteArray after = m_said.mid(saidBefore.size());
    EXPECT_EQ(after, "") << after.toStdString();
    EXPECT_FALSE(m_said.contains("launch: ")) << m_said.toStdString();
    if (e.noProject)
        return;
    const std::map<int, QString> lines = keypadFileLines(projectDir() + "QUV.xml");
    const std::map<int, QString> expected = {
        {23, "DATAW/5678"}, {24, "DATAW/Code1"},     // decoded
        {25, "DATAW/2468"}, {26, "DATAW/Signaal"},   // programmed
        {27, "/"},          {112, "DATAW/Code45"},   // free, and decoded
    };
    for (const auto &[nr, text] : expected) {
        ASSERT_TRUE(lines.count(nr)) << nr;
        EXPECT_EQ(lines.at(nr).toStdString(), text.toStdString()) << nr;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SystemEndingTest,
    ::testing::Values(Ending{"SIGTERM", {SIGTERM}}, Ending{"SIGHUP", {SIGHUP}}, Ending{"SIGINT", {SIGINT}},
                      // A logout sends both at once: one ending.
                      Ending{"SIGTERM_and_SIGHUP", {SIGTERM, SIGHUP}},
                      Ending{"SIGTERM_over_a_message_box", {SIGTERM}, "box"},
                      Ending{"SIGTERM_over_the_settings_form", {SIGTERM}, "settings"},
                      Ending{"SIGTERM_with_the_day_file_held", {SIGTERM}, "", true},
                      Ending{"SIGTERM_to_the_program_during_its_read_out", {SIGTERM}, "", false, true},
                      Ending{"SIGTERM_while_the_start_asks_for_a_project", {SIGTERM}, "", false, false, true}),
    [](const ::testing::TestParamInfo<Ending> &info) { return std::string(info.param.name); });

// An ending that cannot run (here the window is busy for minutes) does not keep the program
// alive for good: the same signal again, once the first is RepeatEndsAtOnceMs old, ends it at once.
TEST_F(SystemEndingTest, ARepeatLongAfterTheFirstEndsAProgramThatDoesNotEnd)
{
    startChild({"stuck", {}, "stuck"});
    if (HasFatalFailure())
        return;
    signalChild(SIGTERM);
    // The rule's own time, not a wait for the program: it cannot answer while it is stuck.
    std::this_thread::sleep_for(std::chrono::milliseconds(SystemEnding::RepeatEndsAtOnceMs + 500));
    ASSERT_FALSE(m_child->waitForFinished(0)) << "the first signal alone ended it";
    signalChild(SIGTERM);

    ASSERT_TRUE(m_child->waitForFinished(30000)) << "still running 30 s after the repeat";
    EXPECT_EQ(m_child->exitStatus(), QProcess::CrashExit) << "not ended by the signal";
    const QStringList logged = QString::fromUtf8(dvtest::readFile(dayFile())).split('\n');
    EXPECT_TRUE(logged.filter(QRegularExpression("^Programma gestopt @ ")).isEmpty());
}

// In the window's own process: a read-out under way when the system ends the program ends
// quietly, so not even a message the ending itself would cause is left to wait for anyone.
TEST_F(SystemEndingTest, AReadOutUnderWayEndsWithoutAMessage)
{
    BusGatewayOptions options;
    options.modules = {keypad45()};
    options.pauseAt = 100;
    options.pauseMs = -1;
    m_gateway = std::make_unique<BusGateway>(options);
    QString error;
    ASSERT_TRUE(m_gateway->Start(error)) << error.toStdString();
    writeSettings({.lanHost = "127.0.0.1", .lanPort = m_gateway->Port(), .lanCon = true, .projDir = projectDir(),
                   .only1Module = false, .o1mMemberId = QString()});
    start();
    MainForm->show();
    ASSERT_TRUE(waitFor([&] { return !m_gateway->Received().empty(); }));
    ASSERT_TRUE(waitFor([] { return MainForm->ReadCount() >= 100 || !MainForm->ReadItOut(); }));
    if (!MainForm->ReadItOut())
        GTEST_SKIP() << "the read-out gave up its paused answer before the test could go on";
    effects.clear();

    SystemEnding::Trigger();
    // What the ending left queued, such as the end of the link, runs now.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    EXPECT_EQ(effects.join('|').toStdString(), "exit: 0");
    EXPECT_FALSE(MainForm->ReadItOut());
}
