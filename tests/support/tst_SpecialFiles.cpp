#include <chrono>
#include <future>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/SpecialFiles.h"
#include "support/TestSupport.h"

namespace {

// A reader that opens path and waits for a writer, as a program that trusts a FIFO would; it
// yields what it read, or -1 when the open failed.
std::future<int> waitingReader(const QString &path)
{
    return std::async(std::launch::async, [name = QFile::encodeName(path)] {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        char byte = 0;
        const auto got = ::read(fd, &byte, 1);
        ::close(fd);
        return int(got);
    });
}

// Waits for the reader to be let go, within a generous limit; a reader still waiting then is
// let go here, so a releaser that does nothing fails the test instead of hanging it.
bool letGo(std::future<int> &reader, const QString &path)
{
    if (reader.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
        return reader.get() == 0;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    reader.wait();
    return false;
}

} // namespace

// A reader that waits on a FIFO the releaser minds is let go with an empty read and counted,
// through a link as well. Once the FIFO has made way for a regular file, later passes neither
// open nor count what stands there; the second FIFO's two readers prove that passes ran since.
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

    auto reader = waitingReader(first);
    ASSERT_TRUE(letGo(reader, first));
    EXPECT_EQ(releaser.released(), 1);
    reader = waitingReader(linked);
    ASSERT_TRUE(letGo(reader, linked));
    EXPECT_EQ(releaser.released(), 2);

    ASSERT_TRUE(QFile::remove(first));
    dvtest::writeFile(first, "a file of the next case");
    for (int pass = 0; pass < 2; ++pass) {
        reader = waitingReader(second);
        ASSERT_TRUE(letGo(reader, second));
    }
    EXPECT_EQ(releaser.released(), 4);
    EXPECT_EQ(dvtest::readFile(first), "a file of the next case");
}
