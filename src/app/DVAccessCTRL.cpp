// The program block: creates the long-lived modules in their order and runs the event loop until
// the main window ends the process.

#include <QApplication>

#include "app/AppModules.h"
#include "app/uMainForm.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    AppModules::CreateAll();
    MainForm->show();
    return QApplication::exec();
}
