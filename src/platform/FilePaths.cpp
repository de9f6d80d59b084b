/*
 * Joins path text with '/', adding the delimiter only when it is missing.
 */
#include "platform/FilePaths.h"

QString IncludeTrailingPathDelimiter(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString joinPath(const QString &dir, const QString &name)
{
    return IncludeTrailingPathDelimiter(dir) + name;
}
