#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The stand-in server's projects on disk, kept by file number:
//   <root>/<project>/files/<n>            project file n
//   <root>/<project>/Mobile/<screen>/<n>  file n of a mobile screen (Touch likewise)
//   <root>/<project>/versions.ini         [files] n=version, [mobile] and [touch] screen=version
// A put raises the version of the file, or of the screen it belongs to, by one. A project file
// that does not exist has version -1. Every method throws DvError for an unsafe project or screen
// name or a file number outside the file tables.
class ProjectStore
{
public:
    enum class Screens { Mobile, Touch };

    explicit ProjectStore(const QString &root);

    QStringList projects() const;

    int fileVersion(const QString &project, int fileNr) const;
    std::optional<QByteArray> file(const QString &project, int fileNr) const;
    void putFile(const QString &project, int fileNr, const QByteArray &bytes);

    // Sorted by name.
    QStringList screens(Screens kind, const QString &project) const;
    int screenVersion(Screens kind, const QString &project, const QString &name) const;
    std::optional<QByteArray> screenFile(Screens kind, const QString &project, const QString &name, int fileNr) const;
    void putScreenFile(Screens kind, const QString &project, const QString &name, int fileNr, const QByteArray &bytes);

private:
    QString projectFolder(const QString &project) const;
    QString screenFolder(Screens kind, const QString &project, const QString &name, int fileNr) const;
    static void store(const QString &fileName, const QByteArray &bytes);
    static std::optional<QByteArray> load(const QString &fileName);

    QString m_root;
};
