#include "data/uOpenDataSets.h"

#include <cerrno>

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "data/DataMod.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/uFileNames.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"
#include "platform/ReadFile.h"
#include "platform/SaveFile.h"

namespace {

void logTableError(const TClientDataSet &table, const char *what, const TableError &error)
{
    if (dmCStuff) {
        dmCStuff->AddLogList(QLatin1String("TOpenDataSets: ") + table.Name() + QLatin1String(what)
                             + error.message());
    }
}

// A file of the open project: a folder stored without its delimiter must not put the table files
// beside the project instead of inside it. Without a project folder the bare name is used.
QString projectFile(const QString &dir, const QString &name)
{
    return dir.isEmpty() ? name : joinPath(dir, name);
}

// Only a name with no directory entry at all is missing. A link that leads nowhere or in a circle,
// or an entry that cannot be looked at, is a file that cannot be read, not one to create: creating
// it would write over what the link or the entry stands for.
bool isMissing(const QString &fileName)
{
    struct stat info;
    return ::lstat(QFile::encodeName(fileName).constData(), &info) != 0 && errno == ENOENT;
}

// Creates the empty table and writes it to its file. When the folder is there but takes no file
// (a read-only medium, a full disk), the table stays open and empty in memory and the reason is
// returned; without the folder there is no project, and the error reaches the caller.
QString createMissingFile(TOpenDataSetsState &state, TClientDataSet &table)
{
    table.CreateDataSet();
    try {
        table.SaveToFile();
    } catch (const FileSystemError &e) {
        if (!QFileInfo(QFileInfo(table.FileName()).absolutePath()).isDir())
            throw;
        state.tablesInMemory.insert(&table, table.RowsVersion());
        return e.message();
    }
    return QString();
}

// The close rule writes a table whose file is missing. A table left in memory never had its file,
// and while it holds no change there is nothing to write: demanding the file would make every
// later open of the table (each read-out opens the keypad table) and the choice of another
// project fail on that medium. A change still goes to the file, or fails to.
void closeTable(TOpenDataSetsState &state, TClientDataSet &table)
{
    if (table.Active() && state.tablesInMemory.value(&table) == table.RowsVersion())
        table.CloseWithoutWriting();
    else
        table.Close();
    state.tablesInMemory.remove(&table);
}

} // namespace

TDataModuleDVS &TOpenDataSets::Module()
{
    // Before start-up made the data module, or after it was freed, there are no tables to bind.
    if (!DataModuleDVS)
        throw GeneralError(QStringLiteral("TOpenDataSets: there is no project data module"));
    return *DataModuleDVS;
}

TOpenDataSetsState &TOpenDataSets::State()
{
    return Module().m_openDataSetsState;
}

bool TOpenDataSets::DataSetSaved()
{
    return State().dataSetSaved;
}

QString TOpenDataSets::NewFileWriteError()
{
    return State().newFileWriteError;
}

QString TOpenDataSets::OpenError()
{
    return State().openError;
}

QString TOpenDataSets::MembersWriteBackError()
{
    return State().membersWriteBackError;
}

void TOpenDataSets::OpenADataSet(TClientDataSet &TheDataSet, const QString &DataSetName)
{
    TOpenDataSetsState &state = State();
    QString &writeError = state.newFileWriteError;
    writeError.clear();
    state.openError.clear();
    try {
        closeTable(state, TheDataSet);
        TheDataSet.SetFileName(projectFile(Module().ProjDir, DataSetName));
        if (isMissing(TheDataSet.FileName())) {
            writeError = createMissingFile(state, TheDataSet);
            if (!writeError.isEmpty() && dmCStuff) {
                dmCStuff->AddLogList(QLatin1String("TOpenDataSets: ") + TheDataSet.Name()
                                     + QLatin1String(" Fout bij Open: ") + writeError);
            }
        }
        TheDataSet.Open();
    } catch (const TableError &e) {
        state.openError = e.message();
        logTableError(TheDataSet, " Fout bij Open: ", e);
    }
}

void TOpenDataSets::OpenALocalDataSet(TClientDataSet &TheDataSet, const QString &DataSetName)
{
    try {
        if (TheDataSet.Active())
            TheDataSet.Close();
        TheDataSet.SetFileName(joinPath(dmTheLocations->TheDataFolder, DataSetName));
        QFile::remove(TheDataSet.FileName());
        TheDataSet.CreateDataSet();
        TheDataSet.SaveToFile();
        TheDataSet.Open();
    } catch (const TableError &e) {
        logTableError(TheDataSet, " Fout bij Open: ", e);
    }
}

void TOpenDataSets::SaveADataSet(TClientDataSet &TheDataSet)
{
    TOpenDataSetsState &state = State();
    if (!TheDataSet.Active())
        return;
    try {
        state.dataSetSaved = true;
        TheDataSet.MergeChangeLog();
        TheDataSet.SaveToFile();
    } catch (const TableError &e) {
        logTableError(TheDataSet, " Fout bij Save: ", e);
    }
}

