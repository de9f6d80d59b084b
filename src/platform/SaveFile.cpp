#include "platform/SaveFile.h"

#include <QDir>
#include <QSaveFile>

#include "platform/Errors.h"

bool SaveFile::tryWrite(const QString &fileName, const QByteArray &bytes, QString *error)
{
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("Cannot write file \"%1\": %2").arg(QDir::toNativeSeparators(fileName), file.errorString());
    return false;
}

void SaveFile::write(const QString &fileName, const char *data, qint64 size)
{
    QString error;
    if (!tryWrite(fileName, QByteArray::fromRawData(data, size), &error))
        throw FileSystemError(error);
}
