#include "app/FailureNotice.h"

#include "app/AppSeams.h"
#include "data/DVC_CStuff.h"

namespace FailureNotice {

QString Text(const QString &sentence, const QString &reason)
{
    return sentence + QLatin1Char('\n') + reason;
}

void Log(const QString &where, const QString &sentence, const QString &reason)
{
    try {
        if (dmCStuff)
            dmCStuff->AddLogList(where + QLatin1String(": ") + sentence + QLatin1Char(' ') + reason);
    } catch (...) {
        // Reporting must not become the error that escapes.
    }
}

void Tell(QWidget *parent, const QString &where, const QString &sentence, const QString &reason)
{
    try {
        Log(where, sentence, reason);
        AppSeams::ShowMessage(parent, Text(sentence, reason));
    } catch (...) {
        // Reporting must not become the error that escapes.
    }
}

} // namespace FailureNotice
