#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include <QByteArray>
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
// - A releaser minds only the FIFOs made while it lives, and each only while that very FIFO
//   still stands at its path: once a case removes it and puts a file or another FIFO there,
//   nothing at that path is opened or counted any more. It opens the FIFO it was given through
//   a handle taken when the FIFO was made, never by its name, so nothing that replaced it is
//   touched. Make the releaser before the FIFOs it is to mind.
// - Its thread is joined before the destructor returns: nothing of it outlives its test.
class FifoReleaser
{
public:
    FifoReleaser();
    ~FifoReleaser();

    FifoReleaser(const FifoReleaser &) = delete;
    FifoReleaser &operator=(const FifoReleaser &) = delete;

    int released() const { return m_released.load(); }

private:
    // A FIFO made by makeSpecialFile, and what tells it apart from whatever takes its name later.
    struct Fifo
    {
        QByteArray path;
        dev_t device = 0;
        ino_t inode = 0;
        int handle = -1; // O_PATH: neither a reader nor a writer
    };

    friend bool makeSpecialFile(SpecialFile kind, const QString &path);

    // Makes a FIFO at path and hands it to every releaser alive.
    static bool makeFifo(const QString &path);
    void releaseWaitingReaders();

    bool m_stop = false; // guarded by the releasers' lock
    std::vector<Fifo> m_fifos; // guarded by the releasers' lock
    std::condition_variable m_wake;
    std::atomic<int> m_released{0};
    std::thread m_thread;
};

} // namespace dvtest
