#include "server/ServerNames.h"

#include "platform/Errors.h"
#include "platform/TIniFile.h"

namespace {

QString shown(const QString &name)
{
    QString s = name;
    return s.replace(QLatin1Char('\0'), QLatin1String("\\0"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
}

} // namespace

bool IsSafeServerName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        switch (c.unicode()) {
        case '/':
        case '\\':
        case '\0':
        case '\n':
        case '\r':
        case '=':
            return false;
        default:
            break;
        }
    }
    return true;
}

void CheckServerName(const QString &what, const QString &name)
{
    if (IsSafeServerName(name))
        return;
    throw GeneralError(QStringLiteral("Refused %1 \"%2\": it must be one plain folder name").arg(what, shown(name)));
}

void CheckScreenName(const QString &name)
{
    CheckServerName(QStringLiteral("screen name"), name);
    if (!TIniFile::IsStorableKey(name))
        throw GeneralError(QStringLiteral("Refused screen name \"%1\": the version file cannot keep a name that "
                                          "begins with \";\" or \"[\" or begins or ends with a blank")
                               .arg(shown(name)));
}
