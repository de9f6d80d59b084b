// The program block: creates the long-lived modules in their order and runs the event loop.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    dmTheLocations = new TdmTheLocations;
    dmCStuff = new TdmCStuff;
    DataModuleDVS = new TDataModuleDVS;

    dmTheLocations->AppName = QStringLiteral("DVAccessCTRL");
    QApplication::setApplicationName(dmTheLocations->AppName);
    dmTheLocations->SetTheBaseDir();
    dmTheLocations->SetBasicLocations();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Domivo Klavier voor toegangscontrole V") + TdmCStuff::GetAppVersionStr());
    window.setCentralWidget(new QLabel(dmTheLocations->TheDataFolder, &window));
    window.resize(979, 670);
    window.show();

    // The day file is started about a second after the window appears, as the date watcher does.
    QTimer::singleShot(1000, [] { dmCStuff->SetLogListFileName(); });

    return app.exec();
}
