/*
 * Maps project ids, screen names and file numbers to paths under the root, and reads and writes
 * those files. Versions are kept in each project's versions.ini. The path helpers check names and
 * file numbers before building any path. load returns nothing for an absent file, and store
 * creates the folders before writing through SaveFile. Each put writes its file first and then
 * raises a version in versions.ini.
 */
#include "projectserver/ProjectStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "data/uFileNames.h"
#include "platform/Errors.h"
#include "platform/SaveFile.h"
#include "platform/TIniFile.h"
#include "server/ServerNames.h"

namespace {

const char *folderOf(ProjectStore::Screens kind)
{
    return kind == ProjectStore::Screens::Mobile ? "Mobile" : "Touch";
}

QString sectionOf(ProjectStore::Screens kind)
{
    return kind == ProjectStore::Screens::Mobile ? QStringLiteral("mobile") : QStringLiteral("touch");
}

// The valid range is 0 to count - 1; with count 3, numbers 0 to 2 pass and 3 throws.
void checkFileNr(int fileNr, int count)
{
    if (fileNr < 0 || fileNr >= count)
        throw GeneralError(QStringLiteral("File number %1 is not in 0..%2").arg(fileNr).arg(count - 1));
}

void checkName(const QString &what, const QString &name, bool safe)
{
    if (!safe)
        throw GeneralError(QStringLiteral("Unsafe %1 \"%2\"").arg(what, name));
}

void checkProject(const QString &project)
{
    checkName(QStringLiteral("project id"), project, IsSafePathComponent(project));
}

// A screen's name is also a key of the store's versions file.
void checkScreen(const QString &name)
{
    checkName(QStringLiteral("screen name"), name, IsSafeScreenName(name));
}

} // namespace

ProjectStore::ProjectStore(const QString &root)
    : m_root(root)
{
    QDir().mkpath(m_root);
}

QString ProjectStore::projectFolder(const QString &project) const
{
    checkProject(project);
    return m_root + QLatin1Char('/') + project;
}

// The file number is checked against the mobile or the touch file table, depending on kind.
QString ProjectStore::screenFolder(Screens kind, const QString &project, const QString &name, int fileNr) const
{
    checkScreen(name);
    checkFileNr(fileNr, kind == Screens::Mobile ? MobileFileCount() : TouchFileCount());
    return projectFolder(project) + QLatin1Char('/') + QLatin1String(folderOf(kind)) + QLatin1Char('/') + name;
}

void ProjectStore::store(const QString &fileName, const QByteArray &bytes)
{
    // Creates the project or screen folder first, so the first put into a new project works.
    QDir().mkpath(QFileInfo(fileName).path());
    SaveFile::write(fileName, bytes);
}

std::optional<QByteArray> ProjectStore::load(const QString &fileName)
{
    QFile file(fileName);
    // A missing path or a folder gives nullopt; an existing file that cannot be opened throws
    // FileSystemError.
    if (!QFileInfo(fileName).isFile())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot read %1: %2").arg(fileName, file.errorString()));
    return file.readAll();
}

// The projects are the root's subfolders, sorted by name.
QStringList ProjectStore::projects() const
{
    return QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

int ProjectStore::fileVersion(const QString &project, int fileNr) const
{
    checkFileNr(fileNr, ProjectFileCount());
    const QString folder = projectFolder(project);
    // A file that does not exist reports -1 even if versions.ini lists it; an existing file
    // without an entry reports 0.
    if (!QFileInfo(folder + QLatin1String("/files/") + QString::number(fileNr)).isFile())
        return -1;
    return TIniFile(folder + QLatin1String("/versions.ini"))
        .ReadInteger(QStringLiteral("files"), QString::number(fileNr), 0);
}

std::optional<QByteArray> ProjectStore::file(const QString &project, int fileNr) const
{
    checkFileNr(fileNr, ProjectFileCount());
    return load(projectFolder(project) + QLatin1String("/files/") + QString::number(fileNr));
}

void ProjectStore::putFile(const QString &project, int fileNr, const QByteArray &bytes)
{
    // The version is read before the write, while the file may not exist yet: a first put turns -1
    // into max 0 and stores 1, and version 4 becomes 5.
    const int version = std::max(fileVersion(project, fileNr), 0) + 1;
    const QString folder = projectFolder(project);
    store(folder + QLatin1String("/files/") + QString::number(fileNr), bytes);
    TIniFile versions(folder + QLatin1String("/versions.ini"));
    versions.WriteInteger(QStringLiteral("files"), QString::number(fileNr), version);
    versions.UpdateFile();
}

// A project without that screen folder gives an empty list.
QStringList ProjectStore::screens(Screens kind, const QString &project) const
{
    return QDir(projectFolder(project) + QLatin1Char('/') + QLatin1String(folderOf(kind)))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

int ProjectStore::screenVersion(Screens kind, const QString &project, const QString &name) const
{
    checkScreen(name);
    return TIniFile(projectFolder(project) + QLatin1String("/versions.ini")).ReadInteger(sectionOf(kind), name, 0);
}

std::optional<QByteArray> ProjectStore::screenFile(Screens kind, const QString &project, const QString &name,
                                                   int fileNr) const
{
    return load(screenFolder(kind, project, name, fileNr) + QLatin1Char('/') + QString::number(fileNr));
}

void ProjectStore::putScreenFile(Screens kind, const QString &project, const QString &name, int fileNr,
                                 const QByteArray &bytes)
{
    store(screenFolder(kind, project, name, fileNr) + QLatin1Char('/') + QString::number(fileNr), bytes);
    TIniFile versions(projectFolder(project) + QLatin1String("/versions.ini"));
    // The screen's version rises on a put of any of its files, not per file number.
    versions.WriteInteger(sectionOf(kind), name, versions.ReadInteger(sectionOf(kind), name, 0) + 1);
    versions.UpdateFile();
}
