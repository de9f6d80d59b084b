#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "platform/Clock.h"
#include "platform/SaveFile.h"
#include "support/FullDisk.h"
#include "support/SpecialFiles.h"
#include "support/TestSupport.h"

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

class DayLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dmTheLocations = new TdmTheLocations;
        dmTheLocations->AppName = QStringLiteral("DVAccessCTRL");
        dmTheLocations->TheLogFolder = m_dir.path() + QLatin1Char('/');
    }
    void TearDown() override
    {
        delete dmTheLocations;
        dmTheLocations = nullptr;
    }

    QString logFolder() const { return dmTheLocations->TheLogFolder; }
    // A file last changed daysOld days before the test's clock.
    void makeFile(const QString &fileName, int daysOld)
    {
        dvtest::writeFile(fileName, "x");
        QFile f(fileName);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(Clock::now().addDays(-daysOld), QFileDevice::FileModificationTime));
    }
    QString dayFile(const char *date) const { return logFolder() + "LoglistDVAccessCTRL" + date + ".txt"; }

    QTemporaryDir m_dir;
    dvtest::ScopedClock m_clock{QDateTime(QDate(2017, 5, 29), QTime(14, 5, 9))};
};

TEST_F(DayLogTest, WritesNamedDayFileWithTimedLines)
{
    TdmCStuff s;
    s.AddLogList("too early"); // before the first day file: dropped
    EXPECT_TRUE(QDir(logFolder()).isEmpty());

    ASSERT_TRUE(s.SetLogListFileName());
    EXPECT_EQ(s.LoglistName, dayFile("2017-05-29"));
    s.AddLogList("Fout bij SendData: Connection closed");
    m_clock.set(QDateTime(QDate(2017, 5, 29), QTime(14, 5, 10)));
    s.AddLogList(QStringLiteral("Programma gestopt é"));
    EXPECT_EQ(dvtest::readFile(s.LoglistName),
              kBom + "Fout bij SendData: Connection closed @ 14:05:09\n" + QStringLiteral("Programma gestopt é @ 14:05:10\n").toUtf8());
}

// Another process's hold on a file's lock, as flock(1) has it: an open file of its own. It is
// given up at the end of the scope, or after holdFor (five seconds at most), so that an appender
// that waits for the lock without a limit fails the test instead of hanging it.
class HeldLock
{
public:
    explicit HeldLock(const QString &fileName, std::chrono::milliseconds holdFor = std::chrono::seconds(5))
        : m_fd(::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
        m_thread = std::thread([this, holdFor] {
            std::unique_lock lock(m_mutex);
            m_released.wait_for(lock, holdFor, [this] { return m_done; });
            ::close(m_fd);
        });
    }
    ~HeldLock()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_released.notify_all();
        m_thread.join();
    }

private:
    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_done = false;
    std::thread m_thread;
};

// A line logged before the change of day goes into the old day's file, even when it still waits
// for another copy's lock as the day changes.
TEST_F(DayLogTest, ARestartContinuesTheDayAndADateChangeStartsANewFile)
{
    for (const bool lockHeldAtTheChange : {false, true}) {
        SCOPED_TRACE(lockHeldAtTheChange ? "the old day's file held by another copy" : "no lock held");
        m_clock.set(QDateTime(QDate(2017, 5, 29), QTime(14, 5, 9)));
        QFile::remove(dayFile("2017-05-29"));
        QFile::remove(dayFile("2017-05-30"));
        {
            TdmCStuff first;
            first.SetLogListFileName();
            first.AddLogList("one");
        }
        TdmCStuff s;
        s.SetLogListFileName();
        s.AddLogList("two");
        EXPECT_EQ(dvtest::readFile(dayFile("2017-05-29")), kBom + "one @ 14:05:09\ntwo @ 14:05:09\n");

        m_clock.set(QDateTime(QDate(2017, 5, 30), QTime(0, 0, 1)));
        {
            std::optional<HeldLock> lock;
            if (lockHeldAtTheChange)
                lock.emplace(dayFile("2017-05-29"));
            s.AddLogList("before the date watcher noticed"); // still the old day's file
            s.SetLogListFileName();
        }
        s.AddLogList("three");
        EXPECT_EQ(dvtest::readFile(dayFile("2017-05-29")),
                  kBom + "one @ 14:05:09\ntwo @ 14:05:09\nbefore the date watcher noticed @ 00:00:01\n");
        EXPECT_EQ(dvtest::readFile(dayFile("2017-05-30")), kBom + "three @ 00:00:01\n");
    }
}


