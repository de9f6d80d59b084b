// The parts of SaveFile for a caller of appendLines that must not wait for another appender.

#include "platform/SaveFile.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/Errors.h"
#include "platform/ReadFile.h"

namespace {

[[noreturn]] void throwCannotWrite(const QString &fileName, const QString &reason)
{
    throw FileSystemError(
        QStringLiteral("Cannot write file \"%1\": %2").arg(QDir::toNativeSeparators(fileName), reason));
}

[[noreturn]] void throwCannotWrite(const QString &fileName, int errorNumber)
{
    throwCannotWrite(fileName, QString::fromStdString(std::generic_category().message(errorNumber)));
}

} // namespace

bool SaveFile::lineLockHeld(const QString &fileName)
{
    QFile file(fileName);
    if (!ReadFile::open(file))
        return false;
    // Taken only to see whether it can be; closing the file gives it up again.
    int locked = -1;
    while ((locked = ::flock(file.handle(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return locked != 0 && errno == EWOULDBLOCK;
}

void SaveFile::appendLinesUnlocked(const QString &fileName, const QByteArray &lines, const QByteArray &head)
{
    const QByteArray name = QFile::encodeName(fileName);
    // Looked at before it is opened: an open alone can block on a FIFO or set a device going.
    struct stat info{};
    QString notRegular;
    if (::stat(name.constData(), &info) == 0 && !ReadFile::isRegularFile(info, &notRegular))
        throwCannotWrite(fileName, notRegular);
    int fd = -1;
    while ((fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666)) < 0
           && errno == EINTR) {
    }
    if (fd < 0)
        throwCannotWrite(fileName, errno);
    const auto failAndClose = [fd, &fileName](const QString &reason) {
        ::close(fd);
        throwCannotWrite(fileName, reason);
    };
    const auto reasonOf = [](int errorNumber) {
        return QString::fromStdString(std::generic_category().message(errorNumber));
    };
    if (::fstat(fd, &info) != 0)
        failAndClose(reasonOf(errno));
    if (!ReadFile::isRegularFile(info, &notRegular))
        failAndClose(notRegular);

    // Without the lock the file may grow meanwhile: a line feed or a byte-order mark too many is the
    // worst that follows.
    QByteArray bytes;
    if (info.st_size == 0) {
        bytes = head;
    } else {
        char last = 0;
        ssize_t n = 0;
        while ((n = ::pread(fd, &last, 1, info.st_size - 1)) < 0 && errno == EINTR) {
        }
        if (n != 1)
            failAndClose(reasonOf(n < 0 ? errno : EIO));
        if (last != '\n')
            bytes = "\n";
    }
    bytes += lines;

    // One write, since a second one could land after another appender's lines.
    ssize_t written = -1;
    while ((written = ::write(fd, bytes.constData(), std::size_t(bytes.size()))) < 0 && errno == EINTR) {
    }
    if (written < 0)
        failAndClose(reasonOf(errno));
    if (written != bytes.size())
        failAndClose(reasonOf(ENOSPC));
    if (::close(fd) != 0 && errno != EINTR)
        throwCannotWrite(fileName, errno);
}
