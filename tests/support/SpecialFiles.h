#pragma once

#include <atomic>
#include <thread>

#include <QString>

#include <sys/types.h>

namespace dvtest {

// What can stand where the program expects a file of its own but is none: a FIFO, a socket,
// a symbolic link to a FIFO made beside the entry (named "<path>.fifo"), or one to /dev/null.
enum class SpecialFile { Fifo, Socket, LinkToFifo, LinkToDevice };

// Makes it at path; false when it could not be made.
bool makeSpecialFile(SpecialFile kind, const QString &path);

// What stands at path as lstat sees it, for comparing before and after: "fifo", "socket",
// "link to <target>", "folder", "file" or "nothing".
QString entryKind(const QString &path);

// While one lives, a reader that opens a FIFO made by makeSpecialFile and waits for a writer is
// let go at once with an empty read, so a program that waits on a FIFO fails its test instead
// of hanging it. Every reader let go is counted: a test that uses one expects released() to
// stay 0, since a reader that had to be let go would have hung the program.
class FifoReleaser
{
public:
    FifoReleaser();
    ~FifoReleaser();

    FifoReleaser(const FifoReleaser &) = delete;
    FifoReleaser &operator=(const FifoReleaser &) = delete;

    int released() const { return m_released.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_released{0};
    std::thread m_thread;
};

} // namespace dvtest