// The C library's calls, except that the first write of an append puts only part of its bytes
// into the file before the disk fills, and taking them back fails once.
struct PartWrite
{
    static inline int writes = 0;
    static inline int cuts = 0;
    static ssize_t write(int fd, const void *data, size_t size)
    {
        if (++writes == 1)
            return ::write(fd, data, size / 2);
        if (writes == 2) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    }
    static int ftruncate(int fd, off_t size)
    {
        if (++cuts == 1) {
            errno = EIO;
            return -1;
        }
        return ::ftruncate(fd, size);
    }
    static SaveFile::SystemCalls calls()
    {
        writes = cuts = 0;
        SaveFile::SystemCalls c = SaveFile::cLibraryCalls();
        c.write = &PartWrite::write;
        c.ftruncate = &PartWrite::ftruncate;
        return c;
    }
};

// The C library's calls, counting the tries to lock the day file: one for every append that does
// not wait for another appender. With `rival` set, another appender takes the lock the moment an
// append has opened the file, after any look at the lock and before the append's own try.
struct CountedTries
{
    static inline int locks = 0;
    static inline QString rival;
    static inline int rivalFd = -1;
    static int open(const char *path, int flags, mode_t mode)
    {
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 && rivalFd < 0 && !rival.isEmpty() && QFile::decodeName(path) == rival) {
            rivalFd = ::open(path, O_RDWR | O_CLOEXEC);
            EXPECT_EQ(::flock(rivalFd, LOCK_EX | LOCK_NB), 0);
        }
        return fd;
    }
    static int flock(int fd, int operation)
    {
        ++locks;
        return ::flock(fd, operation);
    }
    static SaveFile::SystemCalls calls(const QString &rivalAt = {})
    {
        locks = 0;
        rival = rivalAt;
        rivalFd = -1;
        SaveFile::SystemCalls c = SaveFile::cLibraryCalls();
        c.open = &CountedTries::open;
        c.flock = &CountedTries::flock;
        return c;
    }
    static void letRivalGo()
    {
        ::close(rivalFd);
        rivalFd = -1;
        rival.clear();
    }
};

