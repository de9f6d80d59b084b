#include "support/SpecialFiles.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

namespace dvtest {

namespace {

// Guards the releasers alive and what each of them minds.
std::mutex g_releasersLock;
std::vector<FifoReleaser *> g_releasers;

bool makeSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The entry stays once the socket is closed; nobody listens on it then.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

bool makeSpecialFile(SpecialFile kind, const QString &path)
{
    switch (kind) {
    case SpecialFile::Fifo:
        return FifoReleaser::makeFifo(path);
    case SpecialFile::Socket:
        return makeSocket(path);
    case SpecialFile::LinkToFifo:
        return FifoReleaser::makeFifo(path + QStringLiteral(".fifo"))
               && QFile::link(QFileInfo(path).fileName() + QStringLiteral(".fifo"), path);
    case SpecialFile::LinkToDevice:
        return QFile::link(QStringLiteral("/dev/null"), path);
    }
    return false;
}

QString entryKind(const QString &path)
{
    struct stat info{};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("nothing");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("fifo");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("socket");
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("link to ") + QFileInfo(path).symLinkTarget();
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("folder");
    return QStringLiteral("file");
}

bool FifoReleaser::makeFifo(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkfifo(name.constData(), 0644) != 0)
        return false;
    const std::lock_guard lock(g_releasersLock);
    for (FifoReleaser *releaser : g_releasers) {
        Fifo fifo{.path = name};
        fifo.handle = ::open(name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat info{};
        if (fifo.handle < 0 || ::fstat(fifo.handle, &info) != 0 || !S_ISFIFO(info.st_mode)) {
            if (fifo.handle >= 0)
                ::close(fifo.handle);
            return false;
        }
        fifo.device = info.st_dev;
        fifo.inode = info.st_ino;
        releaser->m_fifos.push_back(fifo);
    }
    return true;
}

void FifoReleaser::releaseWaitingReaders()
{
    for (const Fifo &fifo : m_fifos) {
        // A case may have removed the FIFO and put a file or a FIFO of its own at the same path;
        // only readers of the FIFO this releaser was given are its business.
        struct stat now{};
        if (::lstat(fifo.path.constData(), &now) != 0 || !S_ISFIFO(now.st_mode) || now.st_dev != fifo.device
            || now.st_ino != fifo.inode)
            continue;
        // Opening the writing end succeeds only while a reader waits; closing it again gives that
        // reader the end of the file. The handle is opened, not the name, so a FIFO that takes
        // the name just now is left alone.
        const QByteArray own = "/proc/self/fd/" + QByteArray::number(fifo.handle);
        const int fd = ::open(own.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Counted before the reader goes on, so whoever sees it go sees the count too.
            ++m_released;
            ::close(fd);
        }
    }
}

FifoReleaser::FifoReleaser()
{
    {
        const std::lock_guard lock(g_releasersLock);
        g_releasers.push_back(this);
    }
    m_thread = std::thread([this] {
        std::unique_lock lock(g_releasersLock);
        while (!m_stop) {
            releaseWaitingReaders();
            m_wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stop; });
        }
    });
}

FifoReleaser::~FifoReleaser()
{
    {
        const std::lock_guard lock(g_releasersLock);
        m_stop = true;
        std::erase(g_releasers, this);
    }
    m_wake.notify_all();
    m_thread.join();
    for (const Fifo &fifo : m_fifos)
        ::close(fifo.handle);
}

} // namespace dvtest
