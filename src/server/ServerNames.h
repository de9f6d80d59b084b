#pragma once

#include <QString>

// A project id becomes one folder name under the data folder, the log folder and the server's
// store. It is safe when it is not empty, not "." or "..", and holds no path separator ("/" or
// "\", which the family's other platforms separate with), no NUL and no line break (a name that
// breaks a day log or trace line in two).
bool IsSafePathComponent(const QString &name);

// A screen name is a folder name and also a key of the version file: on top of being a safe path
// component, it must read back from that file as it was written (TIniFile::IsStorableKey), so
// holds no "=", and must not begin with ";" or "[" nor begin or end with a blank.
bool IsSafeScreenName(const QString &name);

// Throw GeneralError naming the refused text.
void CheckProjectID(const QString &ProjectID);
void CheckScreenName(const QString &name);
