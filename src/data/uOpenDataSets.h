#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

class TClientDataSet;
class TDataModuleDVS;

// The action-line tables with a file of their own: stem, table of DataModuleDVS, file index.
#define DV_ACTION_TABLE_FILES(X)                                                                      \
    X(VQH, cdsVQH, 2) X(KJ3, cdsKJ3, 3) X(QEF2W, cdsQef2W, 4) X(DMX, cdsDMX, 5) X(JUQ, cdsJUQ, 6)      \
    X(JUV, cdsJUV, 7) X(OZW, cdsOZW, 9) X(ZAQ, cdsZAQ, 10) X(EzYav, cdsEzYav, 11) X(QUV, cdsQUV, 12)   \
    X(HUQ, cdsHUQ, 13) X(YavKuw, cdsYavKuw, 14) X(YavPeruz, cdsYavPeruz, 15) X(YavKH3, cdsYavKH3, 16) \
    X(QWT, cdsQWT, 17) X(GYV, cdsGYV, 18) X(YEQ, cdsYEQ, 19) X(WOX, cdsWOX, 20) X(PUZ, cdsPUZ, 21)    \
    X(ZWY, cdsZWY, 38)

// The touch-screen designer, audio-player, reaction and message tables with a file of their own.
#define DV_PROJECT_TABLE_FILES(X)                                                                        \
    X(EXTMSG, cdsEXTMSG, 8) X(MTAct, cdsMTAct, 22) X(MTAddMembers, cdsMTAddMembers, 23)                  \
    X(MTCommAct, cdsMTCommAct, 25) X(MTNav, cdsMTNav, 27) X(MTReact, cdsMTReact, 28)                     \
    X(MTSettings, cdsMTSettings, 29) X(MTSpeedAct, cdsMTSpeedAct, 30) X(NuvoPlayers, cdsNuvoPlayers, 32) \
    X(NuvoFavorites, cdsNuvoFavorites, 33) X(React, cdsReact, 37)

// Tables whose Open then makes a second cursor over them: stem, table, file index, the cursor.
#define DV_CLONED_TABLE_FILES(X)                                                                        \
    X(MTBut, cdsMTBut, 24, cdsMTButFont) X(MTCommBut, cdsMTCommBut, 26, cdsMTCommButFont)               \
    X(MTSpeedBut, cdsMTSpeedBut, 31, cdsMTSpeedButFont) X(WOLAct, cdsWOLAct, 36, cdsWOLActIncoming)

// What the table opener keeps from one call to the next about the tables of a data module. Each
// TDataModuleDVS holds one, privately, so it lives exactly as long as the tables it speaks of.
// Only TOpenDataSets reads or changes it; others ask TOpenDataSets.
struct TOpenDataSetsState
{
    // Set by SaveADataSet whenever it is asked to save an open table, cleared by SaveAllXML.
    bool dataSetSaved = false;
    // The tables that an open left in memory because their new file could not be written, each
    // with the version of its rows then: rows that moved on, or a table opened anew since, no
    // longer match.
    QHash<const TClientDataSet *, quint64> tablesInMemory;
    QString newFileWriteError;
    QString membersWriteBackError;
    QString openError;
};

// Binds the project tables of DataModuleDVS to their files in the project folder; what it keeps
// between calls is DataModuleDVS's TOpenDataSetsState.
//
// Errors of the table facility (a bad file, a missing or mistyped field, an operation on a closed
// table) are written to the day log list and the call returns normally; a caller that needs the
// outcome tests whether the table is open. File-system errors reach the caller. An operation that
// names a table of DataModuleDVS, or needs what the opener keeps between calls, raises a
// GeneralError before it changes anything when there is no DataModuleDVS.
class TOpenDataSets
{
public:
    TOpenDataSets() = delete;

