// DVSaveStress killed with SIGKILL at random moments of its save loop: every file must stay whole,
// no save that had finished may be lost, and once the next save of each file has run, nothing the
// killed writers left may remain, while every file that is not theirs stays.
// DV_SAVESTRESS_KILLS sets the number of kills (scripts/killloop.sh runs it with 300).

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "data/TableDefinitions.h"
#include "platform/Errors.h"
#include "platform/TClientDataSet.h"
#include "platform/TIniFile.h"
#include "support/TestSupport.h"

namespace {

// As DVSaveStress writes them.
constexpr int TableRows = 300;
constexpr int MemberRows = 30;
const QStringList Targets = {QStringLiteral("t.xml"), QStringLiteral("s.ini"), QStringLiteral("Members.xml")};

// Names close to the writer's own that belong to someone else.
struct Decoy
{
    QString name;
    QByteArray bytes;
};
const Decoy Decoys[] = {
    {QStringLiteral("t.xml.dvsave-notours"), "seven characters after the dash"},
    {QStringLiteral("s.ini.dvsave-AbC12"), "five characters after the dash"},
    {QStringLiteral("t.xml.bak"), "a backup beside the table"},
    {QStringLiteral("other.xml.dvsave-AbC123"), "the leftover of another file"},
    {QStringLiteral("Members.xml.dvsave-AbC123.old"), "more after the random part"},
};

struct Rounds
{
    int table = 0;
    int settings = 0;
    int members = 0;
};

int kills()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("DV_SAVESTRESS_KILLS", &ok);
    return ok && n > 0 ? n : 40;
}

// The round each file holds, read the way the program reads it.
std::optional<Rounds> readRounds(const QString &folder, QString &error)
{
    try {
        Rounds r;
        TClientDataSet table;
        table.LoadFromFile(folder + QLatin1String("t.xml"));
        if (table.RecordCount() != TableRows) {
            error = QStringLiteral("t.xml holds %1 rows").arg(table.RecordCount());
            return std::nullopt;
        }
        r.table = table.FieldByName(QStringLiteral("Round")).AsInteger();
        for (table.First(); !table.Eof(); table.Next()) {
            if (table.FieldByName(QStringLiteral("Round")).AsInteger() != r.table) {
                error = QStringLiteral("t.xml mixes rounds");
                return std::nullopt;
            }
        }

        TIniFile ini(folder + QLatin1String("s.ini"));
        r.settings = ini.ReadInteger(QStringLiteral("Stress"), QStringLiteral("Round"), -1);
        const QString check = ini.ReadString(QStringLiteral("Stress"), QStringLiteral("Check"), QString());
        if (!ini.ReadError().isEmpty() || r.settings < 1 || check != QStringLiteral("round %1").arg(r.settings)) {
            error = QStringLiteral("s.ini reads Round=%1 Check=%2 %3").arg(r.settings).arg(check, ini.ReadError());
            return std::nullopt;
        }

        TClientDataSet members;
        ApplyDefinition(members, MembersDefinition());
        members.LoadFromFile(folder + QLatin1String("Members.xml"));
        const QString name = members.Locate(QStringLiteral("MemberID"), QStringLiteral("M01"))
                                 ? members.FieldByName(QStringLiteral("Name")).AsString()
                                 : QString();
        bool ok = false;
        r.members = name.startsWith(QLatin1String("Round ")) ? name.mid(6).toInt(&ok) : 0;
        if (members.RecordCount() != MemberRows || !ok) {
            error = QStringLiteral("Members.xml holds %1 rows, M01 named \"%2\"").arg(members.RecordCount()).arg(name);
            return std::nullopt;
        }
        return r;
    } catch (const DvError &e) {
        error = e.message();
        return std::nullopt;
    }
}

// Within a round the files are saved in the order table, settings, members, and a new run goes on
// from the round in the settings file, so the member file may fall behind by more than a round
// when runs are killed before they reach it.
bool inSaveOrder(const Rounds &r)
{
    return r.members <= r.settings && r.settings <= r.table && r.table <= r.settings + 1;
}

bool notBehind(const Rounds &now, const Rounds &before)
{
    return now.table >= before.table && now.settings >= before.settings && now.members >= before.members;
}

