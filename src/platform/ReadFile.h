#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class QFile;
struct stat;

// Every file the program reads (a table, a settings file, the day log) is opened here, so that
// nothing it is pointed at can hang it.
//
// - Only a regular file, or a symbolic link that leads to one, is read. A FIFO, a socket, a
//   device or a folder is refused with a reason that says what it is; it is looked at without
//   being opened, and the open that follows does not block, so a FIFO swapped in between is
//   refused too without waiting for a writer. What is refused is never read from or changed.
// - Reasons are the system's (or say in Dutch what stands there instead of a file) and do not
//   name the file; the throwing readers put the file's name in front.
//
// Stateless and thread-safe.
class ReadFile
{
public:
    ReadFile() = delete;

    // Opens `file` (by its file name) for reading. False, with the reason in *reason when given,
    // when it cannot be opened or is no regular file; `file` is then closed.
    static bool open(QFile &file, QString *reason = nullptr);

    // The whole file. Throws FileSystemError: "Fout bij het openen van het bestand "<name>":
    // <reason>" when it cannot be opened or is no regular file, "Fout bij het lezen van het
    // bestand "<name>": <reason>" when reading fails.
    static QByteArray readAll(const QString &fileName);

    // The same without an exception: false, with the reason alone in *reason when given.
    static bool tryReadAll(const QString &fileName, QByteArray *bytes, QString *reason = nullptr);

    // The one test of what may be read, written or appended to, for every reader and writer:
    // true for a regular file; otherwise false, with *reason (when given) saying in Dutch what
    // stands there instead, or the system's reason for a folder.
    static bool isRegularFile(const struct stat &info, QString *reason = nullptr);

    // A file is opened without blocking, so that a FIFO swapped in cannot hang the open; once it
    // is known to be a regular file it is read and written as any other.
    static void clearNonBlocking(int fd);
};