    // Opens the table from the project folder + DataSetName, creating the file when no entry of
    // that name exists (a link that leads nowhere is no missing file: it fails to read). When the
    // folder exists but the new file cannot be written into it (a read-only medium, a full disk),
    // the table stays open and empty in memory, bound to that file, the failure goes to the day
    // log list and NewFileWriteError holds it until the next OpenADataSet.
    // OpenError holds the table facility's error that kept the table from opening (a refused
    // file, a missing field), empty when it opened, until the next OpenADataSet or MembersOpen.
    static void OpenADataSet(TClientDataSet &TheDataSet, const QString &DataSetName);
    static QString NewFileWriteError();
    static QString OpenError();
    // Opens the table as a new, empty file DataSetName in the data folder.
    static void OpenALocalDataSet(TClientDataSet &TheDataSet, const QString &DataSetName);
    static void SaveADataSet(TClientDataSet &TheDataSet);
    static void CloseADataSet(TClientDataSet &TheDataSet);
    // Closes the table without writing its file, so whatever changed since it was loaded is lost;
    // for a table whose folder has gone, where the close rule's write can only fail. The file
    // name stays.
    static void DropADataSet(TClientDataSet &TheDataSet);
    // Closes the table and deletes its file; a file that stays is a FileSystemError.
    static void CloseALocalDataSet(TClientDataSet &TheDataSet);

    // Opens "Members.xml", upgrading the field definitions of older member files first, then
    // makes the four extra member cursors. When the member table does not open, the extra
    // cursors are closed and DataSetsOpen is false. The upgraded text is written back to the
    // file only once it has opened as the member table; a file that does not open stays as it
    // was. When that write, or the creation of a missing file, fails in a folder that exists (a
    // read-only folder, a full disk), the file stays as it was, the table opens from the
    // upgraded text (or empty) all the same, the failure goes to the day log list and
    // MembersWriteBackError holds it until the next MembersOpen.
    static void MembersOpen();
    static QString MembersWriteBackError();
    static void MembersClose();
    static void MembersSave();

    static void BusMonitorOpen();
    static void BusMonitorClose();
    static void BusMonitorSave();

    static void ReadOutOpen();
    static void ReadOutClose();

#define DV_DECLARE_FAMILY(stem, table, index) \
    static void stem##Open();                 \
    static void stem##Close();                \
    static void stem##Save();
    DV_ACTION_TABLE_FILES(DV_DECLARE_FAMILY)

    DV_PROJECT_TABLE_FILES(DV_DECLARE_FAMILY)
#undef DV_DECLARE_FAMILY

    // The second cursor is made only after the open; when the table did not open, the cursor is
    // left closed and the facility's closed-table error reaches the caller.
#define DV_DECLARE_CLONED(stem, table, index, clone) \
    static void stem##Open();                        \
    static void stem##Close();                       \
    static void stem##Save();
    DV_CLONED_TABLE_FILES(DV_DECLARE_CLONED)
#undef DV_DECLARE_CLONED

    // Saves, in a fixed order, the bus monitor, the action-line tables, the external messages, the
    // touch-screen designer's and the audio player's tables, then the member table (written when one
    // of them besides the bus monitor was open, or members changed); with Close, each table is
    // closed right after its save and the read-out table last. An error a table's own operation does not catch ends the pass
    // there and reaches the caller.
    static void SaveAllXML(bool Close);
    // The member table, the clock and temperature-sensor tables, the designer's ten and the audio
    // player's two tables. Stops after the member table when that did not open.
    static void OpenAllTouchXML();
    static void OpenAll_MT_XML();
    // The member table and the audio player's two tables; stops when the member table did not open.
    static void OpenAllNuvoPlayersXML();

    // The field-definition edits that bring an older member file up to date: Selectable and Live
    // inserted behind MemberID when missing, a 16-bit Group widened. Nothing else changes.
    static QByteArray UpgradeMemberFile(const QByteArray &text);

    // Whether SaveADataSet was asked to save an open table since the last SaveAllXML began.
    static bool DataSetSaved();

private:
    static TDataModuleDVS &Module();
    static TOpenDataSetsState &State();
};
