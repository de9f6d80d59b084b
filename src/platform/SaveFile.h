#pragma once

#include <QByteArray>
#include <QString>

// Every file the program writes goes through here: the bytes go to a temporary file beside the
// target, which then replaces the target in one rename. A crash or a full disk leaves either the
// old file or the new one, never a part of either.
class SaveFile
{
public:
    SaveFile() = delete;

    // Throws FileSystemError, naming the file and the reason, when the file cannot be written.
    static void write(const QString &fileName, const char *data, qint64 size);
    static void write(const QString &fileName, const QByteArray &bytes) { write(fileName, bytes.constData(), bytes.size()); }

    // The same without an exception: false, with the reason in *error when given.
    static bool tryWrite(const QString &fileName, const QByteArray &bytes, QString *error = nullptr);
};
