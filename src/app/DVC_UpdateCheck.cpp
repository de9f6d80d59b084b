#include "app/DVC_UpdateCheck.h"

#include <QFile>
#include <QTemporaryFile>
#include <QThread>

#include "app/HttpGet.h"
#include "app/WebAddresses.h"
#include "bus/BusHandOver.h"
#include "platform/CodeSiteObject.h"
#include "platform/FilePaths.h"
#include "platform/FolderRoots.h"
#include "platform/SaveFile.h"
#include "platform/TIniFile.h"

TdmUpdateCheck *dmUpdateCheck = nullptr;

TdmUpdateCheck::TdmUpdateCheck()
    : m_handOver(new BusHandOver(this))
{
    UpdateThread = QThread::create([this] {
        UpdateThreadRun();
        // The last touch of the module: waiting for this flag orders the worker's work before
        // whatever the waiter does next, visibly to thread checkers too.
        const std::lock_guard lock(m_doneMutex);
        m_done = true;
        m_doneChanged.notify_all();
    });
    UpdateThread->setObjectName(QStringLiteral("UpdateThread"));
}

TdmUpdateCheck::~TdmUpdateCheck()
{
    // A fetch still waiting for its server gives up at its next look at the flag.
    m_stop = true;
    if (m_started && (UpdateThread->isRunning() || UpdateThread->isFinished())) {
        std::unique_lock lock(m_doneMutex);
        m_doneChanged.wait(lock, [this] { return m_done; });
    }
    UpdateThread->wait();
    delete UpdateThread;
}

void TdmUpdateCheck::Check4Update(const QString &CurrentAppName, const QString &LocalRelease)
{
    if (m_started)
        return;
    m_started = true;
    m_currentApp = CurrentAppName;
    m_localRel = LocalRelease;
    // Everything the worker needs is settled here, on the user-interface thread, before it starts.
    m_address = QUrl(WebAddresses::ReleaseFile());
    // The check makes no folder in the user's home: without a documents folder it has no result.
    m_fileTemplate = joinPath(FolderRoots::documents(), QStringLiteral(".Update-XXXXXX.txt"));
    m_timeout = TransferTimeout;
    UpdateThread->start(QThread::LowPriority);
}

QString TdmUpdateCheck::DownloadAddress(const QString &DLFM)
{
    return WebAddresses::Download(DLFM);
}

bool TdmUpdateCheck::Finished() const
{
    const std::lock_guard lock(m_doneMutex);
    return m_done;
}

void TdmUpdateCheck::UpdateThreadRun()
{
    try {
        QByteArray body;
        if (!HttpGet::Fetch(m_address, m_timeout, MaxReleaseFileSize, m_stop, body))
            return;
        // The release text goes to a file of the check's own, made under a name nobody else can
        // have chosen: a file of the user's in the documents folder is never replaced or removed.
        QTemporaryFile releaseFile(m_fileTemplate);
        if (!releaseFile.open())
            return;
        releaseFile.close();
        if (!SaveFile::tryWrite(releaseFile.fileName(), body))
            return;
        const Outcome outcome = readReleaseFile(releaseFile.fileName());
        releaseFile.remove();
        // The module outlives the worker (its destructor waits for it), so the hand-over reaches a
        // live module or is dropped with it.
        m_handOver->post([this, outcome] { deliver(outcome); });
        CodeSite::Send(QLatin1String("DownLoadFileWindows: ") + m_currentApp + QLatin1String(": ") + outcome.DLFW
                       + QLatin1String(", ") + outcome.DLFM);
    } catch (...) {
        // The check is a courtesy: whatever goes wrong ends it without a result.
    }
}

TdmUpdateCheck::Outcome TdmUpdateCheck::readReleaseFile(const QString &fileName) const
{
    const TIniFile ini(fileName);
    Outcome outcome;
    outcome.REL = ini.ReadString(m_currentApp, QStringLiteral("REL"), QString());
    outcome.DLFW = ini.ReadString(m_currentApp, QStringLiteral("DLFW"), QString());
    outcome.DLFM = ini.ReadString(m_currentApp, QStringLiteral("DLFM"), QString());
    CodeSite::Send(QLatin1String("LocalRel: ") + m_localRel + QLatin1String(" RemoteRel: ") + outcome.REL);
    outcome.UpdateReady = m_localRel != outcome.REL;
    // A name that could leave the download folder or the address is no download at all.
    if (!WebAddresses::IsPlainFileName(outcome.DLFM))
        outcome.DLFM.clear();
    return outcome;
}

void TdmUpdateCheck::deliver(const Outcome &outcome)
{
    try {
        if (UpdateResult)
            UpdateResult(outcome.UpdateReady, outcome.REL, outcome.DLFW, outcome.DLFM);
    } catch (...) {
        // Runs from the event loop, which no error may reach.
    }
}