// Whatever the day file holds when a line is logged stays as it is: the line goes on after it, on
// a line of its own, and the byte-order mark comes only with a new file. Only what this program
// itself left of a line it could not write is taken back. A line that cannot go in at once (the
// lock is held, the write fails) follows with the next, or from the retry when none comes. A lock
// held is not waited for, not even once, and at the close the lines go on without it.
TEST_F(DayLogTest, ALineGoesOnAfterWhatTheDayFileHolds)
{
    enum class Obstacle {
        None,
        HeldLock,
        LockHeldOverLines,
        LockTakenAtTheWrite,
        LockHeldOverClose,
        LockLetGoAsTheModuleEnds,
        PartWrite
    };
    struct Case
    {
        const char *what;
        std::optional<QByteArray> before; // no file at all when empty
        QByteArray after;
        Obstacle obstacle = Obstacle::None; // in the way of "new", gone for "next"
    };
    const Case cases[] = {
        {"no file", std::nullopt, kBom + "new @ 14:05:09\n"},
        {"an empty file", "", kBom + "new @ 14:05:09\n"},
        {"our own form", kBom + "one\n", kBom + "one\nnew @ 14:05:09\n"},
        {"another writer's form", "older line\r\n", "older line\r\nnew @ 14:05:09\n"},
        {"a last line without its line feed", kBom + "one\ntwo", kBom + "one\ntwo\nnew @ 14:05:09\n"},
        {"the only line without its line feed", kBom + "one", kBom + "one\nnew @ 14:05:09\n"},
        {"part of a byte-order mark", "\xEF\xBB", "\xEF\xBB\nnew @ 14:05:09\n"},
        {"a long last line without its line feed", kBom + "one\n" + QByteArray(10000, 'x'),
         kBom + "one\n" + QByteArray(10000, 'x') + "\nnew @ 14:05:09\n"},
        {"carriage returns alone", "one\rtwo\rthree\r", "one\rtwo\rthree\r\nnew @ 14:05:09\n"},
        {"a lock another process holds", kBom + "one\n", kBom + "one\nnew @ 14:05:09\nnext @ 14:05:09\n",
         Obstacle::HeldLock},
        {"part of our line left by a failed write", kBom + "one\n", kBom + "one\nnew @ 14:05:09\nnext @ 14:05:09\n",
         Obstacle::PartWrite},
        {"a lock held over several lines, then let go", kBom + "one\n",
         kBom + "one\nnew @ 14:05:09\nnew @ 14:05:09\nnew @ 14:05:09\n", Obstacle::LockHeldOverLines},
        {"a lock another process takes as the line goes in", kBom + "one\n",
         kBom + "one\nnew @ 14:05:09\nnext @ 14:05:09\n", Obstacle::LockTakenAtTheWrite},
        {"a lock held over the close", "one", "one\nnew @ 14:05:09\n", Obstacle::LockHeldOverClose},
        {"a lock let go as the module ends", kBom + "one\n", kBom + "one\nnew @ 14:05:09\n",
         Obstacle::LockLetGoAsTheModuleEnds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TdmCStuff s;
        ASSERT_TRUE(s.SetLogListFileName());
        // Changed behind the log's back, after the day file was set.
        QFile::remove(s.LoglistName);
        if (c.before)
            dvtest::writeFile(s.LoglistName, *c.before);
        if (c.obstacle == Obstacle::HeldLock) {
            const HeldLock lock(s.LoglistName);
            s.AddLogList("new");
            EXPECT_EQ(dvtest::readFile(s.LoglistName), *c.before) << "written while another held the lock";
        } else if (c.obstacle == Obstacle::LockHeldOverLines) {
            {
                const HeldLock lock(s.LoglistName);
                const SaveFile::SystemCalls calls = CountedTries::calls();
                SaveFile::setSystemCalls(&calls);
                for (int i = 0; i < 3; ++i)
                    s.AddLogList("new");
                SaveFile::setSystemCalls(nullptr);
                EXPECT_LE(CountedTries::locks, 3) << "waited for the lock";
            }
            // No line comes after: the retry brings them.
            EXPECT_TRUE(dvtest::waitFor([&] { return dvtest::readFile(s.LoglistName) == c.after; },
                                        5 * TdmCStuff::LogRetryMs));
        } else if (c.obstacle == Obstacle::LockTakenAtTheWrite) {
            const SaveFile::SystemCalls calls = CountedTries::calls(s.LoglistName);
            SaveFile::setSystemCalls(&calls);
            s.AddLogList("new");
            SaveFile::setSystemCalls(nullptr);
            EXPECT_EQ(CountedTries::locks, 1) << "waited for the lock";
            EXPECT_EQ(dvtest::readFile(s.LoglistName), *c.before) << "written while another held the lock";
            CountedTries::letRivalGo();
        } else if (c.obstacle == Obstacle::LockHeldOverClose) {
            const HeldLock lock(s.LoglistName);
            s.AddLogList("new");
            s.FlushLogList(100);
            EXPECT_EQ(dvtest::readFile(s.LoglistName), c.after) << "the lines did not reach the file at the close";
        } else if (c.obstacle == Obstacle::LockLetGoAsTheModuleEnds) {
            const HeldLock lock(s.LoglistName, std::chrono::milliseconds(200));
            {
                TdmCStuff ending;
                ASSERT_TRUE(ending.SetLogListFileName());
                ending.AddLogList("new");
            }
            EXPECT_EQ(dvtest::readFile(s.LoglistName), c.after) << "the module's end did not write what waited";
        } else if (c.obstacle == Obstacle::PartWrite) {
            const SaveFile::SystemCalls calls = PartWrite::calls();
            SaveFile::setSystemCalls(&calls);
            s.AddLogList("new");
            SaveFile::setSystemCalls(nullptr);
            EXPECT_EQ(PartWrite::cuts, 1);
        } else {
            s.AddLogList("new");
        }
        if (c.obstacle == Obstacle::HeldLock || c.obstacle == Obstacle::LockTakenAtTheWrite
            || c.obstacle == Obstacle::PartWrite)
            s.AddLogList("next");
        EXPECT_EQ(dvtest::readFile(s.LoglistName), c.after);
    }
}

// Two copies of the program share the log folder: each one's lines must survive the other's.
TEST_F(DayLogTest, TwoCopiesKeepEachOthersLines)
{
    TdmCStuff first;
    TdmCStuff second;
    first.SetLogListFileName();
    second.SetLogListFileName();
    first.AddLogList("first 1");
    second.AddLogList("second 1");
    first.AddLogList("first 2");
    second.AddLogList("Programma gestopt");
    first.AddLogList("Programma gestopt");
    EXPECT_EQ(dvtest::readFile(first.LoglistName), kBom
                                                       + "first 1 @ 14:05:09\nsecond 1 @ 14:05:09\nfirst 2 @ 14:05:09\n"
                                                         "Programma gestopt @ 14:05:09\nProgramma gestopt @ 14:05:09\n");
}

TEST_F(DayLogTest, AFailedWriteKeepsTheLineForTheNextWrite)
{
    TdmCStuff s;
    s.SetLogListFileName();
    s.AddLogList("one");
    QDir(logFolder()).removeRecursively();
    s.AddLogList("lost for now"); // returns normally
    EXPECT_EQ(s.LogList->size(), 2);
    QDir().mkpath(logFolder());
    s.AddLogList("three");
    // The day file went with its folder; the line that missed it comes first in the new one.
    EXPECT_EQ(dvtest::readFile(s.LoglistName), kBom + "lost for now @ 14:05:09\nthree @ 14:05:09\n");
}

TEST_F(DayLogTest, AFullDiskNeverEmptiesOrCutsTheDayFile)
{
    dvtest::FullDisk disk;
    DV_REQUIRE_FULL_DISK(disk);
    dmTheLocations->TheLogFolder = disk.path() + QLatin1Char('/');
    struct Case
    {
        QByteArray start;
        QByteArray head; // what the file starts with once the lines are in
    };
    const Case cases[] = {{kBom + "one @ 14:00:00\n", kBom + "one @ 14:00:00\n"},
                          {"one @ 14:00:00\n", "one @ 14:00:00\n"},
                          // Had the byte-order mark stayed behind, the next write would add a second one.
                          {"", kBom}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start.toStdString());
        dvtest::writeFile(dayFile("2017-05-29"), c.start);
        TdmCStuff s;
        ASSERT_TRUE(s.SetLogListFileName());
        disk.fill();
        // Longer than the room left in the file's last block, so the disk fills in mid-line.
        s.AddLogList(QString(6000, QLatin1Char('x')));
        EXPECT_EQ(dvtest::readFile(s.LoglistName), c.start);

        disk.release();
        s.AddLogList("three");
        EXPECT_EQ(dvtest::readFile(s.LoglistName), c.head + QByteArray(6000, 'x') + " @ 14:05:09\nthree @ 14:05:09\n");
    }
}