void TOpenDataSets::CloseADataSet(TClientDataSet &TheDataSet)
{
    TOpenDataSetsState &state = State();
    try {
        closeTable(state, TheDataSet);
    } catch (const TableError &e) {
        logTableError(TheDataSet, " Fout bij Close: ", e);
    }
}

void TOpenDataSets::DropADataSet(TClientDataSet &TheDataSet)
{
    TOpenDataSetsState &state = State();
    try {
        TheDataSet.CloseWithoutWriting();
        state.tablesInMemory.remove(&TheDataSet);
    } catch (const TableError &e) {
        logTableError(TheDataSet, " Fout bij Close: ", e);
    }
}

void TOpenDataSets::CloseALocalDataSet(TClientDataSet &TheDataSet)
{
    try {
        if (TheDataSet.Active())
            TheDataSet.Close();
        QFile file(TheDataSet.FileName());
        if (!file.fileName().isEmpty() && file.exists() && !file.remove())
            throw FileSystemError(QStringLiteral("Fout bij het verwijderen van het bestand \"%1\": %2").arg(file.fileName(), file.errorString()));
    } catch (const TableError &e) {
        logTableError(TheDataSet, " Fout bij Close: ", e);
    }
}

QByteArray TOpenDataSets::UpgradeMemberFile(const QByteArray &text)
{
    static const QByteArray anchor = R"(<FIELD attrname="MemberID" fieldtype="string" WIDTH="20"/>)";
    static const QByteArray selectable = R"(<FIELD attrname="Selectable" fieldtype="i4"/>)";
    static const QByteArray live = R"(<FIELD attrname="Live" fieldtype="i4"/>)";
    static const QByteArray group16 = R"(<FIELD attrname="Group" fieldtype="i2"/>)";
    static const QByteArray group32 = R"(<FIELD attrname="Group" fieldtype="i4"/>)";

    QByteArray upgraded = text;
    if (!upgraded.contains(selectable))
        upgraded.replace(anchor, anchor + selectable);
    if (!upgraded.contains(live))
        upgraded.replace(anchor, anchor + live);
    upgraded.replace(group16, group32);
    return upgraded;
}

void TOpenDataSets::MembersOpen()
{
    TDataModuleDVS &dm = Module();
    TOpenDataSetsState &state = dm.m_openDataSetsState;
    TClientDataSet *const clones[] = {&dm.cdsInsertData, &dm.cdsGetMemberData, &dm.cdsIncoming, &dm.cdsMTLookup1};
    const QString fileName = projectFile(dm.ProjDir, QStringLiteral("Members.xml"));

    QString &writeError = state.membersWriteBackError;
    writeError.clear();
    state.openError.clear();

    // The extra cursors of the previous project must never outlive its member table.
    for (TClientDataSet *clone : clones)
        clone->Close();
    dm.DataSetsOpen = false;

    try {
        closeTable(state, dm.cdsMembers);
        dm.cdsMembers.SetFileName(fileName);
        if (isMissing(fileName)) {
            writeError = createMissingFile(state, dm.cdsMembers);
            if (writeError.isEmpty())
                dm.cdsMembers.Close();
        }
        if (!dm.cdsMembers.Active()) {
            const QByteArray upgraded = UpgradeMemberFile(ReadFile::readAll(fileName));
            // Only a text that opens as the member table goes back to the file: a file the table
            // cannot read stays as it was, byte for byte.
            dm.cdsMembers.SetXMLData(upgraded);
            try {
                SaveFile::write(fileName, upgraded);
            } catch (const FileSystemError &e) {
                // A read-only folder or a full disk must not keep the project from opening: the
                // table stays open from the upgraded text, bound to its file, and the file stays
                // as it was.
                writeError = e.message();
            }
        }
        if (!writeError.isEmpty() && dmCStuff) {
            dmCStuff->AddLogList(QLatin1String("TOpenDataSets: ") + dm.cdsMembers.Name()
                                 + QLatin1String(" Fout bij openen: ") + writeError);
        }
    } catch (const TableError &e) {
        state.openError = e.message();
        logTableError(dm.cdsMembers, " Fout bij openen: ", e);
    }

    if (!dm.cdsMembers.Active())
        return;
    for (TClientDataSet *clone : clones)
        clone->CloneCursor(dm.cdsMembers, true);
    dm.DataSetsOpen = true;
}

void TOpenDataSets::MembersClose()
{
    CloseADataSet(Module().cdsMembers);
}

void TOpenDataSets::MembersSave()
{
    TClientDataSet &members = Module().cdsMembers;
    if (!State().dataSetSaved && members.ChangeCount() == 0)
        return;
    members.MergeChangeLog();
    members.SaveToFile();
}

void TOpenDataSets::BusMonitorOpen()
{
    OpenADataSet(Module().cdsBusMonitor, QLatin1String("BusMonitor")
                     + Clock::today().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1String(".xml"));
}

