/*
 * Find answers from a hash keyed on group and address. It first checks that the member table is
 * open, then rebuilds the hash whenever the table's RowsVersion differs from the one last built.
 * The returned pointer points into the hash, which the next rebuild clears.
 */
#include "app/SenderLookup.h"

SenderLookup::SenderLookup(TClientDataSet &members)
    : m_members(members)
{
}

const SenderLookup::Sender *SenderLookup::Find(int group, int address)
{
    if (!m_members.Active())
        return nullptr;
    if (m_members.RowsVersion() != m_version)
        rebuild();
    const auto it = m_senders.constFind(key(group, address));
    return it == m_senders.constEnd() ? nullptr : &it.value();
}

void SenderLookup::rebuild()
{
    m_senders.clear();
    // Reset first, so a half-built hash never carries the table's current version.
    m_version = 0;

    // A clone without index, filter or range walks every row in storage order; the first row of
    // a group and address wins.
    TClientDataSet rows;
    rows.CloneCursor(m_members, true);
    const TField &group = rows.FieldByName(QStringLiteral("Group"));
    const TField &address = rows.FieldByName(QStringLiteral("Address"));
    const TField &name = rows.FieldByName(QStringLiteral("Name"));
    const TField &memberId = rows.FieldByName(QStringLiteral("MemberID"));
    for (rows.First(); !rows.Eof(); rows.Next()) {
        // The group is shifted 16 bits and combined by XOR with the address; group 2, address 5
        // gives 0x20005.
        const quint32 k = key(group.AsInteger(), address.AsInteger());
        if (!m_senders.contains(k))
            m_senders.insert(k, Sender{name.AsString(), memberId.AsString()});
    }
    m_version = m_members.RowsVersion();
}
