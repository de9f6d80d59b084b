// DVDemoProject FOLDER: writes a small sample project into FOLDER through the project's own
// table files: a keypad of the older generation (30 code slots), one of the newer (45 slots),
// both with their keypad lines, and a relay module.

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/DataMod.h"
#include "data/uOpenDataSets.h"
#include "platform/Errors.h"

namespace {

// One row for the Members table; keypad says whether the member also gets keypad lines in the QUV
// table.
struct SampleMember
{
    const char *id;
    int group;
    int address;
    const char *name;
    const char *version;
    int type;
    bool keypad;
};

// Only the two rows with keypad true get QUV lines; the relay row gets its Members row alone.
const SampleMember kMembers[] = {
    {"QUV0102", 1, 2, "Toegang voordeur", "QUV_41", 6, true},
    {"QUV0103", 1, 3, "Toegang garage", "QUV_45", 6, true},
    {"REL0110", 1, 10, "Relais hal", "REL_30", 1, false},
};

// Keypad lines from ActionNr 3 on, two bytes of module memory each; the code slots start at 23.
constexpr int kFirstLine = 3;
// With kFirstLine 3, each keypad gets ActionNr 3 through 112 (3 + 110 - 1).
constexpr int kLines = 110;

// Points ProjDir at folder before opening both tables, appends all rows, then closes QUV and
// Members in the reverse order of opening.
void writeProject(const QString &folder)
{
    DataModuleDVS->ProjDir = folder;
    TOpenDataSets::MembersOpen();
    TOpenDataSets::QUVOpen();
    TClientDataSet &members = DataModuleDVS->cdsMembers;
    TClientDataSet &quv = DataModuleDVS->cdsQUV;
    // A table that is not active after its open throws here instead of taking appended rows.
    if (!members.Active() || !quv.Active())
        throw GeneralError(QStringLiteral("the project tables did not open"));
    for (const SampleMember &m : kMembers) {
        members.Append();
        members.FieldByName(QStringLiteral("MemberID")).SetAsString(QString::fromUtf8(m.id));
        members.FieldByName(QStringLiteral("Group")).SetAsInteger(m.group);
        members.FieldByName(QStringLiteral("Address")).SetAsInteger(m.address);
        members.FieldByName(QStringLiteral("Name")).SetAsString(QString::fromUtf8(m.name));
        members.FieldByName(QStringLiteral("Version")).SetAsString(QString::fromUtf8(m.version));
        members.FieldByName(QStringLiteral("MemberType")).SetAsInteger(m.type);
        members.Post();
        if (!m.keypad)
            continue;
        // Each keypad line row carries only MemberID and ActionNr; its other fields are left as
        // Append gives them.
        for (int nr = kFirstLine; nr < kFirstLine + kLines; ++nr) {
            quv.Append();
            quv.FieldByName(QStringLiteral("MemberID")).SetAsString(QString::fromUtf8(m.id));
            quv.FieldByName(QStringLiteral("ActionNr")).SetAsInteger(nr);
            quv.Post();
        }
    }
    TOpenDataSets::QUVClose();
    TOpenDataSets::MembersClose();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A wrong argument count exits with 2; a failed write exits with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: DVDemoProject FOLDER\n");
        return 2;
    }
    // The trailing slash lets file names be appended directly, as in folder + "Members.xml".
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + QLatin1Char('/');
    QDir().mkpath(folder);
    // An existing Members.xml stops the run, so an existing project is never appended to.
    if (QFileInfo::exists(folder + QLatin1String("Members.xml"))) {
        std::fprintf(stderr, "DVDemoProject: %s already holds a project\n", qPrintable(folder));
        return 1;
    }
    // The data modules are created before writeProject, which works through DataModuleDVS.
    dmTheLocations = new TdmTheLocations;
    dmCStuff = new TdmCStuff;
    DataModuleDVS = new TDataModuleDVS;
    try {
        writeProject(folder);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "DVDemoProject: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", qPrintable(folder));
    return 0;
}
