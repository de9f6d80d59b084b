#include "bus/DVC_BusConnection.h"

#include <cerrno>
#include <exception>
#include <typeinfo>

#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>

#include "bus/TBusLink.h"
#include "platform/CodeSiteObject.h"
#include "data/DVC_CStuff.h"
#include "platform/Errors.h"

TdmBusConnection *dmBusConnection = nullptr;

namespace {

constexpr int kWatchdogMs = 200;
constexpr int kReaderWaitMs = 2;

QString exceptionText(const std::exception &e)
{
    const QString message = [&e] {
        if (const auto *dv = dynamic_cast<const DvError *>(&e))
            return dv->message();
        return QString::fromLocal8Bit(e.what());
    }();
    return QStringLiteral("Exception class name = ") + QString::fromLatin1(typeid(e).name())
        + QStringLiteral(" Exception message = ") + message;
}

void traceException(const std::exception &e)
{
    CodeSite::Send(exceptionText(e));
}

void traceUnknown()
{
    CodeSite::Send(QStringLiteral("Exception class name = unknown Exception message = "));
}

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
    finishReaders(true);
    delete TCPTimer;
    TCPTimer = nullptr;
}

void TdmBusConnection::SetConnection(const QString &IP, int Poort)
{
    ResetConnection();
    try {
        m_connector.Start(IP, static_cast<quint16>(Poort & 0xFFFF), ++m_generation);
    } catch (const std::exception &e) {
        traceException(e);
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
        traceException(e);
    } catch (...) {
        traceUnknown();
    }
}

void TdmBusConnection::closeLinkAndReader()
{
    if (m_reader)
        m_reader->stop.store(true);
    if (m_link) {
        m_link->MarkDown();
        m_link.reset();
        TCPClientDisconnected();
    }
    if (m_reader)
        m_retired.push_back(std::move(m_reader));
    finishReaders(m_handOver.depth() == 0);
}

void TdmBusConnection::finishReaders(bool wait)
{
    // Inside a hand-over the reader that made it waits for us further up the stack: it ends as
    // soon as that hand-over returns, and a later call joins it.
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        ReaderRun &run = **it;
        if (wait)
            m_handOver.waitUntil([&run] { return run.ended.load(); });
        if (run.ended.load()) {
            run.thread.join();
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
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
        traceException(e);
        ResetConnection();
    } catch (...) {
        traceUnknown();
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
    finishReaders(m_handOver.depth() == 0);
    m_reader = std::make_unique<ReaderRun>();
    m_reader->link = m_link;
    ReaderRun *run = m_reader.get();
    m_reader->thread = std::thread([this, run] { readerMain(run); });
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
        traceUnknown();
    }
}

bool TdmBusConnection::Connected() const
{
    return m_link && m_link->IsAlive();
}

void TdmBusConnection::readerMain(ReaderRun *run)
{
    pthread_setname_np(pthread_self(), "Bus Verbinding");
    // Nice value 1: a touch below the user-interface thread, which it waits for anyway.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 1);
    try {
        while (!run->stop.load() && TcpThreadRun(*run)) {
        }
    } catch (const std::exception &e) {
        traceException(e);
        run->link->MarkDown();
    } catch (...) {
        traceUnknown();
        run->link->MarkDown();
    }
    if (!run->stop.load()) {
        // The link ended under the reader: have the user-interface thread reset it now rather than
        // at the watchdog's next tick. A link replaced meanwhile is left alone.
        m_handOver.post([this, link = run->link] {
            if (m_link == link)
                ResetConnection();
        });
    }
    run->ended.store(true);
    m_handOver.notify();
}

