#pragma once

#include <QString>

// A project id or a screen name becomes one folder name and one settings key. It is safe when it
// is not empty, not "." or "..", and holds no path separator, NUL, line break or "=".
bool IsSafeServerName(const QString &name);

// Throws GeneralError naming what and the refused text when the name is not safe.
void CheckServerName(const QString &what, const QString &name);

// A screen name is also a key of the version file, so on top of being safe it must read back from
// that file as it was written (TIniFile::IsStorableKey): it must not begin with ";" or "[", nor
// begin or end with a blank. Project ids are not held to this. Throws GeneralError naming the
// refused screen name.
void CheckScreenName(const QString &name);
