// The program block: creates the long-lived modules in their order and runs the event loop until
// the main window ends the process.

#include <QApplication>

#include "app/AppModules.h"
#include "app/SystemEnding.h"
#include "app/uMainForm.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Before the window is made: its creation handler may already wait for the user.
    SystemEnding::Install();
    AppModules::CreateAll();
    MainForm->show();
    return QApplication::exec();
}
