#include "server/DVC_DataSnapLink.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "data/CodeSiteObject.h"
#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/uFileNames.h"
#include "platform/Errors.h"
#include "platform/TIniFile.h"
#include "server/DSClientClasses.h"
#include "server/ServerNames.h"

namespace {

void setDesignTimeParams(TSQLConnection &connection, const QString &host)
{
    connection.Params = {
        {QStringLiteral("DriverName"), QStringLiteral("DataSnap")},
        {QStringLiteral("HostName"), host},
        {QStringLiteral("Port"), QStringLiteral("10016")},
        {QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip")},
        {QStringLiteral("DatasnapContext"), QStringLiteral("datasnap/")},
        {QStringLiteral("Filters"), QStringLiteral("{}")},
        {QStringLiteral("BufferKBSize"), QStringLiteral("1000")},
    };
    connection.LoginPrompt = false;
}

TdmTheLocations &locations()
{
    if (!dmTheLocations)
        throw GeneralError(QStringLiteral("The folder locator does not exist"));
    return *dmTheLocations;
}

// Closes the connection however a transfer ends; declared before the proxy, so the proxy goes first.
class ConnectionCloser
{
public:
    explicit ConnectionCloser(TSQLConnection &connection)
        : m_connection(connection)
    {
    }
    ~ConnectionCloser() { m_connection.Close(); }
    Q_DISABLE_COPY(ConnectionCloser)

private:
    TSQLConnection &m_connection;
};

// Runs body with the version file, then writes the file when an entry was written. A failed write
// is the transfer's error on the normal path; after another error the file is still written as
// well as it can be, and the first error is the one that is raised.
template<typename Body>
void withVersionFile(const QString &fileName, Body body)
{
    TIniFile versions(fileName);
    try {
        body(versions);
    } catch (...) {
        if (versions.Modified()) {
            try {
                versions.UpdateFile();
            } catch (...) {
                // The transfer's own error matters more than this one.
            }
        }
        throw;
    }
    if (versions.Modified())
        versions.UpdateFile();
}

void writeStreamToFile(QIODevice &stream, const QString &fileName)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("Cannot create %1: %2").arg(fileName, file.errorString()));
    DataSnapStream2FileStream(stream, file);
    if (!file.commit())
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString()));
}

void openForReading(QFile &file)
{
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString()));
}

// Empties the staging folder without ever following a symbolic link out of it: a link in its place
// is removed as a link, and links inside it are removed, not entered.
void recreateEmptyFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink()) {
        if (!QFile::remove(folder))
            throw FileSystemError(QStringLiteral("Cannot remove the link %1").arg(folder));
    } else if (info.exists()) {
        if (!info.isDir() ? !QFile::remove(folder) : !QDir(folder).removeRecursively())
            throw FileSystemError(QStringLiteral("Cannot empty %1").arg(folder));
    }
    if (!QDir().mkdir(folder))
        throw FileSystemError(QStringLiteral("Cannot create the folder %1").arg(folder));
}

struct ScreenKind
{
    const char *folder;
    const char *section;
    int fileCount;
    QString (*fileName)(int);
    int (TServerMethods1Client::*count)(const QString &);
    void (TServerMethods1Client::*naamVersie)(const QString &, int, QString &, int &);
    std::unique_ptr<QIODevice> (TServerMethods1Client::*getFile)(const QString &, const QString &, int);
    void (TServerMethods1Client::*putFile)(const QString &, const QString &, int, QIODevice &);
};

const ScreenKind &mobileScreens()
{
    static const ScreenKind kind{"Mobile",
                                 "mobile",
                                 MobileFileCount(),
                                 &GetMobielFileName,
                                 &TServerMethods1Client::GetMobiel,
                                 &TServerMethods1Client::GetMobielNaamVersie,
                                 &TServerMethods1Client::GetFileMobiel,
                                 &TServerMethods1Client::PutFileMobiel};
    return kind;
}

