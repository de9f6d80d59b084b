#pragma once

#include <QString>

// A project id or a screen name becomes one folder name and one settings key. It is safe when it
// is not empty, not "." or "..", and holds no path separator, NUL, line break or "=".
bool IsSafeServerName(const QString &name);

// Throws GeneralError naming what and the refused text when the name is not safe.
void CheckServerName(const QString &what, const QString &name);