QString describe(const Rounds &r)
{
    return QStringLiteral("t.xml %1, s.ini %2, Members.xml %3").arg(r.table).arg(r.settings).arg(r.members);
}

class SaveStress : public ::testing::Test
{
protected:
    QString folder() const { return m_dir.path() + QLatin1Char('/'); }

    // Every file in the folder that is neither a target nor a decoy.
    QStringList strays() const
    {
        QStringList known = Targets;
        for (const Decoy &d : Decoys)
            known << d.name;
        QStringList found;
        for (const QString &entry : QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            if (!known.contains(entry))
                found << entry;
        return found;
    }

    void runOnce()
    {
        QProcess process;
        process.start(QStringLiteral(DV_SAVESTRESS_EXE), {QStringLiteral("--once"), folder()});
        ASSERT_TRUE(process.waitForFinished(30000)) << process.errorString().toStdString();
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // Starts the loop and kills it 5 to 60 ms after its saves began.
    void killedRun()
    {
        QProcess process;
        process.start(QStringLiteral(DV_SAVESTRESS_EXE), {folder()});
        QByteArray output;
        while (!output.contains("saving\n") && process.waitForReadyRead(30000))
            output += process.readAllStandardOutput();
        ASSERT_TRUE(output.contains("saving\n")) << process.readAllStandardError().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(QRandomGenerator::global()->bounded(5, 61)));
        // A loop that ended by itself failed to save.
        ASSERT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
        process.kill();
        ASSERT_TRUE(process.waitForFinished(30000));
    }

    QTemporaryDir m_dir;
};

TEST_F(SaveStress, KilledSavesLoseNothingAndLeaveNoStrays)
{
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_NO_FATAL_FAILURE(runOnce());
    for (const Decoy &d : Decoys)
        dvtest::writeFile(folder() + d.name, d.bytes);

    QString error;
    std::optional<Rounds> last = readRounds(folder(), error);
    ASSERT_TRUE(last) << error.toStdString();

    const int killCount = kills();
    QSet<QString> straysBefore;  // a stray counts once, however many runs it outlives
    int unreadable = 0;
    int lost = 0;
    QStringList failures;
    for (int i = 0; i < killCount; ++i) {
        ASSERT_NO_FATAL_FAILURE(killedRun());
        for (const QString &stray : strays())
            straysBefore.insert(stray);
        const std::optional<Rounds> now = readRounds(folder(), error);
        if (!now) {
            ++unreadable;
            failures << error;
            continue;
        }
        if (!inSaveOrder(*now) || !notBehind(*now, *last)) {
            ++lost;
            failures << QStringLiteral("after %1, read %2").arg(describe(*last), describe(*now));
        }
        last = now;
    }

    // Leftovers of writers killed before this run, and one of a writer still at work, which holds
    // its lock: only the first kind may go.
    const QString held = folder() + QLatin1String("s.ini.dvsave-Hld123");
    for (const QString &target : Targets)
        dvtest::writeFile(folder() + target + QLatin1String(".dvsave-Zq81Xy"), "killed");
    dvtest::writeFile(held, "still being written");
    const int heldFd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldFd, 0);
    ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0);
    ASSERT_NO_FATAL_FAILURE(runOnce());
    ::close(heldFd);
    EXPECT_TRUE(QFile::exists(held));
    QFile::remove(held);

    const QStringList straysAfter = strays();
    std::printf("kills %d, strays left before the next save %d, strays left after the next save %d, "
                "kills after which a file did not read %d, finished saves lost %d\n",
                killCount, int(straysBefore.size()), int(straysAfter.size()), unreadable, lost);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(straysAfter.isEmpty()) << straysAfter.join(QLatin1Char(' ')).toStdString();
    for (const Decoy &d : Decoys)
        EXPECT_EQ(dvtest::readFile(folder() + d.name), d.bytes) << d.name.toStdString();

    const std::optional<Rounds> after = readRounds(folder(), error);
    ASSERT_TRUE(after) << error.toStdString();
    const int round = last->settings + 1;
    EXPECT_EQ(describe(*after), describe({round, round, round}));
}

} // namespace
