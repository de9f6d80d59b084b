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

std::mutex g_fifosLock;
std::vector<QByteArray> g_fifos;

bool makeFifo(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkfifo(name.constData(), 0644) != 0)
        return false;
    const std::lock_guard lock(g_fifosLock);
    g_fifos.push_back(name);
    return true;
}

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
        return makeFifo(path);
    case SpecialFile::Socket:
        return makeSocket(path);
    case SpecialFile::LinkToFifo:
        return makeFifo(path + QStringLiteral(".fifo")) && QFile::link(QFileInfo(path).fileName() + QStringLiteral(".fifo"), path);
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

FifoReleaser::FifoReleaser()
    : m_thread([this] {
          while (!m_stop.load()) {
              {
                  const std::lock_guard lock(g_fifosLock);
                  for (const QByteArray &fifo : g_fifos) {
                      // Opening the writing end succeeds only while a reader waits; closing it
                      // again gives that reader the end of the file.
                      const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                      if (fd >= 0) {
                          ::close(fd);
                          ++m_released;
                      }
                  }
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
      })
{
}

FifoReleaser::~FifoReleaser()
{
    m_stop.store(true);
    m_thread.join();
}

} // namespace dvtest
