#include "data/KeypadReadOut.h"

#include <algorithm>
#include <chrono>

#include "platform/Errors.h"
#include "platform/TClientDataSet.h"

namespace {

const QString kLSB = QStringLiteral("LSB");

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

void KeypadReadOut::SetClock(MonotonicClock now)
{
    m_clock = std::move(now);
}

qint64 KeypadReadOut::Now() const
{
    return m_clock ? m_clock() : steadyMs();
}

void KeypadReadOut::EmptyTable()
{
    if (m_readOut.Active())
        m_readOut.EmptyDataSet();
    else
        m_readOut.CreateDataSet();
}

qint64 KeypadReadOut::lapsesAt(const Group &g)
{
    return std::max(g.lastStream + OwedBoundMs, g.keptUntil);
}

void KeypadReadOut::forgetLapsed(Group &g, qint64 now)
{
    if (g.owed == 0 || now < lapsesAt(g))
        return;
    g.owed = 0;
    // The group carried no stream for OwedBoundMs: far more quiet than a request waits for.
    if (m_state == State::Waiting && &g == &group())
        m_sendBy = now;
}

void KeypadReadOut::end()
{
    if (m_state == State::Collecting) {
        Group &g = group();
        if (g.lastStream < m_requestAt) {
            // No stream came, at most stray telegrams: the module may still answer the request.
            // A whole answer is owed, as if it had been heard when it was asked.
            g.owed = AnswerTelegrams;
            g.unansweredOf = m_memberID;
            if (!g.heard || g.lastHeard < m_requestAt) {
                g.heard = true;
                g.lastHeard = m_requestAt;
            }
            // As long as a silent module's late answer would have been taken as its own, it may
            // still come: no other member of the group is asked before.
            g.keptUntil = m_requestAt + ReadOutLimitMs;
        } else {
            g.owed = AnswerTelegrams - m_readCount;
            g.unansweredOf.clear();
            g.keptUntil = 0;
        }
    }
    m_state = State::Idle;
}

void KeypadReadOut::request(qint64 now)
{
    m_state = State::Collecting;
    m_requestAt = now;
}

bool KeypadReadOut::Start()
{
    // No module to ask: asking module 0.0, or settling what group 0 owes, would be a guess.
    const QString memberID = CurrentMemberID(m_members);
    if (memberID.isEmpty())
        return false;
    const qint64 now = Now();
    // Disarmed and counted from 0 before the table is touched: should emptying it fail, no
    // read-out runs and nothing is collected.
    end();
    m_readCount = 0;
    m_downloadByte = 0;
    m_detectCounter = 0;
    m_silent = false;
    m_memberID = memberID;
    m_group = m_members.FieldByName(QStringLiteral("Group")).AsInteger() & 0x0F;
    EmptyTable();
    m_startedAt = now;
    m_sendBy = now + RequestWaitMs;
    Group &g = group();
    forgetLapsed(g, now);
    if (g.owed > 0 && g.unansweredOf == m_memberID)
        g.owed = 0;
    if (g.owed == 0 && quiet(g, now)) {
        request(now);
        return true;
    }
    m_state = State::Waiting;
    return false;
}

KeypadReadOut::Collected KeypadReadOut::Collect(quint8 LSB, quint8 MSB)
{
    if (MSB >> 4 != ReadOutFunction)
        return Collected::Ignored;
    const int groupOf = MSB & 0x0F;
    const qint64 now = Now();
    Group &g = m_groups[std::size_t(groupOf)];
    // A stream that starts after an owed rest lapsed pays nothing of it.
    forgetLapsed(g, now);
    if (quiet(g, now))
        g.payingBurst = false;
    const bool inStream = g.heard && now - g.lastHeard < StreamGapMs;
    // The telegram before this one came alone: it opened the stream this one goes on with.
    const bool streamOpened = inStream && g.lastAlone;
    g.heard = true;
    g.lastHeard = now;
    g.lastAlone = !inStream;
    if (inStream)
        g.lastStream = now;
    const bool ours = m_state != State::Idle && groupOf == m_group;
    if (!ours || m_state == State::Waiting) {
        g.unansweredOf.clear();
        if (g.owed > 0) {
            g.payingBurst = true;
            if (--g.owed == 0 && ours)
                m_sendBy = now + RequestWaitMs;
        } else if (g.payingBurst && inStream) {
            // The stream that paid the rest goes on, or another one follows it before the group
            // went quiet: it holds another answer too, of another module or of one asked
            // meanwhile, and which of its telegrams were the rest cannot be told. The rest of that
            // answer is owed in turn, so the rest that may not have come yet is still waited for.
            // Lone telegrams in between are no answer: they owe nothing.
            g.owed = AnswerTelegrams - (streamOpened ? 2 : 1);
            g.keptUntil = 0;
        }
        return m_state != State::Idle && !ours ? Collected::Ignored : Collected::Heard;
    }
    // From here on the read-out itself tells one answer from more.
    g.payingBurst = false;
    ++m_readCount;
    if (m_state == State::Settling) {
        // At least two streams: at least the rest of a second answer may still come.
        g.owed = std::max(0, 2 * AnswerTelegrams - m_readCount);
        g.unansweredOf.clear();
        g.keptUntil = 0;
        m_state = State::Idle;
        EmptyTable();
        return Collected::Mixed;
    }
    if (m_readCount % 2 == 1) {
        ++m_downloadByte;
        m_readOut.Append();
        m_readOut.FieldByName(kLSB).SetAsInteger(LSB);
        m_readOut.Post();
    }
    if (m_readCount < AnswerTelegrams)
        return Collected::Counted;
    m_state = State::Settling;
    return Collected::Settling;
}

KeypadReadOut::Expired KeypadReadOut::Expire()
{
    const qint64 now = Now();
    switch (m_state) {
    case State::Idle:
        return Expired::Nothing;
    case State::Waiting: {
        Group &g = group();
        forgetLapsed(g, now);
        if (g.owed == 0) {
            if (!quiet(g, now) && now < m_sendBy)
                return Expired::Nothing;
            request(now);
            return Expired::Send;
        }
        if (now - m_startedAt < ReadOutLimitMs)
            return Expired::Nothing;
        m_state = State::Idle;
        return Expired::Disturbed;
    }
    case State::Collecting: {
        if (m_detectCounter < SilentTicks && now - m_requestAt >= qint64(m_detectCounter + 1) * WatchdogTickMs) {
            if (++m_detectCounter < SilentTicks || m_readCount >= FewestAnswers)
                return Expired::Ticked;
            m_silent = true;
            return Expired::Silent;
        }
        const bool stalled = m_readCount >= FewestAnswers && now - group().lastStream >= QuietGapMs;
        if (!stalled && now - m_requestAt < ReadOutLimitMs)
            return Expired::Nothing;
        end();
        EmptyTable();
        return Expired::Unfinished;
    }
    case State::Settling:
        if (now - group().lastHeard < SettleMs)
            return Expired::Nothing;
        m_state = State::Idle;
        return CurrentMemberID(m_members) == m_memberID ? Expired::Decode : Expired::Discard;
    }
    return Expired::Nothing;
}

std::optional<qint64> KeypadReadOut::NextDeadline() const
{
    const Group &g = group();
    switch (m_state) {
    case State::Idle:
        return std::nullopt;
    case State::Waiting:
        if (g.owed > 0)
            return std::min(lapsesAt(g), m_startedAt + ReadOutLimitMs);
        return std::min(m_sendBy, g.heard ? g.lastHeard + QuietGapMs : m_startedAt);
    case State::Collecting: {
        qint64 due = m_requestAt + ReadOutLimitMs;
        if (m_detectCounter < SilentTicks)
            due = std::min(due, m_requestAt + qint64(m_detectCounter + 1) * WatchdogTickMs);
        if (m_readCount >= FewestAnswers)
            due = std::min(due, g.lastStream + QuietGapMs);
        return due;
    }
    case State::Settling:
        return g.lastHeard + SettleMs;
    }
    return std::nullopt;
}

bool KeypadReadOut::Stop()
{
    const bool running = Running();
    end();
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
