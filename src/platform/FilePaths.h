#pragma once

#include <QString>

// The program's paths are put together as text with '/' as the delimiter, as the settings files
// keep them. Neither function touches the file system.

// Appends the path delimiter when the path does not end with one; an empty path becomes "/".
QString IncludeTrailingPathDelimiter(const QString &path);

// The file or folder name inside folder dir, with exactly the one delimiter that
// IncludeTrailingPathDelimiter gives between them, so a folder kept with or without its delimiter
// leads to the same path. An empty dir therefore gives "/name", a name in the root.
QString joinPath(const QString &dir, const QString &name);