const ScreenKind &touchScreens()
{
    static const ScreenKind kind{"Touch",
                                 "touch",
                                 TouchFileCount(),
                                 &GetTouchFileName,
                                 &TServerMethods1Client::GetTouch,
                                 &TServerMethods1Client::GetTouchNaamVersie,
                                 &TServerMethods1Client::GetFileTouch,
                                 &TServerMethods1Client::PutFileTouch};
    return kind;
}

// The screen name and version that the download and the upload carry from one call to the next.
struct ScreenCursor
{
    QString Naam;
    int Versie = 0;
};

void downloadScreens(TServerMethods1Client &proxy, const QString &ProjectID, const QString &staging,
                     const ScreenKind &kind, ScreenCursor &cursor, TIniFile &versions)
{
    const int count = (proxy.*kind.count)(ProjectID);
    if (count <= 0)
        return;
    const QString folder = staging + QLatin1Char('/') + QLatin1String(kind.folder);
    QDir().mkdir(folder); // an existing folder is fine; a file that cannot be made later ends the transfer
    for (int k = 0; k < count; ++k) {
        (proxy.*kind.naamVersie)(ProjectID, k, cursor.Naam, cursor.Versie);
        CheckServerName(QStringLiteral("screen name"), cursor.Naam);
        const QString screen = folder + QLatin1Char('/') + cursor.Naam;
        QDir().mkdir(screen);
        for (int j = 0; j < kind.fileCount; ++j) {
            const std::unique_ptr<QIODevice> stream = (proxy.*kind.getFile)(ProjectID, cursor.Naam, j);
            if (stream)
                writeStreamToFile(*stream, screen + QLatin1Char('/') + kind.fileName(j));
        }
        versions.WriteInteger(QLatin1String(kind.section), cursor.Naam, cursor.Versie);
    }
}

void uploadScreens(TServerMethods1Client &proxy, const QString &ProjectID, const QString &project,
                   const ScreenKind &kind, ScreenCursor &cursor, TIniFile &versions)
{
    const QDir folder(project + QLatin1Char('/') + QLatin1String(kind.folder));
    if (!folder.exists())
        return;
    // Sorted by name, so the screen numbers follow the same order on every run.
    const QStringList screens = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (int k = 0; k < screens.size(); ++k) {
        cursor.Naam = screens[k];
        const QString screen = folder.filePath(screens[k]);
        for (int j = 0; j < kind.fileCount; ++j) {
            const QString fileName = screen + QLatin1Char('/') + kind.fileName(j);
            if (!QFileInfo(fileName).isFile())
                continue;
            QFile file(fileName);
            openForReading(file);
            (proxy.*kind.putFile)(ProjectID, cursor.Naam, j, file);
        }
        (proxy.*kind.naamVersie)(ProjectID, k, cursor.Naam, cursor.Versie);
        CheckServerName(QStringLiteral("screen name"), cursor.Naam);
        versions.WriteInteger(QLatin1String(kind.section), cursor.Naam, cursor.Versie);
    }
}

} // namespace

TDataSnapLink::TDataSnapLink()
{
    setDesignTimeParams(SQLConnection1, QStringLiteral("127.0.0.1"));
    // The maker's own server; no transfer goes through it.
    setDesignTimeParams(DCSConnection, QStringLiteral("127.0.0.1"));
}

