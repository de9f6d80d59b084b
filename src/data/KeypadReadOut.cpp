#include "data/KeypadReadOut.h"

#include "platform/Errors.h"
#include "platform/TClientDataSet.h"

namespace {

const QString kLSB = QStringLiteral("LSB");

} // namespace

KeypadReadOut::KeypadReadOut(TClientDataSet &members, TClientDataSet &readOut)
    : m_members(members)
    , m_readOut(readOut)
{
}

QString KeypadReadOut::CurrentMemberID(const TClientDataSet &members)
{
    if (!members.Active() || members.IsEmpty())
        return QString();
    return members.FieldByName(QStringLiteral("MemberID")).AsString();
}

void KeypadReadOut::EmptyTable()
{
    if (m_readOut.Active())
        m_readOut.EmptyDataSet();
    else
        m_readOut.CreateDataSet();
}

bool KeypadReadOut::Start()
{
    // Disarmed and counted from 0 before the table is touched: should emptying it fail, the
    // watchdog still finds no answers and declares the module silent.
    m_state = State::Idle;
    m_readCount = 0;
    m_downloadByte = 0;
    m_detectCounter = 0;
    m_memberID = CurrentMemberID(m_members);
    EmptyTable();
    m_state = m_busQuiet ? State::Collecting : State::WaitingForQuiet;
    return m_busQuiet;
}

KeypadReadOut::Collected KeypadReadOut::Collect(quint8 LSB, quint8 MSB)
{
    if (MSB >> 4 != ReadOutFunction)
        return Collected::Ignored;
    m_busQuiet = false;
    if (m_state != State::Collecting)
        return Collected::Heard;
    ++m_readCount;
    if (m_readCount % 2 == 0)
        return Collected::Counted;
    ++m_downloadByte;
    m_readOut.Append();
    m_readOut.FieldByName(kLSB).SetAsInteger(LSB);
    m_readOut.Post();
    if (m_downloadByte != DownloadMax + 1)
        return Collected::Counted;
    m_state = State::Idle;
    return CurrentMemberID(m_members) == m_memberID ? Collected::Complete : Collected::Discarded;
}

KeypadReadOut::AfterQuiet KeypadReadOut::Quiet()
{
    m_busQuiet = true;
    if (m_state == State::WaitingForQuiet) {
        m_state = State::Collecting;
        return AfterQuiet::Send;
    }
    if (m_state != State::Collecting || m_readCount < FewestAnswers)
        return AfterQuiet::Nothing;
    m_state = State::Idle;
    EmptyTable();
    return AfterQuiet::Stalled;
}

KeypadReadOut::Verdict KeypadReadOut::Tick()
{
    ++m_detectCounter;
    if (m_detectCounter < SilentTicks)
        return Verdict::Waiting;
    return m_readCount < FewestAnswers ? Verdict::Silent : Verdict::Answering;
}

bool KeypadReadOut::Stop()
{
    const bool running = Running();
    m_state = State::Idle;
    return running;
}

std::vector<quint8> KeypadReadOut::Dump()
{
    m_readOut.SetFiltered(false);
    std::vector<quint8> dump;
    dump.reserve(KeypadSlots::DumpSize);
    for (m_readOut.First(); !m_readOut.Eof() && dump.size() < KeypadSlots::DumpSize; m_readOut.Next())
        dump.push_back(static_cast<quint8>(m_readOut.FieldByName(kLSB).AsInteger()));
    if (dump.size() != KeypadSlots::DumpSize)
        throw GeneralError(QStringLiteral("Read-out incomplete: %1 bytes").arg(dump.size()));
    return dump;
}
