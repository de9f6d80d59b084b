// DayLogWriter FOLDER TAG COUNT: one copy of the program's day log, for the test of copies that
// share a log folder. Sets today's day file in FOLDER, says "ready" on standard output, waits for
// a line on standard input, then logs "TAG 1" to "TAG COUNT" and "Programma gestopt" as fast as
// it can. Every copy's clock stands at the same moment, so all write the same day file.

#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "platform/Clock.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const int count = args.size() == 4 ? args.at(3).toInt(&ok) : 0;
    if (!ok) {
        std::fputs("usage: DayLogWriter FOLDER TAG COUNT\n", stderr);
        return 2;
    }
    QLocale::setDefault(QLocale::c());
    Clock::setSource([] { return QDateTime(QDate(2017, 5, 29), QTime(14, 5, 9)); });

    TdmTheLocations locations;
    locations.AppName = QStringLiteral("DVAccessCTRL");
    locations.TheLogFolder = args.at(1) + QLatin1Char('/');
    dmTheLocations = &locations;
    TdmCStuff stuff;
    if (!stuff.SetLogListFileName())
        return 1;

    std::puts("ready");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);

    const QString tag = args.at(2);
    for (int i = 1; i <= count; ++i)
        stuff.AddLogList(tag + QLatin1Char(' ') + QString::number(i));
    stuff.AddLogList(QStringLiteral("Programma gestopt"));
    dmTheLocations = nullptr;
    return 0;
}
