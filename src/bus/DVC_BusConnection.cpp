#include "bus/DVC_BusConnection.h"

#include <exception>

#include <unistd.h>

#include <QTimer>

#include "bus/BusTrace.h"
#include "bus/TBusLink.h"
#include "platform/CodeSiteObject.h"
#include "platform/LogSink.h"

TdmBusConnection *dmBusConnection = nullptr;

namespace {

constexpr int kWatchdogMs = 200;

} // namespace

TdmBusConnection::TdmBusConnection(QObject *parent)
    : QObject(parent)
    , m_handOver(this)
    , m_connector([this](quint64 generation, int fd, const QString &error) {
        // The module outlives this call: its destructor shuts the connector down first.
        m_handOver.post([this, generation, fd, error] { connectResult(generation, fd, error); });
    })
{
}

TdmBusConnection::~TdmBusConnection()
{
    DataModuleDestroy();
}

void TdmBusConnection::DataModuleDestroy()
{
    TranslateData = nullptr;
    ConnectEvent = nullptr;
    DisconnectEvent = nullptr;
    ClearLedVersionEvent = nullptr;
    EraseBusMonitor = nullptr;
    m_connector.Shutdown();
    if (TCPTimer)
        TCPTimer->stop();
    closeLinkAndReader();
    // A reader left over waits to be joined; letting it go waits for it, wherever we stand.
    m_retired.clear();
    delete TCPTimer;
    TCPTimer = nullptr;
}

void TdmBusConnection::SetConnection(const QString &IP, int Poort)
{
    ResetConnection();
    try {
        m_connector.Start(IP, static_cast<quint16>(Poort & 0xFFFF), ++m_generation);
    } catch (const std::exception &e) {
        traceBusException(e);
        ResetConnection();
    }
}

void TdmBusConnection::ResetConnection()
{
    try {
        // An attempt still in flight belongs to the link being reset; its late result must not
        // replace or close anything that comes after.
        ++m_generation;
        m_connector.Abandon();
        if (TCPTimer)
            TCPTimer->stop();
        closeLinkAndReader();
    } catch (const std::exception &e) {
        traceBusException(e);
    } catch (...) {
        traceBusUnknownException();
    }
}

void TdmBusConnection::closeLinkAndReader()
{
    if (m_reader)
        m_reader->stop();
    if (m_link) {
        m_link->MarkDown();
        m_link.reset();
        TCPClientDisconnected();
    }
    if (m_reader)
        m_retired.push_back(std::move(m_reader));
    finishReaders();
}

void TdmBusConnection::finishReaders()
{
    std::erase_if(m_retired, [](const std::unique_ptr<BusReader> &reader) { return reader->join(); });
}

void TdmBusConnection::connectResult(quint64 generation, int fd, const QString &error)
{
    try {
        if (generation != m_generation || m_link) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0) {
            CodeSite::Send(QStringLiteral("Connect failed: ") + error);
            ResetConnection();
            return;
        }
        m_link = std::make_shared<TBusLink>(fd);
        TCPClientConnected();
    } catch (const std::exception &e) {
        traceBusException(e);
        ResetConnection();
    } catch (...) {
        traceBusUnknownException();
        ResetConnection();
    }
}

void TdmBusConnection::TCPClientConnected()
{
    if (!TCPTimer) {
        TCPTimer = new QTimer(this);
        TCPTimer->setObjectName(QStringLiteral("TCPTimer"));
        TCPTimer->setInterval(kWatchdogMs);
        connect(TCPTimer, &QTimer::timeout, this, [this] { TCPTimerTimer(); });
    }
    TCPTimer->start();
    if (ConnectEvent)
        ConnectEvent();
    // The connected handler may have reset the link already.
    if (!m_link)
        return;
    finishReaders();
    BusReader::Handlers handlers;
    handlers.telegram = [this](quint8 lsb, quint8 msb) { LocalTranslateData(lsb, msb); };
    handlers.afterPass = [this] { sendPendingRequest(); };
    // A link replaced meanwhile is left alone.
    handlers.linkEnded = [this, link = m_link] {
        if (m_link == link)
            ResetConnection();
    };
    m_reader = std::make_unique<BusReader>(m_link, m_handOver, std::move(handlers));
    m_reader->start();
}

void TdmBusConnection::TCPClientDisconnected()
{
    if (TCPTimer)
        TCPTimer->stop();
    if (DisconnectEvent)
        DisconnectEvent();
}

void TdmBusConnection::TCPTimerTimer()
{
    try {
        if (!Connected())
            ResetConnection();
    } catch (...) {
        traceBusUnknownException();
    }
}

bool TdmBusConnection::Connected() const
{
    return m_link && m_link->IsAlive();
}

void TdmBusConnection::LocalTranslateData(quint8 lsb, quint8 msb)
{
    if (TranslateData)
        TranslateData(lsb, msb);
}

void TdmBusConnection::SetPendingRequest(int function)
{
    // The function first: a reader that sees the request on reads this function with it.
    PendingRequest.store(function);
    PendingRequestOn.store(true);
    // A reader asleep on an idle link would otherwise send it only after the next telegram.
    if (m_reader)
        m_reader->wake();
}

void TdmBusConnection::sendPendingRequest()
{
    if (PendingRequestOn.exchange(false)) {
        const int function = PendingRequest.load();
        // The request reads the member row, which belongs to the user-interface thread.
        m_handOver.call([this, function] { SendDS(function, false); });
    }
}

bool TdmBusConnection::SendData(int SLsb, int SMsb, bool EraseBM)
{
    eraseMonitor(EraseBM);
    if (!Connected())
        return false;
    const QString error =
        m_link->Write(static_cast<quint8>(SLsb & 0xFF), static_cast<quint8>(SMsb & 0xFF), m_sendTimeout);
    if (!error.isEmpty()) {
        // The link is broken, or the gateway takes nothing and part of the telegram may be out:
        // later telegrams are dropped, so none follows a half one, and the link is reset.
        m_link->MarkDown();
        LogSink::Write(QStringLiteral("Fout bij SendData: ") + error);
        return false;
    }
    return true;
}

void TdmBusConnection::eraseMonitor(bool EraseBM)
{
    if (EraseBM && EraseBusMonitor)
        EraseBusMonitor();
}
