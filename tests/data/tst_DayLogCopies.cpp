// Copies of the program that share the log folder write today's day file at the same moment, each
// in a process of its own (DayLogWriter): every line of every copy must be in the file once, whole,
// in the order its copy logged it, under one byte-order mark.

#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "support/TestSupport.h"

namespace {

constexpr int kLines = 2000;
const QByteArray kBom("\xEF\xBB\xBF");
const QByteArray kStopped("Programma gestopt @ 14:05:09");
const QStringList kTags = {QStringLiteral("A"), QStringLiteral("B")};

// Starts every copy, lets each set its day file, then sets them all going at once.
void runCopies(const QString &folder)
{
    std::vector<std::unique_ptr<QProcess>> copies;
    for (const QString &tag : kTags) {
        auto copy = std::make_unique<QProcess>();
        copy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copy->start(QStringLiteral(DV_DAYLOG_WRITER_EXE), {folder, tag, QString::number(kLines)});
        ASSERT_TRUE(copy->waitForStarted()) << copy->errorString().toStdString();
        copies.push_back(std::move(copy));
    }
    for (const auto &copy : copies) {
        while (!copy->canReadLine())
            ASSERT_TRUE(copy->waitForReadyRead(30000)) << "a copy never got ready";
        ASSERT_EQ(copy->readLine(), "ready\n");
    }
    for (const auto &copy : copies)
        copy->write("go\n");
    for (const auto &copy : copies) {
        copy->closeWriteChannel();
        ASSERT_TRUE(copy->waitForFinished(60000));
        ASSERT_EQ(copy->exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(copy->exitCode(), 0);
    }
}

// Checks the lines that the copies' run of `round` added after `before` lines.
void expectEveryLineOnce(const QList<QByteArray> &lines, qsizetype before, int round)
{
    const qsizetype written = kTags.size() * (kLines + 1);
    EXPECT_EQ(lines.size() - before, written) << "lines written by the copies: " << written
                                              << ", lines in the file: " << lines.size() - before;
    QHash<QByteArray, int> seen;
    QHash<QByteArray, int> lastOfCopy;
    int stopped = 0;
    for (qsizetype i = before; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line == kStopped) {
            ++stopped;
            continue;
        }
        EXPECT_EQ(++seen[line], 1) << "twice: " << line.toStdString();
        const QList<QByteArray> parts = line.split(' ');
        ASSERT_EQ(parts.size(), 4) << "not a whole line: " << line.toStdString();
        ASSERT_EQ(parts.at(2) + ' ' + parts.at(3), "@ 14:05:09") << line.toStdString();
        const int nr = parts.at(1).toInt();
        EXPECT_EQ(nr, lastOfCopy.value(parts.at(0)) + 1) << "out of order: " << line.toStdString();
        lastOfCopy[parts.at(0)] = nr;
    }
    EXPECT_EQ(stopped, kTags.size()) << "round " << round;
    for (const QString &tag : kTags)
        EXPECT_EQ(lastOfCopy.value(tag.toUtf8()), kLines) << "copy " << tag.toStdString();
}

TEST(DayLogCopiesTest, CopiesWritingOneDayFileAtOnceKeepEveryLine)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString dayFile = folder.filePath(QStringLiteral("LoglistDVAccessCTRL2017-05-29.txt"));
    // The first round starts the day file, so the copies race for its byte-order mark; the
    // second, a restart on the same day, goes on after the first round's lines.
    qsizetype before = 0;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        runCopies(folder.path());
        if (testing::Test::HasFatalFailure())
            return;
        const QByteArray bytes = dvtest::readFile(dayFile);
        ASSERT_TRUE(bytes.startsWith(kBom));
        EXPECT_EQ(bytes.count(kBom), 1);
        ASSERT_TRUE(bytes.endsWith('\n')) << "the file ends in part of a line";
        const QList<QByteArray> lines = bytes.mid(kBom.size()).chopped(1).split('\n');
        expectEveryLineOnce(lines, before, round);
        before = lines.size();
    }
}

// While another copy holds the day file, half way through its line, a line logged here neither
// cuts that line off nor waits for the copy: it gives way, and follows with the next write once
// the copy has let go.
TEST(DayLogCopiesTest, ALineGivesWayToTheCopyThatHoldsTheDayFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Locations
    {
        Locations() { dmTheLocations = &locations; }
        ~Locations() { dmTheLocations = nullptr; }
        TdmTheLocations locations;
    } installed;
    installed.locations.AppName = QStringLiteral("DVAccessCTRL");
    installed.locations.TheLogFolder = folder.path() + QLatin1Char('/');
    dvtest::ScopedClock clock(QDateTime(QDate(2017, 5, 29), QTime(14, 5, 9)));
    TdmCStuff s;
    ASSERT_TRUE(s.SetLogListFileName());

    const int other = ::open(QFile::encodeName(s.LoglistName).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const QByteArray firstHalf = kBom + "other copy's li";
    ASSERT_EQ(::write(other, firstHalf.constData(), firstHalf.size()), firstHalf.size());

    // Logged from a thread of its own, so that a logger that waited for the lock without a limit
    // would fail here, not hang the test.
    std::promise<void> logged;
    std::thread logger([&s, &logged] {
        s.AddLogList(QStringLiteral("mine"));
        logged.set_value();
    });
    EXPECT_EQ(logged.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the logger waits while another copy holds the day file";
    EXPECT_EQ(dvtest::readFile(s.LoglistName), firstHalf);
    EXPECT_EQ(::write(other, "ne\n", 3), 3);
    ::close(other);
    logger.join();

    s.AddLogList(QStringLiteral("next"));
    EXPECT_EQ(dvtest::readFile(s.LoglistName), kBom + "other copy's line\nmine @ 14:05:09\nnext @ 14:05:09\n");
}

} // namespace