// What stands in the day file's place and cannot be read as one (a folder, or what could block
// the reader) is never written to or waited on: the day's lines are dropped.
TEST_F(DayLogTest, AnUnreadableDayFileIsNeverOverwritten)
{
    const struct
    {
        const char *what;
        std::function<void(const QString &file)> place;
    } cases[] = {
        {"a folder", [](const QString &file) { dvtest::writeFile(file + "/keep", "x"); }},
        {"a FIFO", [](const QString &file) { dvtest::makeSpecialFile(dvtest::SpecialFile::Fifo, file); }},
        {"a socket", [](const QString &file) { dvtest::makeSpecialFile(dvtest::SpecialFile::Socket, file); }},
        {"a link to a FIFO", [](const QString &file) { dvtest::makeSpecialFile(dvtest::SpecialFile::LinkToFifo, file); }},
    };
    const dvtest::FifoReleaser releaser;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dayFile("2017-05-29"));
        QFile::remove(dayFile("2017-05-30"));
        c.place(dayFile("2017-05-29"));
        const QString before = dvtest::entryKind(dayFile("2017-05-29"));
        TdmCStuff s;
        EXPECT_FALSE(s.SetLogListFileName());
        EXPECT_FALSE(s.LogList);
        s.AddLogList("dropped");
        EXPECT_EQ(dvtest::entryKind(dayFile("2017-05-29")), before);
        if (before == "folder") {
            EXPECT_EQ(dvtest::readFile(dayFile("2017-05-29") + "/keep"), "x");
        }
    }
    EXPECT_EQ(releaser.released(), 0) << "a reader waited on a FIFO and had to be let go";
}