bool TdmBusConnection::TcpThreadRun(ReaderRun &run)
{
    bool alive = true;
    if (run.input.size() - run.head >= 2) {
        const quint8 lsb = run.input[run.head];
        const quint8 msb = run.input[run.head + 1];
        run.head += 2;
        if (run.head == run.input.size()) {
            run.input.clear();
            run.head = 0;
        }
        m_handOver.call([this, lsb, msb] { LocalTranslateData(lsb, msb); });
    } else if (run.peerClosed || !run.link->IsAlive()) {
        // What is left is at most the first byte of a telegram that will never be completed.
        run.link->MarkDown();
        alive = false;
    } else {
        pollfd fd{run.link->fd(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, kReaderWaitMs);
        if (ready > 0) {
            quint8 buffer[4096];
            const ssize_t n = ::recv(run.link->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                if (run.head > 0 && run.head == run.input.size()) {
                    run.input.clear();
                    run.head = 0;
                }
                run.input.insert(run.input.end(), buffer, buffer + n);
            } else if (n == 0) {
                run.peerClosed = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                run.link->MarkDown();
                alive = false;
            }
        } else if (ready < 0 && errno != EINTR) {
            run.link->MarkDown();
            alive = false;
        }
    }
    if (PendingRequestOn.exchange(false)) {
        const int function = PendingRequest.load();
        // The request reads the member row, which belongs to the user-interface thread.
        m_handOver.call([this, function] { SendDS(function, false); });
    }
    return alive;
}

void TdmBusConnection::LocalTranslateData(quint8 lsb, quint8 msb)
{
    if (TranslateData)
        TranslateData(lsb, msb);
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
        if (dmCStuff)
            dmCStuff->AddLogList(QStringLiteral("Fout bij SendData: ") + error);
        return false;
    }
    return true;
}

TBusMember TdmBusConnection::member() const
{
    if (!CurrentMember)
        throw TableError(QStringLiteral("cdsMembers: the member table is not open"));
    return CurrentMember();
}

TBusActionLine TdmBusConnection::actionLine() const
{
    if (!CurrentActionLine)
        throw TableError(QStringLiteral("SelDataSet: no action table is selected"));
    return CurrentActionLine();
}

void TdmBusConnection::eraseMonitor(bool EraseBM)
{
    if (EraseBM && EraseBusMonitor)
        EraseBusMonitor();
}

bool TdmBusConnection::select(const TBusMember &m)
{
    return SendData(m.Address, 0xF0 + m.Group, false);
}

void TdmBusConnection::showMessage(const QString &text)
{
    if (ShowMessage)
        ShowMessage(text);
}

void TdmBusConnection::SendProgramToModule()
{
    select(member());
}

void TdmBusConnection::ProgramALine(bool GONext)
{
    select(member());
    const TBusActionLine line = actionLine();
    if (line.On_Off)
        SendData(line.Aad, line.Agr + line.Function, false);
    else
        SendData(0, 0, false);
    SendData(line.ActionNr, 0, false);
    if (GONext) {
        if (!NextActionLine)
            throw TableError(QStringLiteral("SelDataSet: no action table is selected"));
        NextActionLine();
    }
}

void TdmBusConnection::SendDataSetDetail(int Lsb, int Msb)
{
    select(member());
    SendData(Lsb, Msb, false);
    SendData(actionLine().ActionNr, 0, false);
}

bool TdmBusConnection::SendDataSetDetailACT(int Lsb, int Msb, int act)
{
    return SendDataSetDetailActBank(Lsb, Msb, act, 0);
}

bool TdmBusConnection::SendDataSetDetailActBank(int Lsb, int Msb, int act, int bank)
{
    // A link that failed drops every later telegram anyway; stopping here only says so sooner.
    return select(member()) && SendData(Lsb, Msb, false) && SendData(act, bank, false);
}

void TdmBusConnection::SendParameters()
{
    eraseMonitor(true);
    const TBusMember m = member();
    select(m);
    int low = 0;
    int high = 0;
    for (int i = 0; i < 8; ++i) {
        low |= m.Param[i] ? 1 << i : 0;
        high |= m.Param[i + 8] ? 1 << i : 0;
    }
    SendData(low, high, false);
    if (m.Version.startsWith(QLatin1String("QWT_3")) || m.Version.endsWith(QLatin1String("192")))
        SendData(0x7E, 0, false);
    else
        SendData(0, 0, false);
}

