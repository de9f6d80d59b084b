#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <QObject>
#include <QString>
#include <QUrl>

class QThread;
class BusHandOver;

// The outcome of the update check: whether the release differs, the remote release text and the
// download file names for the other desktop platform and for this one.
using TUpdateResult =
    std::function<void(bool UpdateReady, const QString &RemoteRel, const QString &DLFW, const QString &DLFM)>;

// Fetches the release file once per start on a worker thread of its own and reports whether the
// release named there differs from the application's own.
//
// Create, use and destroy it on the user-interface thread. The worker touches nothing of the
// module's after it started except the stop flag and the hand-over of the result, which runs
// UpdateResult on the user-interface thread. Neither side wakes the other through the event
// dispatcher: the worker uses blocking socket calls in short slices and looks at the stop flag
// between them, and the result goes through a hand-over that its own lock orders. A failed fetch (no network, an error status, a
// time-out, a file that cannot be stored) ends the check without a result.
//
// The release text is kept, while it is read, in a file of the check's own in the user's
// documents folder: made there under a new name no other file has, readable by the user alone,
// and removed after reading. No other file of that folder is touched.
class TdmUpdateCheck : public QObject
{
    Q_OBJECT

public:
    TdmUpdateCheck();
    ~TdmUpdateCheck() override;

    // Starts the check; only the first call of a run does.
    void Check4Update(const QString &CurrentAppName, const QString &LocalRelease);

    // The address that downloads the release file DLFM; empty when DLFM is no plain file name.
    static QString DownloadAddress(const QString &DLFM);

    // Receives the outcome on the user-interface thread.
    TUpdateResult UpdateResult;

    // How long the fetch may go without receiving anything, in milliseconds.
    int TransferTimeout = 30000;
    // A larger release file is refused rather than stored.
    static constexpr qint64 MaxReleaseFileSize = 1 << 20;

    QString CurrentApp() const { return m_currentApp; }
    QString LocalRel() const { return m_localRel; }
    // True once the worker has ended, with or without a result.
    bool Finished() const;

private:
    struct Outcome
    {
        bool UpdateReady = false;
        QString REL;
        QString DLFW;
        QString DLFM;
    };

    void UpdateThreadRun();
    Outcome readReleaseFile(const QString &fileName) const;
    void deliver(const Outcome &outcome);

    QThread *UpdateThread = nullptr;
    BusHandOver *m_handOver = nullptr;
    std::atomic_bool m_stop = false;
    mutable std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    bool m_done = false;
    bool m_started = false;
    QString m_currentApp;
    QString m_localRel;
    QUrl m_address;
    QString m_fileTemplate;
    int m_timeout = 0;
};

extern TdmUpdateCheck *dmUpdateCheck;
