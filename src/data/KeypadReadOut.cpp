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
    m_silent = false;
    m_memberID = CurrentMemberID(m_members);
    m_group = m_memberID.isEmpty() ? 0 : m_members.FieldByName(QStringLiteral("Group")).AsInteger() & 0x0F;
    EmptyTable();
    const bool quiet = (m_heardGroups & groupBit(m_group)) == 0;
    m_state = quiet ? State::Collecting : State::WaitingForQuiet;
    return quiet;
}

KeypadReadOut::Collected KeypadReadOut::Collect(quint8 LSB, quint8 MSB)
{
    if (MSB >> 4 != ReadOutFunction)
        return Collected::Ignored;
    const int group = MSB & 0x0F;
    if (m_state != State::Idle && group != m_group)
        return Collected::Ignored;
    m_heardGroups |= groupBit(group);
    if (m_state != State::Collecting && m_state != State::Settling)
        return Collected::Heard;
    ++m_readCount;
    if (m_state == State::Settling) {
        // Only the answer's last filler may follow its last byte.
        if (m_readCount <= AnswerTelegrams)
            return Collected::Settling;
        m_state = State::Idle;
        EmptyTable();
        return Collected::Mixed;
    }
    if (m_readCount % 2 == 0)
        return Collected::Counted;
    ++m_downloadByte;
    m_readOut.Append();
    m_readOut.FieldByName(kLSB).SetAsInteger(LSB);
    m_readOut.Post();
    if (m_downloadByte != DownloadMax + 1)
        return Collected::Counted;
    m_state = State::Settling;
    return Collected::Settling;
}

KeypadReadOut::AfterQuiet KeypadReadOut::Quiet()
{
    m_heardGroups = 0;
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

bool KeypadReadOut::WaitOver()
{
    if (m_state != State::WaitingForQuiet)
        return false;
    m_state = State::Collecting;
    return true;
}

KeypadReadOut::AfterSettle KeypadReadOut::Settled()
{
    if (m_state != State::Settling)
        return AfterSettle::Nothing;
    m_state = State::Idle;
    return CurrentMemberID(m_members) == m_memberID ? AfterSettle::Decode : AfterSettle::Discard;
}

bool KeypadReadOut::TimeUp()
{
    if (m_state != State::Collecting || m_silent)
        return false;
    m_state = State::Idle;
    EmptyTable();
    return true;
}

KeypadReadOut::Verdict KeypadReadOut::Tick()
{
    ++m_detectCounter;
    if (m_detectCounter < SilentTicks)
        return Verdict::Waiting;
    if (m_readCount >= FewestAnswers)
        return Verdict::Answering;
    m_silent = true;
    return Verdict::Silent;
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