bool TDataSnapLink::ConnectToDataSnap(bool TCPIP, bool TryOpen)
{
    CodeSite::Send(QStringLiteral("ConnectToDataSnap DQS"));
    SQLConnection1.Close();
    if (!dmCStuff)
        throw GeneralError(QStringLiteral("The shared-services module does not exist"));
    if (TCPIP) {
        SQLConnection1.Params.insert(QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip"));
        SQLConnection1.Params.insert(QStringLiteral("HostName"), dmCStuff->SQL_TCPHost);
        SQLConnection1.Params.insert(QStringLiteral("Port"), QString::number(dmCStuff->SQL_TCPPort));
        CodeSite::Send(QLatin1String("ConnectToDataSnap: ") + dmCStuff->SQL_TCPHost + QLatin1String("; ")
                       + QString::number(dmCStuff->SQL_TCPPort));
    } else {
        SQLConnection1.Params.insert(QStringLiteral("CommunicationProtocol"), QStringLiteral("http"));
        SQLConnection1.Params.insert(QStringLiteral("HostName"), dmCStuff->SQL_HTTPHost);
        SQLConnection1.Params.insert(QStringLiteral("Port"), QString::number(dmCStuff->SQL_HTTPPort));
    }
    if (TryOpen) {
        try {
            SQLConnection1.Open();
        } catch (const DvError &) {
            // Reported through the result.
        }
    }
    return SQLConnection1.Connected();
}

void TDataSnapLink::DataSnapServerProjectGET(const QString &ProjectID)
{
    CheckServerName(QStringLiteral("project id"), ProjectID);
    const QString dataFolder = IncludeTrailingPathDelimiter(locations().TheDataFolder);
    const QString staging = IncludeTrailingPathDelimiter(locations().TheLogFolder) + ProjectID;

    SQLConnection1.Open();
    const ConnectionCloser closer(SQLConnection1);
    TServerMethods1Client proxy(SQLConnection1.DBXConnection());

    recreateEmptyFolder(staging);

    const QString localVersions = dataFolder + ProjectID + QLatin1String("/version.ini");
    const QString stagedVersions = staging + QLatin1String("/version.ini");
    if (QFileInfo::exists(localVersions)) {
        QFile source(localVersions);
        if (!source.copy(stagedVersions) && OnShowMessage)
            OnShowMessage(source.errorString());
    }

    withVersionFile(stagedVersions, [&](TIniFile &versions) {
        for (int i = 0; i < ProjectFileCount(); ++i) {
            const QString name = GetFileName(i);
            const int local = versions.ReadInteger(QStringLiteral("version"), name, -1);
            const int remote = proxy.FileVersion(ProjectID, i);
            CodeSite::Send(name + QLatin1String(" Local: ") + QString::number(local) + QLatin1String(" Remote: ")
                           + QString::number(remote));
            if (local >= remote)
                continue;
            const std::unique_ptr<QIODevice> stream = proxy.GetFile(ProjectID, i);
            if (!stream)
                continue;
            writeStreamToFile(*stream, staging + QLatin1Char('/') + name);
            versions.WriteInteger(QStringLiteral("version"), name, remote);
        }
        ScreenCursor cursor;
        downloadScreens(proxy, ProjectID, staging, mobileScreens(), cursor, versions);
        downloadScreens(proxy, ProjectID, staging, touchScreens(), cursor, versions);
    });
}

void TDataSnapLink::DataSnapServerProjectPUT(const QString &ProjectID)
{
    CheckServerName(QStringLiteral("project id"), ProjectID);
    const QString project = IncludeTrailingPathDelimiter(locations().TheDataFolder) + ProjectID;
    if (!QFileInfo(project).isDir())
        throw FileSystemError(QStringLiteral("The project folder %1 does not exist").arg(project));

    SQLConnection1.Open();
    const ConnectionCloser closer(SQLConnection1);
    TServerMethods1Client proxy(SQLConnection1.DBXConnection());

    const QString versionFile = project + QLatin1String("/version.ini");
    CodeSite::Send(versionFile);
    withVersionFile(versionFile, [&](TIniFile &versions) {
        for (int i = 0; i < ProjectFileCount(); ++i) {
            const QString fileName = project + QLatin1Char('/') + GetFileName(i);
            CodeSite::Send(fileName);
            if (!QFileInfo(fileName).isFile())
                continue;
            QFile file(fileName);
            openForReading(file);
            proxy.PutFile(ProjectID, i, file);
            versions.WriteInteger(QStringLiteral("version"), GetFileName(i), proxy.FileVersion(ProjectID, i));
        }
        ScreenCursor cursor;
        uploadScreens(proxy, ProjectID, project, mobileScreens(), cursor, versions);
        uploadScreens(proxy, ProjectID, project, touchScreens(), cursor, versions);
    });
}
