#include "app/DVC_UpdateCheck.h"

TdmUpdateCheck *dmUpdateCheck = nullptr;

void TdmUpdateCheck::Check4Update(const QString &CurrentAppName, const QString &LocalRelease)
{
    m_currentApp = CurrentAppName;
    m_localRel = LocalRelease;
}

QString TdmUpdateCheck::DownloadAddress(const QString &DLFM)
{
    return QStringLiteral("https://www.domivo.example/Software/") + DLFM;
}
