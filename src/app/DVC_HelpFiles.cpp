/*
 * Turns manual names and addresses into a launch of xdg-open through AppSeams. If the launch
 * fails, the address goes to the day log when dmCStuff exists and into a message over the active
 * window. Nothing thrown leaves openAddress.
 */
#include "app/DVC_HelpFiles.h"

#include <QApplication>
#include <QStringList>

#include "app/AppSeams.h"
#include "app/WebAddresses.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"

namespace {

const QString kOpener = QStringLiteral("xdg-open");

QString appName()
{
    // Empty while dmTheLocations does not exist.
    return dmTheLocations ? dmTheLocations->AppName : QString();
}

void openAddress(const QString &address)
{
    try {
        // A successful start ends the work here; what the opener does afterwards is not watched.
        if (AppSeams::LaunchCommand(kOpener, {address}))
            return;
        if (dmCStuff)
            dmCStuff->AddLogList(kOpener + QStringLiteral(" kon niet gestart worden: ") + address);
        AppSeams::ShowMessage(QApplication::activeWindow(),
                              QStringLiteral("De pagina kon niet geopend worden: het programma ") + kOpener
                                  + QStringLiteral(" kon niet gestart worden.\r") + address);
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
