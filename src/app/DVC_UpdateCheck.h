#pragma once

#include <functional>

#include <QString>

// The outcome of the update check: whether the release differs, the remote release text and the
// download file names for the other desktop platform and for this one.
using TUpdateResult =
    std::function<void(bool UpdateReady, const QString &RemoteRel, const QString &DLFW, const QString &DLFM)>;

// Fetches the release file once per start and reports whether a newer release exists.
// For now it only records what it was asked to compare; nothing is fetched and no result comes.
class TdmUpdateCheck
{
public:
    TdmUpdateCheck() = default;
    TdmUpdateCheck(const TdmUpdateCheck &) = delete;
    TdmUpdateCheck &operator=(const TdmUpdateCheck &) = delete;

    void Check4Update(const QString &CurrentAppName, const QString &LocalRelease);

    // The address that downloads the release file DLFM.
    static QString DownloadAddress(const QString &DLFM);

    // Receives the outcome on the user-interface thread.
    TUpdateResult UpdateResult;

    QString CurrentApp() const { return m_currentApp; }
    QString LocalRel() const { return m_localRel; }

private:
    QString m_currentApp;
    QString m_localRel;
};

extern TdmUpdateCheck *dmUpdateCheck;
