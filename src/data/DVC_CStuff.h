#pragma once

#include <memory>

#include <QStringList>
#include <QTime>

#include "platform/StringList.h"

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

    // Day log list. AddLogList never fails to its caller; before the first day file is set its
    // texts are dropped.
    void AddLogList(const QString &ErrorString);
    // Starts or continues today's day file and deletes old log files. Returns false, and leaves
    // the day log list absent, when today's existing file cannot be read: the entries are then
    // dropped rather than overwrite the lines already in that file.
    bool SetLogListFileName();
    static void DeleteOldFiles(const QString &Path, const QString &RFiles, int DaysOld);
    static void DeleteFiles(const QString &APath, const QString &AFileSpec);

    // The time of day in the locale's long time format, without a time-zone name.
    static QString LongTimeString(const QTime &time);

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

private:
    void writeLogLine(const QString &line);
    bool rewriteLogFile();

    // What the day file on disk holds, so a new line can be appended instead of rewriting the file.
    qint64 m_logFileSize = -1;
    bool m_logNeedsRewrite = true;
};

extern TdmCStuff *dmCStuff;