void TdmBusConnection::SendInitialize(bool EraseBM)
{
    eraseMonitor(EraseBM);
    SendData(0, 0xF0, false);
    const TBusMember m = member();
    SendData(m.Address, 0xB0 + m.Group, false);
    SendData(1, 0, false);
}

void TdmBusConnection::SendDS(int DSFunct, bool EraseBM)
{
    eraseMonitor(EraseBM);
    SendData(DSFunct, 0xE0, false);
    const TBusMember m = member();
    SendData(m.Address, 0xD0 + m.Group, false);
}

void TdmBusConnection::SendMiscSelect(int MSFunct, bool EraseBM)
{
    eraseMonitor(EraseBM);
    SendData(MSFunct, 0x40, false);
    const TBusMember m = member();
    SendData(m.Address, 0xD0 + m.Group, false);
}

void TdmBusConnection::SendVersion(bool EraseBM)
{
    if (ClearLedVersionEvent)
        ClearLedVersionEvent();
    eraseMonitor(EraseBM);
    const int type = member().MemberType;
    if (type == 26 || type == 4 || type == 19) {
        showMessage(QStringLiteral("Van deze members kan je geen versie opvragen.\rHet zijn virtuele members"));
        return;
    }
    SendDS(0x0F, false);
}

void TdmBusConnection::SendReboot(bool EraseBM)
{
    eraseMonitor(EraseBM);
    SendDS(0x10, false);
    const TBusMember m = member();
    showMessage(QStringLiteral("Wacht ") + QString::number(m.Group * 10)
                + QStringLiteral(" seconden tot de module terug opstart met 'System ") + QString::number(m.Group)
                + QLatin1Char('.') + QString::number(m.Address) + QLatin1Char('.'));
}

void TdmBusConnection::sendSingle(int function, bool EraseBM)
{
    eraseMonitor(EraseBM);
    const TBusMember m = member();
    SendData(m.Address, function * 16 + m.Group, false);
}

void TdmBusConnection::SendReset(bool EraseBM)
{
    sendSingle(1, EraseBM);
}

void TdmBusConnection::SendToggle(bool EraseBM)
{
    sendSingle(2, EraseBM);
}

void TdmBusConnection::SendSet(bool EraseBM)
{
    sendSingle(3, EraseBM);
}

void TdmBusConnection::SendStatus(bool EraseBM)
{
    sendSingle(5, EraseBM);
}

void TdmBusConnection::SendTimer(bool EraseBM)
{
    sendSingle(6, EraseBM);
}

void TdmBusConnection::SendDimmer(bool EraseBM)
{
    sendSingle(8, EraseBM);
}

void TdmBusConnection::Prog8CharText(const QString &str, int Position, int bank)
{
    const QString text = str.leftJustified(8, QLatin1Char(' '), true);
    const auto code = [](QChar c) { return c.unicode() == 0 ? int(' ') : c.unicode() & 0xFF; };
    const TBusMember m = member();
    for (int i = 0; i < 4; ++i) {
        select(m);
        SendData(code(text[2 * i]), code(text[2 * i + 1]), false);
        SendData(Position, bank, false);
        ++Position;
    }
}

void TdmBusConnection::ProgCode4Digits(const QString &str, int Position)
{
    // A missing character counts like any other character that is no digit.
    const auto digit = [&str](int i) {
        if (i >= str.size())
            return 13;
        const QChar c = str[i];
        if (c == QLatin1Char('0'))
            return 11;
        if (c >= QLatin1Char('1') && c <= QLatin1Char('9'))
            return c.unicode() - '0';
        return 13;
    };
    select(member());
    SendData(digit(0) + 16 * digit(1), digit(2) + 16 * digit(3), false);
    SendData(Position, 0, false);
}
