// DVSaveStress [--once] FOLDER: saves three files in FOLDER round after round until it is killed,
// or one round with --once:
//   t.xml        a table of TableRows rows, every row stamped with the round
//   s.ini        [Stress] Round=<round> and Check=round <round>
//   Members.xml  the project's member table, opened the way the program opens it; the Name of
//                member M01 reads "Round <round>"
// Within a round the files are saved in that order, and a new run goes on from the round in s.ini,
// so a reader can tell whether a save that had finished was lost. "saving" on standard output
// says the rounds have begun.

#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "platform/Errors.h"
#include "platform/TClientDataSet.h"
#include "platform/TIniFile.h"

namespace {

constexpr int TableRows = 300;
constexpr int Members = 30;

void saveTable(const QString &folder, int round)
{
    TClientDataSet table(QStringLiteral("cdsStress"));
    table.AddFieldDef(QStringLiteral("Nr"), FieldType::Integer);
    table.AddFieldDef(QStringLiteral("Round"), FieldType::Integer);
    table.AddFieldDef(QStringLiteral("Text"), FieldType::String, 40);
    table.AddFieldDef(QStringLiteral("Saved"), FieldType::DateTime);
    table.CreateDataSet();
    const QDateTime now = QDateTime::currentDateTime();
    for (int nr = 1; nr <= TableRows; ++nr) {
        table.Append();
        table.FieldByName(QStringLiteral("Nr")).SetAsInteger(nr);
        table.FieldByName(QStringLiteral("Round")).SetAsInteger(round);
        table.FieldByName(QStringLiteral("Text")).SetAsString(QStringLiteral("row %1 of round %2").arg(nr).arg(round));
        table.FieldByName(QStringLiteral("Saved")).SetAsDateTime(now);
        table.Post();
    }
    table.SaveToFile(folder + QLatin1String("t.xml"));
}

void saveSettings(const QString &folder, int round)
{
    TIniFile ini(folder + QLatin1String("s.ini"));
    ini.WriteInteger(QStringLiteral("Stress"), QStringLiteral("Round"), round);
    ini.WriteString(QStringLiteral("Stress"), QStringLiteral("Check"), QStringLiteral("round %1").arg(round));
    ini.UpdateFile();
}

void saveMembers(int round)
{
    TOpenDataSets::MembersOpen();
    TClientDataSet &members = DataModuleDVS->cdsMembers;
    if (!members.Active())
        throw GeneralError(QStringLiteral("the member table did not open"));
    const QString name = QStringLiteral("Round %1").arg(round);
    if (members.IsEmpty()) {
        for (int i = 1; i <= Members; ++i) {
            members.Append();
            members.FieldByName(QStringLiteral("MemberID")).SetAsString(QStringLiteral("M%1").arg(i, 2, 10, QLatin1Char('0')));
            members.FieldByName(QStringLiteral("Group")).SetAsInteger(1);
            members.FieldByName(QStringLiteral("Address")).SetAsInteger(i);
            members.FieldByName(QStringLiteral("Name")).SetAsString(i == 1 ? name : QStringLiteral("Member %1").arg(i));
            members.Post();
        }
    } else {
        if (!members.Locate(QStringLiteral("MemberID"), QStringLiteral("M01")))
            throw GeneralError(QStringLiteral("member M01 is missing"));
        members.Edit();
        members.FieldByName(QStringLiteral("Name")).SetAsString(name);
        members.Post();
    }
    // The close rule writes the changed table, as the program does when a project closes.
    TOpenDataSets::MembersClose();
    if (members.Active())
        throw GeneralError(QStringLiteral("the member table did not close"));
}

void saveRound(const QString &folder, int round)
{
    saveTable(folder, round);
    saveSettings(folder, round);
    saveMembers(round);
}

int run(const QString &folder, bool once)
{
    DataModuleDVS = new TDataModuleDVS;
    DataModuleDVS->ProjDir = folder;
    int round = TIniFile(folder + QLatin1String("s.ini")).ReadInteger(QStringLiteral("Stress"), QStringLiteral("Round"), 0);
    if (once) {
        saveRound(folder, round + 1);
        delete DataModuleDVS;
        DataModuleDVS = nullptr;
        return 0;
    }
    std::printf("saving\n");
    std::fflush(stdout);
    for (;;)
        saveRound(folder, ++round);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool once = argc == 3 && std::strcmp(argv[1], "--once") == 0;
    if (argc != 2 && !once) {
        std::fprintf(stderr, "usage: DVSaveStress [--once] FOLDER\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[argc - 1])).absolutePath() + QLatin1Char('/');
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "DVSaveStress: cannot create %s\n", qPrintable(folder));
        return 1;
    }
    try {
        return run(folder, once);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "DVSaveStress: %s\n", e.what());
        return 1;
    }
}
