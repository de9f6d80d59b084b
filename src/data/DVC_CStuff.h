#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QStringList>
#include <QTime>

#include "platform/SaveFile.h"
#include "platform/StringList.h"

class QTimer;

// The shared-services module: the member catalogue of the product family, the day log list and
// the application's version string.
class TdmCStuff
{
public:
    TdmCStuff();
    ~TdmCStuff();

    TdmCStuff(const TdmCStuff &) = delete;
    TdmCStuff &operator=(const TdmCStuff &) = delete;

    void DataModuleCreate();
    void DataModuleDestroy();
    void CreateTheCStuff();

    // The application's own release text.
    static QString GetAppVersionStr();

    // Day log list. AddLogList never fails to its caller and never waits for a lock that another
    // copy of the program holds on the day file; before the first day file is set its texts are
    // dropped. A line that cannot go to the file at once (the lock is held, or the write fails)
    // stays in memory and goes with the next line, or from a retry every LogRetryMs, whichever
    // comes first. The retry runs on the thread that made the module, the one thread that may use
    // the day log.
    void AddLogList(const QString &ErrorString);
    static constexpr int LogRetryMs = 1000;
    // For the end of the process, which runs no clean-up of its own: writes the lines still
    // waiting, waiting up to waitMs for another copy's lock. Should the lock still be held then,
    // they go on without it in one write that no other copy can split. A write that fails for
    // another reason is not waited on: its lines are lost. The module's destroy handler does the
    // same.
    void FlushLogList(int waitMs = CloseWaitMs);
    static constexpr int CloseWaitMs = 3000;
    // Starts or continues today's day file and deletes old log files. Returns false, and leaves
    // the day log list absent, when today's existing file cannot be read (a FIFO, a socket or a
    // device in its place is not even opened): the entries are then dropped, and
    // LoglistReadError says why. Lines still waiting for the previous day file go there first,
    // as FlushLogList(0) writes them.
    bool SetLogListFileName();
    QString LoglistReadError;
    // Deletes the files in folder Path (with or without its delimiter) that match the mask RFiles,
    // case-sensitively, and were last changed more than DaysOld days ago. Folders, and files that
    // cannot be deleted, stay.
    static void DeleteOldFiles(const QString &Path, const QString &RFiles, int DaysOld);
    static void DeleteFiles(const QString &APath, const QString &AFileSpec);

    // The time of day in the locale's long time format, without a time-zone name.
    static QString LongTimeString(const QTime &time);

    // --- Catalogue look-ups: fixed tables, independent of the catalogue lists ---
    // Member-type code (exact, case-sensitive) to member-type number; 4097 for any other text.
    static int FindMemberType(const QString &MemberVal);
    // Member-type number to module picture name; "NoImage" when the number has none. Input
    // modules are told apart by their pins, roller shutters by the words in their name.
    static QString GetImage(int MemberInteger, int Pins, const QString &Name);
    // The same for the current row of the member table, which only numbers 3 and 20 read: for
    // those, TableError when the member table is closed or has no current row.
    static QString GetImage(int MemberInteger);
    static QString GetSelectableInfo(int SelInteger);
    static QString FindFactoryMemberText(int FactAddress);
    static QString ClearFactoryMemberType(int IncMemberVersion);
    static QString GetQef2WName(int Nr);
    // Splits a text for a display of two lines of eight characters; neither part is shortened.
    static void SplitTekst2maal8(const QString &DispText, QString &r1, QString &r2);

    // --- Shared settings and client details ---
    // Loads the project-server endpoints and the recent projects from the application settings
    // file and puts the open project in front. GeneralError when that file is not open.
    void ReadTheIniData();
    // Puts the open project folder in front of the recent list and writes the list.
    void SetRecentProjects();
    // Empties every recent place whose folder does not exist (the settings file keeps it).
    void SetRecentProjectNames();
    // The open project's settings file names a client with a valid e-mail address.
    bool IsDosGegComplete();
    static bool IsEmailValid(const QString &MailAddress);

    // --- Action-line clipboard, on DataModuleDVS->SelDataSet ---
    // Empties the current line. Flank also empties its flank; Send sends the emptied line to the
    // module, SwitchLine an empty line at the next action number.
    void ClearADataLine(bool Flank, bool Send, bool SwitchLine);
    // Copies the first 4 to 7 lines into the slots (NOfLines up to 4 gives 4, 7 or more gives 7).
    void CopyASwitchLine(int NOfLines);
    // Writes the slots back into the first lines; stops at the last row when there are fewer.
    void PasteSwitchLines(int NOfLines);

    // The bus messages the clipboard sends; an empty one is skipped, as when no bus connection
    // exists. The program points them at the bus connection's builders of the same names.
    std::function<void(int Lsb, int Msb)> SendDataSetDetail;
    std::function<void(int Lsb, int Msb, int act)> SendDataSetDetailACT;

    QString ComfortText1, ComfortText2, ComfortText3, ComfortText4;
    int SelPermission = 0;
    QString SelectedMember;
    QString SQL_TCPHost;
    int SQL_TCPPort = 0;
    QString SQL_HTTPHost;
    int SQL_HTTPPort = 0;
    QString RecentProject1, RecentProject2, RecentProject3, RecentProject4, RecentProject5;

    std::unique_ptr<QStringList> LogList;
    QString LoglistName;

    StringList CreateModuleList, CreateModuleListDescNL, imgToucMobList, FunctionList, FlankList, OldFlankList;
    StringList QWTVersionsList, QEF2WVersionsList, ZAQVersionsList, QA3W3ZVersionsList, EV7QVersionsList,
        VQHVersionsList, ZWYVersionsList, KJ3VersionsList, QUVVersionsList, YEZVersionsList, WOXVersionsList,
        JUVVersionsList, JUQVersionsList, HUQVersionsList, YEQVersionsList, GYVVersionsList, PUZVersionsList,
        KEJVersionsList, HOQVersionsList, UQWVersionsList, UYQ57VersionsList, YQPVersionsList, OZWVersionsList,
        DMXVersionsList;
    StringList OldINVersionsList, OldIRVersionsList, OldKWIVersionsList, OldRELKVersionsList, YavKuwVersionsList;
    StringList DOWListNL;

    // The clipboard: slot i of each array is slot i + 1.
    static constexpr int ClipboardSlots = 7;
    QString varActionID[ClipboardSlots];
    int varFunction[ClipboardSlots] = {};
    int varFlank[ClipboardSlots] = {};
    int varDataAd[ClipboardSlots] = {};
    int varDataGr[ClipboardSlots] = {};
    QString varDataName[ClipboardSlots];
    bool varOn_Off[ClipboardSlots] = {};

private:
    enum class LogWrite { Done, LockHeld, Failed };
    // Writes the lines waiting, unless another copy holds the day file's lock; never waits for it.
    LogWrite writeLogPending();
    void armLogRetry();

    // Lines of the day log not yet in the day file: a write that failed leaves them here for the
    // next one. The file is only ever appended to, since other copies of the program may be
    // writing their own lines to it.
    QByteArray m_logPending;
    std::unique_ptr<QTimer> m_logRetry;
    // Where a part of them stayed in the day file after a write that failed; only that part is
    // ever cut off again.
    SaveFile::LinePart m_logPart;
};

extern TdmCStuff *dmCStuff;

// Every character is an ASCII letter or digit, the underscore, the hyphen or the dot.
bool CheckAllowed(const QString &text);
