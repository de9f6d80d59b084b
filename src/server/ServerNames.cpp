/*
 * Checks project ids and screen names before they become folder names or version-file keys.
 * IsSafePathComponent is the common test, and IsSafeScreenName adds TIniFile::IsStorableKey to it.
 * CheckProjectID and CheckScreenName throw GeneralError through refuse, which escapes NUL and line
 * breaks so the message keeps to one line.
 */
#include "server/ServerNames.h"

#include "platform/Errors.h"
#include "platform/TIniFile.h"

namespace {

QString shown(const QString &name)
{
    // NUL, line feed and carriage return are written as \0, \n and \r, so a refused name such as
    // "a", line feed, "b" shows as a\nb in one line.
    QString s = name;
    return s.replace(QLatin1Char('\0'), QLatin1String("\\0"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
}

[[noreturn]] void refuse(const QString &what, const QString &name, const QString &why)
{
    throw GeneralError(QStringLiteral("Refused %1 \"%2\": %3").arg(what, shown(name), why));
}

} // namespace

bool IsSafePathComponent(const QString &name)
{
    // These three hold no forbidden character, yet name nothing or the folder itself or its
    // parent, so they are refused before the loop.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        switch (c.unicode()) {
        case '/':
        case '\\':
        case '\0':
        case '\n':
        case '\r':
            return false;
        default:
            break;
        }
    }
    return true;
}

bool IsSafeScreenName(const QString &name)
{
    return IsSafePathComponent(name) && TIniFile::IsStorableKey(name);
}

void CheckProjectID(const QString &ProjectID)
{
    if (!IsSafePathComponent(ProjectID))
        refuse(QStringLiteral("project id"), ProjectID, QStringLiteral("it must be one plain folder name"));
}

void CheckScreenName(const QString &name)
{
    const QString what = QStringLiteral("screen name");
    // The path test comes first, so a name that fails both is refused for the path reason.
    if (!IsSafePathComponent(name))
        refuse(what, name, QStringLiteral("it must be one plain folder name"));
    if (!TIniFile::IsStorableKey(name))
        refuse(what, name,
               QStringLiteral("the version file cannot keep a name that holds \"=\", begins with \";\" or \"[\" or "
                              "begins or ends with a blank"));
}