void TOpenDataSets::BusMonitorClose()
{
    CloseADataSet(Module().cdsBusMonitor);
}

void TOpenDataSets::BusMonitorSave()
{
    TClientDataSet &table = Module().cdsBusMonitor;
    if (!table.Active())
        return;
    table.MergeChangeLog();
    table.SaveToFile();
}

void TOpenDataSets::ReadOutOpen()
{
    OpenALocalDataSet(Module().cdsReadOut, QStringLiteral("ReadOut.xml"));
}

void TOpenDataSets::ReadOutClose()
{
    CloseALocalDataSet(Module().cdsReadOut);
}

#define DV_DEFINE_CLOSE_SAVE(stem, table) \
    void TOpenDataSets::stem##Close()     \
    {                                     \
        CloseADataSet(Module().table);    \
    }                                     \
    void TOpenDataSets::stem##Save()      \
    {                                     \
        SaveADataSet(Module().table);     \
    }
#define DV_DEFINE_FAMILY(stem, table, index)              \
    void TOpenDataSets::stem##Open()                      \
    {                                                     \
        OpenADataSet(Module().table, GetFileName(index)); \
    }                                                     \
    DV_DEFINE_CLOSE_SAVE(stem, table)
DV_ACTION_TABLE_FILES(DV_DEFINE_FAMILY)

// --- Touch-screen designer, audio-player, wake-on-LAN, reaction and message tables --------------

DV_PROJECT_TABLE_FILES(DV_DEFINE_FAMILY)

namespace {

void makeSecondCursor(TClientDataSet &cursor, TClientDataSet &table)
{
    // A table that did not open must not leave the previous project's rows visible here.
    cursor.Close();
    cursor.CloneCursor(table, true);
}

} // namespace

#define DV_DEFINE_CLONED(stem, table, index, clone)       \
    void TOpenDataSets::stem##Open()                      \
    {                                                     \
        OpenADataSet(Module().table, GetFileName(index)); \
        makeSecondCursor(Module().clone, Module().table); \
    }                                                     \
    DV_DEFINE_CLOSE_SAVE(stem, table)
DV_CLONED_TABLE_FILES(DV_DEFINE_CLONED)
#undef DV_DEFINE_CLONED
#undef DV_DEFINE_FAMILY
#undef DV_DEFINE_CLOSE_SAVE

void TOpenDataSets::SaveAllXML(bool Close)
{
    using Operation = void (*)();
    struct Step
    {
        Operation save;
        Operation close;
    };
#define DV_STEP(stem) Step{&stem##Save, &stem##Close}
    // The member table comes after every table whose save marks the pass as saving.
    static const Step steps[] = {
        DV_STEP(BusMonitor), DV_STEP(QWT),        DV_STEP(ZAQ),          DV_STEP(QEF2W),      DV_STEP(VQH),
        DV_STEP(ZWY),        DV_STEP(KJ3),        DV_STEP(YEQ),          DV_STEP(OZW),        DV_STEP(HUQ),
        DV_STEP(PUZ),        DV_STEP(GYV),        DV_STEP(WOX),          DV_STEP(JUV),        DV_STEP(JUQ),
        DV_STEP(DMX),        DV_STEP(QUV),        DV_STEP(EXTMSG),       DV_STEP(EzYav),      DV_STEP(YavPeruz),
        DV_STEP(YavKH3),     DV_STEP(YavKuw),     DV_STEP(MTNav),        DV_STEP(MTBut),      DV_STEP(MTAct),
        DV_STEP(MTReact),    DV_STEP(MTSettings), DV_STEP(MTAddMembers), DV_STEP(MTSpeedBut), DV_STEP(MTSpeedAct),
        DV_STEP(MTCommBut),  DV_STEP(MTCommAct),  DV_STEP(NuvoPlayers),  DV_STEP(NuvoFavorites),
        DV_STEP(Members),
    };
#undef DV_STEP
    State().dataSetSaved = false;
    for (const Step &step : steps) {
        step.save();
        if (Close)
            step.close();
    }
    if (Close)
        ReadOutClose();
}

void TOpenDataSets::OpenAllTouchXML()
{
    MembersOpen();
    if (!Module().DataSetsOpen)
        return;
    GYVOpen();
    WOXOpen();
    OpenAll_MT_XML();
    NuvoPlayersOpen();
    NuvoFavoritesOpen();
}

void TOpenDataSets::OpenAll_MT_XML()
{
    MTNavOpen();
    MTButOpen();
    MTActOpen();
    MTReactOpen();
    MTSettingsOpen();
    MTAddMembersOpen();
    MTSpeedButOpen();
    MTSpeedActOpen();
    MTCommButOpen();
    MTCommActOpen();
}

void TOpenDataSets::OpenAllNuvoPlayersXML()
{
    MembersOpen();
    if (!Module().DataSetsOpen)
        return;
    NuvoPlayersOpen();
    NuvoFavoritesOpen();
}