TEST_F(DayLogTest, StartingADayFileDeletesOnlyOldTextFiles)
{
    makeFile(logFolder() + "LoglistDVAccessCTRL2017-04-28.txt", 31);
    makeFile(logFolder() + "LoglistDVAccessCTRL2017-04-30.txt", 29);
    makeFile(logFolder() + "notes.log", 90);
    makeFile(logFolder() + "EXPORT.TXT", 90);
    QDir().mkpath(logFolder() + "archive.txt");

    TdmCStuff s;
    s.SetLogListFileName();
    EXPECT_FALSE(QFileInfo::exists(logFolder() + "LoglistDVAccessCTRL2017-04-28.txt"));
    EXPECT_TRUE(QFileInfo::exists(logFolder() + "LoglistDVAccessCTRL2017-04-30.txt"));
    EXPECT_TRUE(QFileInfo::exists(logFolder() + "notes.log"));
    EXPECT_TRUE(QFileInfo::exists(logFolder() + "EXPORT.TXT"));
    EXPECT_TRUE(QFileInfo(logFolder() + "archive.txt").isDir());
}

// A folder named without its delimiter must not lead to the file of the same name and more beside
// it, and the mask matches names as this system spells them: "*.txt" is not "*.TXT".
TEST_F(DayLogTest, OldFilesGoFromTheFolderNamedWithOrWithoutItsDelimiter)
{
    const struct
    {
        const char *routine;
        std::function<void(const QString &folder)> remove;
    } routines[] = {
        {"DeleteOldFiles", [](const QString &folder) { TdmCStuff::DeleteOldFiles(folder, QStringLiteral("*.txt"), 30); }},
        {"DeleteFiles", [](const QString &folder) { TdmCStuff::DeleteFiles(folder, QStringLiteral("*.txt")); }},
    };
    for (const auto &r : routines) {
        for (const QString &folder : {logFolder() + "old", logFolder() + "old/"}) {
            SCOPED_TRACE(std::string(r.routine) + " " + folder.toStdString());
            makeFile(logFolder() + "old/a.txt", 40);
            makeFile(logFolder() + "old/B.TXT", 40);
            makeFile(logFolder() + "olda.txt", 40);
            r.remove(folder);
            EXPECT_FALSE(QFileInfo::exists(logFolder() + "old/a.txt"));
            EXPECT_TRUE(QFileInfo::exists(logFolder() + "old/B.TXT"));
            EXPECT_TRUE(QFileInfo::exists(logFolder() + "olda.txt"));
        }
    }
}

TEST(LongTimeFormatTest, FollowsTheLocaleWithoutTheZoneName)
{
    const QTime t(14, 5, 9);
    EXPECT_EQ(TdmCStuff::LongTimeString(t), "14:05:09"); // the tests' pinned C locale
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(TdmCStuff::LongTimeString(t), "2:05:09 PM");
    QLocale::setDefault(QLocale::c());
}

} // namespace
