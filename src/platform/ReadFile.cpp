/*
 * Opens a file for reading only when it is a regular file, or a link that leads to one. `open`
 * checks the entry by name with stat before opening, opens it without blocking, then checks the
 * opened descriptor again with fstat. Only after both checks does it clear the non-blocking flag
 * and hand the descriptor to the QFile. `readAll` wraps failures in a FileSystemError whose Dutch
 * message names the file. `tryReadAll` returns only the bare reason. Every system reason comes
 * from errno through `systemReason`.
 */
#include "platform/ReadFile.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/Errors.h"

namespace {

QString systemReason(int errorNumber)
{
    // std::generic_category turns an errno value into the system's own text for it, so reasons
    // read like those of other tools.
    return QString::fromStdString(std::generic_category().message(errorNumber));
}

// Lets each failure path set the reason and return false in one statement; a null `reason` is left
// alone.
bool refuse(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return false;
}

} // namespace

bool ReadFile::isRegularFile(const struct stat &info, QString *reason)
{
    // The info comes from stat or fstat, which follow links, so a link to a regular file passes.
    if (S_ISREG(info.st_mode))
        return true;
    // Callers that want no reason skip the classification entirely.
    if (!reason)
        return false;
    // These are the program's own words and reach the user under a Dutch sentence; only a folder
    // has a reason of the system's.
    if (S_ISDIR(info.st_mode))
        *reason = systemReason(EISDIR);
    else if (S_ISFIFO(info.st_mode))
        *reason = QStringLiteral("het is een FIFO, geen gewoon bestand");
    else if (S_ISSOCK(info.st_mode))
        *reason = QStringLiteral("het is een socket, geen gewoon bestand");
    else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        *reason = QStringLiteral("het is een apparaat, geen gewoon bestand");
    else
        *reason = QStringLiteral("het is geen gewoon bestand");
    return false;
}

void ReadFile::clearNonBlocking(int fd)
{
    // A regular file never waits, so a failure here costs nothing.
    const int flags = ::fcntl(fd, F_GETFL);
    // When F_GETFL fails it returns -1, and the flags are then left as they are.
    if (flags != -1 && (flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool ReadFile::open(QFile &file, QString *reason)
{
    // Closing first means a QFile that was already open never stays open on a refused or failed
    // path.
    file.close();
    const QByteArray name = QFile::encodeName(file.fileName());
    // Looking first leaves a device alone that an open alone would already set going.
    struct stat info{};
    // Testing the name before opening means a FIFO or device is refused without ever being opened.
    if (::stat(name.constData(), &info) != 0)
        return refuse(reason, systemReason(errno));
    if (!isRegularFile(info, reason))
        return false;

    int fd = -1;
    // The open is retried when a signal interrupts it, and only then.
    do {
        // O_NONBLOCK keeps a FIFO swapped in after the stat from waiting for a writer. O_NOCTTY
        // keeps a terminal from becoming the controlling one.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return refuse(reason, systemReason(errno));
    // The entry may have been replaced since it was looked at.
    if (::fstat(fd, &info) != 0) {
        // The reason is taken before close, which may change errno.
        const QString why = systemReason(errno);
        ::close(fd);
        return refuse(reason, why);
    }
    if (!isRegularFile(info, reason)) {
        ::close(fd);
        return false;
    }
    clearNonBlocking(fd);
    // With AutoCloseHandle the QFile owns the descriptor once this succeeds; on failure it is
    // closed here instead.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(reason, file.errorString());
    }
    return true;
}

bool ReadFile::tryReadAll(const QString &fileName, QByteArray *bytes, QString *reason)
{
    QFile file(fileName);
    if (!open(file, reason))
        return false;
    QByteArray read = file.readAll();
    // readAll returns whatever it got, so the error state is checked separately to catch a read
    // that stopped partway.
    if (file.error() != QFileDevice::NoError)
        return refuse(reason, file.errorString());
    // A null `bytes` still opens and reads the file, which only tests that it can be read.
    if (bytes)
        *bytes = std::move(read);
    return true;
}

QByteArray ReadFile::readAll(const QString &fileName)
{
    QFile file(fileName);
    QString reason;
    if (!open(file, &reason))
        throw FileSystemError(
            QStringLiteral("Fout bij het openen van het bestand \"%1\": %2").arg(QDir::toNativeSeparators(fileName), reason));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(
            QStringLiteral("Fout bij het lezen van het bestand \"%1\": %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return bytes;
}
