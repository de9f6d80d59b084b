#include "app/DVC_UpdateCheck.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QThread>

#include "app/WebAddresses.h"
#include "data/CodeSiteObject.h"
#include "data/DVC_TheLocations.h"
#include "platform/FolderRoots.h"
#include "platform/TIniFile.h"

TdmUpdateCheck *dmUpdateCheck = nullptr;

TdmUpdateCheck::TdmUpdateCheck()
{
    UpdateThread = QThread::create([this] { UpdateThreadRun(); });
    UpdateThread->setObjectName(QStringLiteral("UpdateThread"));
}

TdmUpdateCheck::~TdmUpdateCheck()
{
    // QThread::exit also ends an event loop that has not started yet, so a fetch still waiting
    // for its server gives up at once whenever this runs.
    UpdateThread->requestInterruption();
    UpdateThread->exit();
    UpdateThread->wait();
    delete UpdateThread;
}

void TdmUpdateCheck::Check4Update(const QString &CurrentAppName, const QString &LocalRelease)
{
    if (UpdateThread->isRunning() || UpdateThread->isFinished())
        return;
    m_currentApp = CurrentAppName;
    m_localRel = LocalRelease;
    // Everything the worker needs is settled here, on the user-interface thread, before it starts.
    m_address = QUrl(WebAddresses::ReleaseFile());
    const QString folder = FolderRoots::documents();
    QDir().mkpath(folder);
    m_fileName = IncludeTrailingPathDelimiter(folder) + QLatin1String("Update.txt");
    m_timeout = TransferTimeout;
    UpdateThread->start(QThread::LowPriority);
}

QString TdmUpdateCheck::DownloadAddress(const QString &DLFM)
{
    return WebAddresses::Download(DLFM);
}

bool TdmUpdateCheck::Finished() const
{
    return UpdateThread->isFinished();
}

void TdmUpdateCheck::UpdateThreadRun()
{
    try {
        QByteArray body;
        if (!fetch(body))
            return;
        {
            QSaveFile file(m_fileName);
            if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
                return;
        }
        Outcome outcome;
        try {
            outcome = readReleaseFile();
        } catch (...) {
            QFile::remove(m_fileName);
            throw;
        }
        QFile::remove(m_fileName);
        // The module outlives the worker (its destructor waits for it), so the queued hand-over
        // reaches a live object or is dropped with it.
        QMetaObject::invokeMethod(this, [this, outcome] { deliver(outcome); }, Qt::QueuedConnection);
        CodeSite::Send(QLatin1String("DownLoadFileWindows: ") + m_currentApp + QLatin1String(": ") + outcome.DLFW
                       + QLatin1String(", ") + outcome.DLFM);
    } catch (...) {
        // The check is a courtesy: whatever goes wrong ends it without a result.
    }
}

bool TdmUpdateCheck::fetch(QByteArray &body) const
{
    if (QThread::currentThread()->isInterruptionRequested())
        return false;
    QNetworkAccessManager manager;
    QNetworkRequest request(m_address);
    request.setTransferTimeout(m_timeout);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > MaxReleaseFileSize || total > MaxReleaseFileSize)
            reply->abort();
    });
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished())
        reply->abort();
    const bool ok = reply->error() == QNetworkReply::NoError && reply->bytesAvailable() <= MaxReleaseFileSize;
    if (ok)
        body = reply->readAll();
    delete reply;
    return ok;
}

TdmUpdateCheck::Outcome TdmUpdateCheck::readReleaseFile() const
{
    const TIniFile ini(m_fileName);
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
