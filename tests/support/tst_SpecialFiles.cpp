#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/SpecialFiles.h"
#include "support/TestSupport.h"

namespace {

// A reader that opens path and waits for a writer, as a program that trusts a FIFO would.
struct Reader
{
    std::future<int> read; // what it read, or -1 when the open failed
    pid_t thread = 0;
};

Reader waitingReader(const QString &path)
{
    Reader reader;
    std::promise<pid_t> started;
    reader.read = std::async(std::launch::async, [name = QFile::encodeName(path), &started] {
        started.set_value(::gettid());
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        char byte = 0;
        const auto got = ::read(fd, &byte, 1);
        ::close(fd);
        return int(got);
    });
    reader.thread = started.get_future().get();
    return reader;
}

// Whether the reader's thread is inside its open, where only a writer can let it go.
bool waitsInOpen(const Reader &reader)
{
    const QByteArray call = dvtest::readFile(QStringLiteral("/proc/self/task/%1/syscall").arg(reader.thread));
    return call.split(' ').front() == QByteArray::number(SYS_openat);
}

// Lets go a reader that waits in its open, as a releaser would.
void release(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

// Waits for the reader to be let go, within a generous limit; a reader still waiting then is
// let go here, so a releaser that does nothing fails the test instead of hanging it.
bool letGo(Reader &reader, const QString &path)
{
    if (reader.read.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
        return reader.read.get() == 0;
    release(path);
    reader.read.wait();
    return false;
}

} // namespace

// A reader that waits on a FIFO the releaser minds is let go with an empty read and counted,
// through a link as well. Once that FIFO has made way for another at its path, one the releaser
// was never given, later passes leave the other's reader waiting; the second FIFO's two readers
// show that passes ran meanwhile.
TEST(FifoReleaserTest, LetsGoOnlyReadersOfItsFifosWhileTheyStand)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath("first");
    const QString second = dir.filePath("second");
    const QString linked = dir.filePath("linked");

    const dvtest::FifoReleaser releaser;
    ASSERT_TRUE(dvtest::makeSpecialFile(dvtest::SpecialFile::Fifo, first));
    ASSERT_TRUE(dvtest::makeSpecialFile(dvtest::SpecialFile::LinkToFifo, linked));
    ASSERT_TRUE(dvtest::makeSpecialFile(dvtest::SpecialFile::Fifo, second));
    EXPECT_EQ(releaser.released(), 0);

    Reader reader = waitingReader(first);
    ASSERT_TRUE(letGo(reader, first));
    // A reader slow to close after its empty read may be counted again by the next pass.
    EXPECT_GE(releaser.released(), 1);
    const int afterFirst = releaser.released();
    reader = waitingReader(linked);
    ASSERT_TRUE(letGo(reader, linked));
    EXPECT_GT(releaser.released(), afterFirst);

    ASSERT_TRUE(QFile::remove(first));
    ASSERT_EQ(::mkfifo(QFile::encodeName(first).constData(), 0644), 0);
    Reader stranger = waitingReader(first);
    ASSERT_TRUE(dvtest::waitFor([&] { return waitsInOpen(stranger); }));
    for (int pass = 0; pass < 2; ++pass) {
        reader = waitingReader(second);
        ASSERT_TRUE(letGo(reader, second));
    }
    const bool strangerWaits = stranger.read.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    release(first);
    stranger.read.wait();
    EXPECT_TRUE(strangerWaits) << "the releaser let go a reader of a FIFO it was not given";
}
