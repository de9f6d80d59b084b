#pragma once

#include <QHash>
#include <QString>

#include "platform/TClientDataSet.h"

// Names the sender of a telegram: the first member, in storage order, with the telegram's group
// and address. The answers come from a hash that is rebuilt only when the member rows changed,
// so a look-up costs the same for ten members or ten thousand.
class SenderLookup
{
public:
    struct Sender
    {
        QString Name;
        QString MemberID;
    };

    // members: the member table; it may be closed and reopened between look-ups.
    explicit SenderLookup(TClientDataSet &members);
    SenderLookup(const SenderLookup &) = delete;
    SenderLookup &operator=(const SenderLookup &) = delete;

    // nullptr when no member has this group and address, or the member table is closed.
    const Sender *Find(int group, int address);

private:
    static quint32 key(int group, int address) { return (quint32(group) << 16) ^ quint32(address); }
    void rebuild();

    TClientDataSet &m_members;
    quint64 m_version = 0;
    QHash<quint32, Sender> m_senders;
};
