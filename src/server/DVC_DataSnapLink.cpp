#include "server/DVC_DataSnapLink.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "data/uFileNames.h"
#include "platform/CodeSiteObject.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"
#include "platform/LogSink.h"
#include "platform/ReadFile.h"
#include "platform/SaveFile.h"
#include "platform/TIniFile.h"
#include "server/DSClientClasses.h"
#include "server/DataSnapError.h"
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

// A byte count as a limit is told: "64 MiB", "16 KiB", "1000 bytes".
QString sizeText(qint64 bytes)
{
    constexpr qint64 KiB = 1024;
    if (bytes > 0 && bytes % (KiB * KiB) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (KiB * KiB));
    if (bytes > 0 && bytes % KiB == 0)
        return QStringLiteral("%1 KiB").arg(bytes / KiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// What a download may still take, and the error for the limit that a file goes past.
class TransferBudget
{
public:
    TransferBudget(const TDataSnapLink::TransferLimits &limits, const QString &ProjectID)
        : m_limits(limits)
        , m_projectID(ProjectID)
    {
    }

    const TDataSnapLink::TransferLimits &limits() const { return m_limits; }

    // The most bytes the next file may have: the file limit, or what is left of the transfer
    // limit when that is less.
    qint64 nextFileLimit() const
    {
        return qMax(qint64(0), qMin(m_limits.fileBytes, m_limits.transferBytes - m_received));
    }

    void add(qint64 bytes) { m_received += bytes; }

    // For a file (what) of at least size bytes, more than nextFileLimit() allows.
    [[noreturn]] void refuse(const QString &what, qint64 size) const
    {
        if (size > m_limits.fileBytes)
            throw GeneralError(
                QStringLiteral("The project server sent more than %1 for %2").arg(sizeText(m_limits.fileBytes), what));
        throw GeneralError(QStringLiteral("The project server sent more than %1 in all for project %2 (at %3)")
                               .arg(sizeText(m_limits.transferBytes), m_projectID, what));
    }

private:
    TDataSnapLink::TransferLimits m_limits;
    QString m_projectID;
    qint64 m_received = 0;
};

// Copies source into target without ever reading more than limit + 1 bytes of it. Returns the
// number of bytes copied, or -1 when source holds more than limit; target then holds a part.
// A stream may deliver a short read long before its end, so only an empty read ends the copy.
qint64 copyBounded(QIODevice &source, SaveFile &target, qint64 limit)
{
    constexpr qint64 chunk = 64 * 1024;
    QByteArray buffer(chunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = source.read(buffer.data(), qMin(chunk, limit + 1 - total));
        if (n < 0)
            throw FileSystemError(QStringLiteral("Stream read failed: %1").arg(source.errorString()));
        if (n == 0)
            return total;
        total += n;
        if (total > limit)
            return -1;
        target.append(buffer.constData(), n);
    }
}

// Writes stream to fileName through SaveFile and returns the number of bytes written, or -1 when
// the stream holds more than limit bytes: then, as after a FileSystemError (a full disk
// included), the file is neither created nor replaced.
qint64 writeStreamToFile(QIODevice &stream, const QString &fileName, qint64 limit)
{
    SaveFile file(fileName);
    file.open();
    const qint64 written = copyBounded(stream, file, limit);
    if (written < 0)
        return -1; // the save is discarded when file goes
    file.commit();
    return written;
}

// Fetches one file within the budget and writes it to fileName; what names it in messages.
// False when the server sent no stream for it.
template<typename Fetch>
bool downloadFile(TServerMethods1Client &proxy, TransferBudget &budget, const QString &what, const QString &fileName,
                  Fetch fetch)
{
    const qint64 limit = budget.nextFileLimit();
    proxy.SetMaxFileSize(limit);
    std::unique_ptr<QIODevice> stream;
    try {
        stream = fetch();
    } catch (const DataSnapAnswerTooLarge &e) {
        if (e.limit() < limit) // beyond what the connection takes at all, not one of ours
            throw;
        budget.refuse(what, e.announced());
    }
    if (!stream)
        return false;
    const qint64 written = writeStreamToFile(*stream, fileName, limit);
    if (written < 0)
        budget.refuse(what, limit + 1);
    budget.add(written);
    return true;
}

void openForReading(QFile &file)
{
    QString reason;
    if (!ReadFile::open(file, &reason))
        throw FileSystemError(QStringLiteral("Cannot read %1: %2").arg(file.fileName(), reason));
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
                     const ScreenKind &kind, ScreenCursor &cursor, TIniFile &versions, TransferBudget &budget)
{
    const int count = (proxy.*kind.count)(ProjectID);
    if (count <= 0)
        return;
    if (count > budget.limits().screensPerKind)
        throw GeneralError(QStringLiteral("The project server reports %1 %2 screens for project %3, more than the "
                                          "limit of %4")
                               .arg(count)
                               .arg(QLatin1String(kind.section), ProjectID)
                               .arg(budget.limits().screensPerKind));
    const QString folder = staging + QLatin1Char('/') + QLatin1String(kind.folder);
    QDir().mkdir(folder); // an existing folder is fine; a file that cannot be made later ends the transfer
    for (int k = 0; k < count; ++k) {
        (proxy.*kind.naamVersie)(ProjectID, k, cursor.Naam, cursor.Versie);
        CheckScreenName(cursor.Naam);
        const QString screen = folder + QLatin1Char('/') + cursor.Naam;
        QDir().mkdir(screen);
        for (int j = 0; j < kind.fileCount; ++j) {
            const QString what = QLatin1String(kind.folder) + QLatin1Char('/') + cursor.Naam + QLatin1Char('/')
                + kind.fileName(j);
            downloadFile(proxy, budget, what, screen + QLatin1Char('/') + kind.fileName(j),
                         [&] { return (proxy.*kind.getFile)(ProjectID, cursor.Naam, j); });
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
        CheckScreenName(cursor.Naam);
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
        CheckScreenName(cursor.Naam);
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
    CheckProjectID(ProjectID);
    const QString project = joinPath(locations().TheDataFolder, ProjectID);
    const QString staging = joinPath(locations().TheLogFolder, ProjectID);

    SQLConnection1.Open();
    const ConnectionCloser closer(SQLConnection1);
    TServerMethods1Client proxy(SQLConnection1.DBXConnection());

    recreateEmptyFolder(staging);

    const QString localVersions = project + QLatin1String("/version.ini");
    const QString stagedVersions = staging + QLatin1String("/version.ini");
    if (QFileInfo::exists(localVersions)) {
        try {
            QFile source(localVersions);
            openForReading(source);
            const QByteArray bytes = source.readAll();
            if (source.error() != QFileDevice::NoError)
                throw FileSystemError(QStringLiteral("Cannot read %1: %2").arg(localVersions, source.errorString()));
            SaveFile::write(stagedVersions, bytes);
        } catch (const FileSystemError &e) {
            LogSink::Write(QLatin1String("DataSnapServerProjectGET: ") + e.message());
            if (OnShowMessage)
                OnShowMessage(e.message());
        }
    }

    TransferBudget budget(Limits, ProjectID);
    withVersionFile(stagedVersions, [&](TIniFile &versions) {
        for (int i = 0; i < ProjectFileCount(); ++i) {
            const QString name = GetFileName(i);
            const int local = versions.ReadInteger(QStringLiteral("version"), name, -1);
            const int remote = proxy.FileVersion(ProjectID, i);
            CodeSite::Send(name + QLatin1String(" Local: ") + QString::number(local) + QLatin1String(" Remote: ")
                           + QString::number(remote));
            if (local >= remote)
                continue;
            if (!downloadFile(proxy, budget, name, staging + QLatin1Char('/') + name,
                              [&] { return proxy.GetFile(ProjectID, i); }))
                continue;
            versions.WriteInteger(QStringLiteral("version"), name, remote);
        }
        ScreenCursor cursor;
        downloadScreens(proxy, ProjectID, staging, mobileScreens(), cursor, versions, budget);
        downloadScreens(proxy, ProjectID, staging, touchScreens(), cursor, versions, budget);
    });
}

void TDataSnapLink::DataSnapServerProjectPUT(const QString &ProjectID)
{
    CheckProjectID(ProjectID);
    const QString project = joinPath(locations().TheDataFolder, ProjectID);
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
