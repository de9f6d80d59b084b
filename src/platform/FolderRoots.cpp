/*
 * Finds each folder root from three sources in order: the environment variable, the Qt standard
 * location, and then a fixed folder under the home path. The first non-empty one is used.
 * cleanPath on the result removes any trailing delimiter, as the header requires.
 */
#include "platform/FolderRoots.h"

#include <QDir>
#include <QStandardPaths>

namespace {
QString fromEnvironment(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    // An unset or empty variable gives an empty string, so the caller falls back to the next
    // source.
    return value.isEmpty() ? QString() : QDir::cleanPath(value);
}
} // namespace

QString FolderRoots::sharedDocuments()
{
    QString root = fromEnvironment("DVACCESS_SHARED_DIR");
    if (root.isEmpty())
        root = QStandardPaths::writableLocation(QStandardPaths::PublicShareLocation);
    if (root.isEmpty())
        root = QDir::homePath() + QLatin1String("/Public");
    return QDir::cleanPath(root);
}

QString FolderRoots::documents()
{
    QString root = fromEnvironment("DVACCESS_DOCUMENTS_DIR");
    if (root.isEmpty())
        root = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (root.isEmpty())
        root = QDir::homePath() + QLatin1String("/Documents");
    return QDir::cleanPath(root);
}
