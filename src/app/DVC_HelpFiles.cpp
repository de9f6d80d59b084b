#include "app/DVC_HelpFiles.h"

#include <QStringList>

#include "app/AppSeams.h"
#include "app/WebAddresses.h"
#include "data/DVC_TheLocations.h"

namespace {

QString appName()
{
    return dmTheLocations ? dmTheLocations->AppName : QString();
}

void openAddress(const QString &address)
{
    try {
        AppSeams::LaunchCommand(QStringLiteral("xdg-open"), {address});
    } catch (...) {
        // Opening a page is a courtesy; its failure must not reach the window that asked.
    }
}

} // namespace

void THelpFiles::ShowHelp(const QString &Helpfile)
{
    openAddress(WebAddresses::ManualPage(appName(), Helpfile));
}

void THelpFiles::GetManualPDF()
{
    openAddress(WebAddresses::ManualPDF(appName()));
}

void THelpFiles::ShowSite(const QString &Str)
{
    openAddress(Str);
}
