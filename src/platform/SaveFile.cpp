#include "platform/SaveFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include "platform/Errors.h"
#include "platform/ReadFile.h"

namespace {

constexpr int RandomLength = 6;

QString systemReason(int errorNumber)
{
    return QString::fromStdString(std::generic_category().message(errorNumber));
}

bool isLeftoverName(const QString &entry, const QString &prefix)
{
    if (entry.size() != prefix.size() + RandomLength || !entry.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < entry.size(); ++i) {
        const char16_t c = entry.at(i).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

// What most failures of a save or an append say in front of the file's name.
const QString kCannotWrite = QStringLiteral("Fout bij het schrijven van het bestand");

[[noreturn]] void throwFileError(const QString &what, const QString &fileName, const QString &reason)
{
    throw FileSystemError(QStringLiteral("%1 \"%2\": %3").arg(what, QDir::toNativeSeparators(fileName), reason));
}

[[noreturn]] void throwFileError(const QString &what, const QString &fileName, int errorNumber)
{
    throwFileError(what, fileName, systemReason(errorNumber));
}

const SaveFile::SystemCalls &sys();

// Takes the exclusive lock on the open file, waiting until the deadline at most. A file system
// without locks gets no protection from other appenders, but still its lines.
bool lockBefore(int fd, const QDeadlineTimer &deadline)
{
    for (;;) {
        if (sys().flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return true;
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// What is no regular file is refused with the reason ReadFile gives for it; a descriptor already
// opened on it is closed first.
void refuseUnlessRegular(const QString &fileName, const struct stat &info, int openedFd = -1)
{
    QString reason;
    if (ReadFile::isRegularFile(info, &reason))
        return;
    if (openedFd >= 0)
        sys().close(openedFd);
    throwFileError(kCannotWrite, fileName, reason);
}

// Closing the file also gives up a lock taken on it.
[[noreturn]] void closeAndThrow(int fd, const QString &fileName, int errorNumber)
{
    sys().close(fd);
    throwFileError(kCannotWrite, fileName, errorNumber);
}

// Opens a shared line file for appending, making it when it is missing. It is looked at before
// it is opened: an open alone can block on a FIFO or set a device going. The open itself does not
// block either, so a FIFO swapped in meanwhile is refused by the caller's look at what it opened.
int openForAppend(const QString &fileName, const QByteArray &name)
{
    struct stat named{};
    if (sys().statPath(name.constData(), &named) == 0)
        refuseUnlessRegular(fileName, named);
    for (;;) {
        const int fd = sys().open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EINTR)
            throwFileError(kCannotWrite, fileName, errno);
    }
}

// What was opened is written only once it is known to be a regular file; the descriptor of
// anything else is closed.
void keepIfRegular(const QString &fileName, int fd, const struct stat &opened)
{
    refuseUnlessRegular(fileName, opened, fd);
    ReadFile::clearNonBlocking(fd);
}

// Opens the file for appending and locks it; -1 when another appender held the lock until the
// deadline. A file that another process removed or replaced between the open and the lock is
// opened again, so the lines never go to a file without a name.
int openLocked(const QString &fileName, struct stat &info, int lockWaitMs)
{
    const QByteArray name = QFile::encodeName(fileName);
    const QDeadlineTimer deadline(std::max(lockWaitMs, 0));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = openForAppend(fileName, name);
        if (!lockBefore(fd, deadline)) {
            sys().close(fd);
            return -1;
        }
        struct stat named{};
        if (sys().fstat(fd, &info) == 0 && info.st_nlink > 0 && sys().statPath(name.constData(), &named) == 0
            && named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
            keepIfRegular(fileName, fd, info);
            return fd;
        }
        sys().close(fd);
    }
    throwFileError(kCannotWrite, fileName, EAGAIN);
}

// Puts in front of `lines` what the file of `size` bytes needs before them: `head` when it is
// empty, a line feed when its last line lacks one. 0, or the errno of a failed read.
int linesAfter(int fd, off_t size, const QByteArray &head, const QByteArray &lines, QByteArray &bytes)
{
    bytes.clear();
    if (size == 0) {
        bytes = head;
    } else {
        char last = 0;
        ssize_t n = 0;
        while ((n = ::pread(fd, &last, 1, size - 1)) < 0 && errno == EINTR) {
        }
        if (n != 1)
            return n < 0 ? errno : EIO;
        if (last != '\n')
            bytes = "\n";
    }
    bytes += lines;
    return 0;
}

// Why a file with more than one name is not saved: the program's own words, in the user's
// language, shown under the Dutch sentence of what could not be saved.
QString otherNamesRefusal(const QString &fileName, nlink_t links)
{
    const QString name = QDir::toNativeSeparators(fileName);
    if (links == 2)
        return QStringLiteral("Het bestand \"%1\" heeft nog een andere naam (een harde koppeling), die de oude "
                              "tekst zou houden; het is niet gewijzigd.")
            .arg(name);
    return QStringLiteral("Het bestand \"%1\" heeft nog %2 andere namen (harde koppelingen), die de oude tekst "
                          "zouden houden; het is niet gewijzigd.")
        .arg(name)
        .arg(qulonglong(links - 1));
}

// Values the system works out for each file from its own text; the new file has its own.
bool derivedFromText(const QByteArray &name)
{
    return name == "security.ima" || name == "security.evm";
}

// Reads an attribute list or value, whose size may change between the call that measures it and
// the call that reads it. 0, or the errno of the failure.
template<typename Read>
int readSized(QByteArray &into, Read read)
{
    for (;;) {
        ssize_t n = read(nullptr, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        into.resize(n);
        if (n == 0)
            return 0;
        n = read(into.data(), std::size_t(into.size()));
        if (n >= 0) {
            into.resize(n);
            return 0;
        }
        if (errno != ERANGE && errno != EINTR)
            return errno;
    }
}

QList<QByteArray> attributeNames(const QByteArray &list)
{
    QList<QByteArray> names = list.split('\0');
    names.removeAll(QByteArray());
    return names;
}

bool noAttributes(int errorNumber)
{
    return errorNumber == ENOTSUP || errorNumber == EOPNOTSUPP;
}

QString randomPart()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString text;
    for (int i = 0; i < RandomLength; ++i)
        text += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    return text;
}

const SaveFile::SystemCalls CLibrary = {
    .statPath = [](const char *path, struct stat *info) { return ::stat(path, info); },
    .lstatPath = [](const char *path, struct stat *info) { return ::lstat(path, info); },
    .access = ::access,
    .open = [](const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .flock = ::flock,
    .fstat = [](int fd, struct stat *info) { return ::fstat(fd, info); },
    .geteuid = ::geteuid,
    .fchown = ::fchown,
    .fchmod = ::fchmod,
    .write = ::write,
    .fsync = ::fsync,
    .ftruncate = ::ftruncate,
    .rename = ::rename,
    .close = ::close,
    .unlink = ::unlink,
    .listxattr = ::listxattr,
    .getxattr = ::getxattr,
    .flistxattr = ::flistxattr,
    .fgetxattr = ::fgetxattr,
    .fsetxattr = ::fsetxattr,
    .fremovexattr = ::fremovexattr,
};

std::atomic<const SaveFile::SystemCalls *> installedCalls{&CLibrary};

const SaveFile::SystemCalls &sys()
{
    return *installedCalls.load(std::memory_order_acquire);
}

} // namespace

const SaveFile::SystemCalls &SaveFile::cLibraryCalls()
{
    return CLibrary;
}

void SaveFile::setSystemCalls(const SystemCalls *calls)
{
    installedCalls.store(calls ? calls : &CLibrary, std::memory_order_release);
}

SaveFile::SaveFile(const QString &fileName)
    : m_fileName(fileName)
    , m_target(fileName)
{
}

SaveFile::~SaveFile()
{
    discard();
}

QString SaveFile::temporarySuffix()
{
    return QStringLiteral(".dvsave-");
}

void SaveFile::fail(const QString &what, int errorNumber)
{
    discard();
    throwFileError(what, m_fileName, errorNumber);
}

void SaveFile::discard()
{
    if (m_fd >= 0) {
        sys().close(m_fd);
        m_fd = -1;
    }
    if (!m_tempName.isEmpty()) {
        sys().unlink(QFile::encodeName(m_tempName).constData());
        m_tempName.clear();
    }
}

void SaveFile::removeLeftovers() const
{
    const QFileInfo target(m_target);
    const QString prefix = target.fileName() + temporarySuffix();
    const QDir folder = target.absoluteDir();
    const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &entry : entries) {
        if (!isLeftoverName(entry, prefix))
            continue;
        const QByteArray path = QFile::encodeName(folder.filePath(entry));
        const int fd = sys().open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
        if (fd < 0)
            continue;
        // A writer holds the lock on its own file until the rename: a file nobody holds is a
        // leftover of a writer that died.
        struct stat info{};
        if (sys().fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && sys().flock(fd, LOCK_EX | LOCK_NB) == 0)
            sys().unlink(path.constData());
        sys().close(fd);
    }
}

void SaveFile::open()
{
    discard();

    // Whether the name is a link decides which file is replaced. A name that cannot be looked at
    // may be a link, and taking it for a file would put a file in the link's place.
    struct stat entry{};
    m_target = m_fileName;
    if (sys().lstatPath(QFile::encodeName(m_fileName).constData(), &entry) != 0) {
        if (errno != ENOENT)
            fail(kCannotWrite, errno);
    } else if (S_ISLNK(entry.st_mode)) {
        const QFileInfo given(m_fileName);
        const QString canonical = given.canonicalFilePath();
        m_target = canonical.isEmpty() ? given.symLinkTarget() : canonical;
        if (m_target.isEmpty())
            fail(QStringLiteral("Fout bij het volgen van de koppeling"), EIO);
    }

    const QByteArray target = QFile::encodeName(m_target);
    struct stat existing{};
    const bool exists = sys().statPath(target.constData(), &existing) == 0;
    // Only a file that is not there may be made afresh: any other failure would hide the mode
    // and owner the new file must keep.
    if (!exists && errno != ENOENT)
        fail(kCannotWrite, errno);
    if (exists) {
        // A folder, a FIFO, a socket or a device is no file of ours to replace.
        refuseUnlessRegular(m_fileName, existing);
        // The rename would split a file with other names: they would keep the old text.
        if (existing.st_nlink > 1)
            throw FileSystemError(otherNamesRefusal(m_fileName, existing.st_nlink));
    }
    if (exists && sys().access(target.constData(), W_OK) != 0)
        fail(kCannotWrite, errno);

    removeLeftovers();

    struct stat made{};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = m_target + temporarySuffix() + randomPart();
        const int fd = sys().open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR)
                continue;
            fail(kCannotWrite, errno);
        }
        m_fd = fd;
        m_tempName = name;
        // Another process clearing leftovers may have opened the new file before it is locked;
        // it removes the file only while it holds the lock, so once the lock is ours the file
        // either still has its name or is gone and another one is made.
        // A file system without locks gets no such protection, but its saves still work: a
        // sweeper there cannot lock, so it removes nothing.
        while (sys().flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (sys().fstat(fd, &made) != 0)
            fail(kCannotWrite, errno);
        if (made.st_nlink != 0)
            break;
        // The name is no longer ours: a writer that makes the same name next must keep its file.
        m_tempName.clear();
        discard();
    }
    if (m_fd < 0)
        fail(kCannotWrite, EEXIST);

    if (exists) {
        // Who owns the file is part of who may read it, so a superuser's save that cannot hand
        // it back fails like one that cannot keep its mode. The owner goes first: a change of
        // owner may clear set-user-ID bits that the mode then restores.
        if (sys().geteuid() == 0) {
            if (sys().fchown(m_fd, existing.st_uid, existing.st_gid) != 0)
                fail(QStringLiteral("Kan de eigenaar niet behouden van het bestand"), errno);
        } else if (made.st_gid != existing.st_gid && sys().fchown(m_fd, uid_t(-1), existing.st_gid) != 0
                   && errno != EPERM) {
            // Anyone else makes the file their own, but keeps its group when they belong to it,
            // and with it what the group's members may do. A group they do not belong to they
            // cannot give, any more than the owner.
            fail(QStringLiteral("Kan de groep niet behouden van het bestand"), errno);
        }
        // An access list sets the mode's bits as well, so the mode is compared after it.
        if (keepAttributes(target) && sys().fstat(m_fd, &made) != 0)
            fail(kCannotWrite, errno);
        // A file system that gives every file the same mode and refuses to change it still
        // saves, since the new file then has the mode already.
        const mode_t mode = existing.st_mode & 07777;
        if ((made.st_mode & 07777) != mode && sys().fchmod(m_fd, mode) != 0)
            fail(QStringLiteral("Kan de toegangsrechten niet behouden van het bestand"), errno);
    }
}

// Gives the new file the extended attributes of the target (its access lists among them) and only
// those. True when the new file changed, so its mode must be looked at again.
bool SaveFile::keepAttributes(const QByteArray &target)
{
    const QString cannotKeep = QStringLiteral("Kan de uitgebreide attributen niet behouden van het bestand");
    QByteArray list;
    int error = readSized(list, [&target](char *into, std::size_t size) {
        return sys().listxattr(target.constData(), into, size);
    });
    // A file system without attributes gives the target none to keep.
    if (noAttributes(error))
        return false;
    if (error != 0)
        fail(cannotKeep, error);
    const QList<QByteArray> wanted = attributeNames(list);

    error = readSized(list, [this](char *into, std::size_t size) { return sys().flistxattr(m_fd, into, size); });
    if (error != 0 && !noAttributes(error))
        fail(cannotKeep, error);
    const QList<QByteArray> given = error == 0 ? attributeNames(list) : QList<QByteArray>();

    bool changed = false;
    for (const QByteArray &name : wanted) {
        if (derivedFromText(name))
            continue;
        QByteArray value;
        error = readSized(value, [&target, &name](char *into, std::size_t size) {
            return sys().getxattr(target.constData(), name.constData(), into, size);
        });
        if (error == ENODATA) // taken off the target meanwhile
            continue;
        if (error != 0)
            fail(cannotKeep, error);
        // A label the system gave the new file already, as it gives every new file, is kept
        // without being set, which a user who may not set labels could not do.
        if (given.contains(name)) {
            QByteArray now;
            if (readSized(now, [this, &name](char *into, std::size_t size) {
                    return sys().fgetxattr(m_fd, name.constData(), into, size);
                }) == 0
                && now == value)
                continue;
        }
        if (sys().fsetxattr(m_fd, name.constData(), value.constData(), std::size_t(value.size()), 0) != 0)
            fail(QStringLiteral("Kan het uitgebreide attribuut %1 niet behouden van het bestand").arg(QString::fromUtf8(name)), errno);
        changed = true;
    }
    for (const QByteArray &name : given) {
        // A security label is the system's to give, not the file's to keep.
        if (wanted.contains(name) || name.startsWith("security."))
            continue;
        if (sys().fremovexattr(m_fd, name.constData()) != 0 && errno != ENODATA)
            fail(QStringLiteral("Kan het uitgebreide attribuut %1, dat het bestand niet had, niet weghalen van het bestand")
                     .arg(QString::fromUtf8(name)),
                 errno);
        changed = true;
    }
    return changed;
}

void SaveFile::append(const char *data, qint64 size)
{
    if (m_fd < 0)
        fail(kCannotWrite, EBADF);
    qint64 written = 0;
    while (written < size) {
        const ssize_t n = sys().write(m_fd, data + written, std::size_t(size - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(kCannotWrite, errno);
        }
        if (n == 0)
            fail(kCannotWrite, ENOSPC);
        written += n;
    }
}

void SaveFile::commit()
{
    if (m_fd < 0)
        fail(kCannotWrite, EBADF);
    // The bytes must be on the disk before the rename makes them the file; the lock stays until
    // the rename is done, so no other writer takes this file for a leftover.
    if (sys().fsync(m_fd) != 0)
        fail(kCannotWrite, errno);
    if (sys().rename(QFile::encodeName(m_tempName).constData(), QFile::encodeName(m_target).constData()) != 0)
        fail(kCannotWrite, errno);
    m_tempName.clear();

    // From here on the file holds the new text; a failure means it may not survive a crash.
    const int closed = sys().close(m_fd);
    const int closeError = errno;
    m_fd = -1;
    if (closed != 0 && closeError != EINTR) // after EINTR the descriptor is gone and nothing was lost
        fail(QStringLiteral("Kan niet nagaan of de schijf alles bewaard heeft van het bestand"), closeError);

    // The rename itself reaches the disk with the folder's entry.
    const int folder = sys().open(QFile::encodeName(QFileInfo(m_target).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder < 0)
        fail(QStringLiteral("Kan niet nagaan of de schijf alles bewaard heeft van het bestand"), errno);
    const int synced = sys().fsync(folder);
    const int syncError = errno;
    // Closing a folder opened only to sync it can lose nothing.
    sys().close(folder);
    // EINVAL: the file system has no way to sync a folder; its renames are as durable as it gets.
    if (synced != 0 && syncError != EINVAL)
        fail(QStringLiteral("Kan niet nagaan of de schijf alles bewaard heeft van het bestand"), syncError);
}

void SaveFile::write(const QString &fileName, const char *data, qint64 size)
{
    SaveFile file(fileName);
    file.open();
    file.append(data, size);
    file.commit();
}

bool SaveFile::tryWrite(const QString &fileName, const QByteArray &bytes, QString *error)
{
    try {
        write(fileName, bytes);
        return true;
    } catch (const FileSystemError &e) {
        if (error)
            *error = e.message();
        return false;
    }
}

bool SaveFile::appendLines(const QString &fileName, const QByteArray &lines, const QByteArray &head, LinePart *part,
                           int lockWaitMs)
{
    struct stat info{};
    const int fd = openLocked(fileName, info, lockWaitMs);
    if (fd < 0)
        return false;

    off_t size = info.st_size;
    if (part && part->from >= 0) {
        // Only while the file still ends with what this program left of its lines are those bytes
        // its own to take back; once anyone wrote after them, they are the file's.
        if (part->device == info.st_dev && part->inode == info.st_ino && part->to == size) {
            if (sys().ftruncate(fd, part->from) != 0)
                closeAndThrow(fd, fileName, errno);
            size = part->from;
        }
        *part = {};
    }

    QByteArray bytes;
    if (const int error = linesAfter(fd, size, head, lines, bytes))
        closeAndThrow(fd, fileName, error);

    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t n = sys().write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int reason = n < 0 ? errno : ENOSPC;
            // Still under the lock, so only this call's own bytes are taken back.
            if (written > 0 && sys().ftruncate(fd, size) != 0 && part)
                *part = {info.st_dev, info.st_ino, size, size + off_t(written)};
            closeAndThrow(fd, fileName, reason);
        }
        written += n;
    }
    sys().close(fd);
    return true;
}

void SaveFile::appendLinesUnlocked(const QString &fileName, const QByteArray &lines, const QByteArray &head)
{
    const int fd = openForAppend(fileName, QFile::encodeName(fileName));
    struct stat info{};
    if (sys().fstat(fd, &info) != 0)
        closeAndThrow(fd, fileName, errno);
    keepIfRegular(fileName, fd, info);

    // Without the lock the file may grow meanwhile: a line feed or a byte-order mark too many is
    // the worst that follows.
    QByteArray bytes;
    if (const int error = linesAfter(fd, info.st_size, head, lines, bytes))
        closeAndThrow(fd, fileName, error);

    // One write, since a second one could land after another appender's lines.
    ssize_t written = -1;
    while ((written = sys().write(fd, bytes.constData(), std::size_t(bytes.size()))) < 0 && errno == EINTR) {
    }
    if (written < 0)
        closeAndThrow(fd, fileName, errno);
    if (written != bytes.size())
        closeAndThrow(fd, fileName, ENOSPC);
    if (sys().close(fd) != 0 && errno != EINTR)
        throwFileError(kCannotWrite, fileName, errno);
}
