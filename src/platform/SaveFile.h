#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

struct stat;

// Every file the program writes goes through here: the bytes go to a temporary file beside the
// target, which then replaces the target in one rename (shared line files, below, are appended to). A crash, a kill or a full disk leaves
// either the old file or the new one, never a part of either.
//
// - Every byte is written, flushed and synced before the rename; any failure on the way (a full
//   disk included) is an error that names the file and the system's reason; the target stays
//   as it was and the temporary file is removed.
// - The temporary file is named "<target>.dvsave-XXXXXX" (six letters or digits) and is locked
//   while it is written. A writer killed before its rename leaves such a file behind; the next
//   save of the same target removes every one that no live writer holds. No other file is ever
//   touched.
// - A target that exists keeps its permissions (and, in a superuser's save, its owner; anyone
//   else makes it their own, but keeps its group when they belong to it) and its extended
//   attributes, access control lists included; a save that cannot keep them is an error that
//   names the system's reason.
//   - An attribute the new file already holds with the same value (a security label the system
//     gives every new file) needs no copy; the measures the system takes of a file's text
//     (security.ima, security.evm) are the new file's own.
//   - An attribute the new file got that the target lacked (an access list the folder hands
//     down) is taken off again, except a security label, which is the system's.
//   - Attributes hidden from the user who saves (trusted.*, unless the superuser saves) cannot be
//     seen, so cannot be kept.
// - A symbolic link is followed, so the file it points to is replaced, never the link; a name
//   whose entry cannot be looked at (any failure but "does not exist") is an error, since it may
//   be a link. A target that is no regular file (a folder, a FIFO, a socket, a device) is refused
//   and left as it is. So is a file with more than one name (hard links), with a Dutch message
//   that names it: the rename would give the new text to one name and leave the old text under
//   the others, and a write in place would not be whole after a crash.
// - After the rename the folder is synced too. A failure there (or of the final close) is an
//   error although the target already holds the new text, whole: the save is then not known to
//   survive a crash, and the caller reports it as a failed save. A file system that cannot sync
//   a folder at all is no error.
//
// Not thread-safe per object; different objects may write different files from different threads.
class SaveFile
{
public:
    explicit SaveFile(const QString &fileName);
    // Removes the temporary file when the save was not committed; the target stays as it was.
    ~SaveFile();

    SaveFile(const SaveFile &) = delete;
    SaveFile &operator=(const SaveFile &) = delete;

    // Each throws FileSystemError, naming the file and the reason; after a throw the save is over,
    // no temporary file is left, and the target is untouched, except after a throw by commit()
    // once the rename is done: the target then holds the new text (see above).
    void open();
    void append(const char *data, qint64 size);
    void append(const QByteArray &bytes) { append(bytes.constData(), bytes.size()); }
    void commit();

    // The whole save in one call. Throws FileSystemError as open(), append() and commit() do.
    static void write(const QString &fileName, const char *data, qint64 size);
    static void write(const QString &fileName, const QByteArray &bytes) { write(fileName, bytes.constData(), bytes.size()); }

    // The same without an exception: false, with the reason in *error when given.
    static bool tryWrite(const QString &fileName, const QByteArray &bytes, QString *error = nullptr);

    // Shared line files (the day log), to which several processes append at once, are never
    // replaced: appendLines adds whole lines at the end of the file, making the file when it is
    // missing.
    // - `lines` holds whole lines, each ending with a line feed. They go on in one write under an
    //   exclusive lock (flock) that every appender takes, so the lines of different processes
    //   never mix. Each call opens the file itself, so this holds between threads of one process
    //   too. The lock is waited for lockWaitMs at most (a fifth of a second unless the caller says
    //   otherwise; 0 tries it once, without waiting): when another appender holds it all that
    //   time, the call returns false and writes nothing, and the caller keeps its lines for its
    //   next call. True when the lines went on.
    // - `head` (a byte-order mark) goes in front of the lines when the file is empty.
    // - What the file holds stays as it is. A last line without its line feed (another program's,
    //   an older version's, a writer's that died) is ended with one before the new lines go on.
    // - A FIFO, a socket or a device in the file's place is refused without being opened.
    // - Throws FileSystemError, naming the file and the reason, when the lines cannot be written
    //   whole (a full disk included); the file then holds none of them. Should the bytes already
    //   written fail to come off again, `part` (when given) records where they stand, and the
    //   next call given the same record cuts them off, as long as nothing was written after them.
    struct LinePart
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t from = -1; // where the lines began; -1 when nothing of them stayed
        off_t to = -1;   // the end of the file after them
    };
    static constexpr int LineLockWaitMs = 200;
    [[nodiscard]] static bool appendLines(const QString &fileName, const QByteArray &lines, const QByteArray &head = {},
                                          LinePart *part = nullptr, int lockWaitMs = LineLockWaitMs);

    // The last resort of a caller whose lines must not be lost while the lock stays held:
    // `lines` (and `head` on an empty file, a line feed after a last line without one) go on in
    // one write with O_APPEND, which no other appender can split. Nothing of an earlier append is
    // taken back. A FIFO, a socket or a device is refused without being opened. Throws
    // FileSystemError as appendLines does; after a short write (a full disk) the part written
    // stays.
    static void appendLinesUnlocked(const QString &fileName, const QByteArray &lines, const QByteArray &head = {});

    // The suffix that marks a temporary file of this writer, without its six random characters.
    static QString temporarySuffix();

    // The system calls a save or an append makes, each behaving as the C library's function of that name
    // (errno included), so that tests can make any one of them fail. Replace them only while no
    // save runs; the table must outlive its use. nullptr restores the C library's.
    struct SystemCalls
    {
        int (*statPath)(const char *path, struct stat *info);
        int (*lstatPath)(const char *path, struct stat *info);
        int (*access)(const char *path, int mode);
        int (*open)(const char *path, int flags, mode_t mode);
        int (*flock)(int fd, int operation);
        int (*fstat)(int fd, struct stat *info);
        uid_t (*geteuid)();
        int (*fchown)(int fd, uid_t owner, gid_t group);
        int (*fchmod)(int fd, mode_t mode);
        ssize_t (*write)(int fd, const void *data, size_t size);
        int (*fsync)(int fd);
        int (*ftruncate)(int fd, off_t size);
        int (*rename)(const char *from, const char *to);
        int (*close)(int fd);
        int (*unlink)(const char *path);
        ssize_t (*listxattr)(const char *path, char *list, size_t size);
        ssize_t (*getxattr)(const char *path, const char *name, void *value, size_t size);
        ssize_t (*flistxattr)(int fd, char *list, size_t size);
        ssize_t (*fgetxattr)(int fd, const char *name, void *value, size_t size);
        int (*fsetxattr)(int fd, const char *name, const void *value, size_t size, int flags);
        int (*fremovexattr)(int fd, const char *name);
    };
    static const SystemCalls &cLibraryCalls();
    static void setSystemCalls(const SystemCalls *calls);

private:
    [[noreturn]] void fail(const QString &what, int errorNumber);
    void discard();
    void removeLeftovers() const;
    bool keepAttributes(const QByteArray &target);

    QString m_fileName;   // as the caller gave it, for messages
    QString m_target;     // the file that is replaced: m_fileName with a symbolic link resolved
    QString m_tempName;
    int m_fd = -1;
};
