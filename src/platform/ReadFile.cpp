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
    return QString::fromStdString(std::generic_category().message(errorNumber));
}

bool refuse(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return false;
}

} // namespace

QString ReadFile::notRegularReason(mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return systemReason(EISDIR);
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a FIFO, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file");
    return QStringLiteral("it is not a regular file");
}

bool ReadFile::open(QFile &file, QString *reason)
{
    file.close();
    const QByteArray name = QFile::encodeName(file.fileName());
    // Looking first leaves a device alone that an open alone would already set going.
    struct stat info{};
    if (::stat(name.constData(), &info) != 0)
        return refuse(reason, systemReason(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(reason, notRegularReason(info.st_mode));

    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return refuse(reason, systemReason(errno));
    // The entry may have been replaced since it was looked at.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const QString why = S_ISREG(info.st_mode) ? systemReason(errno) : notRegularReason(info.st_mode);
        ::close(fd);
        return refuse(reason, why);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
    if (file.error() != QFileDevice::NoError)
        return refuse(reason, file.errorString());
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
            QStringLiteral("Cannot open file \"%1\": %2").arg(QDir::toNativeSeparators(fileName), reason));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(
            QStringLiteral("Cannot read file \"%1\": %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return bytes;
}
