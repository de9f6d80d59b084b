// The virtual scene-dimmer members of a bus group, made by the project itself.

#include "data/DataMod.h"

#include "data/DVC_CStuff.h"

void TDataModuleDVS::CreateQef2WAddMembers(int Grp)
{
    static constexpr int addresses[] = {219, 220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 254};

    // A private cursor, so the search never moves the member table or its details.
    TClientDataSet existing(QStringLiteral("cdsQef2WMembers"));
    existing.CloneCursor(cdsMembers, true);
    const auto taken = [&existing, Grp](int address) {
        for (existing.First(); !existing.Eof(); existing.Next()) {
            if (existing.FieldByName(QStringLiteral("Address")).AsInteger() == address
                && existing.FieldByName(QStringLiteral("Group")).AsInteger() == Grp)
                return true;
        }
        return false;
    };

    for (int address : addresses) {
        if (taken(address))
            continue;
        cdsMembers.Append();
        try {
            cdsMembers.FieldByName(QStringLiteral("MemberID"))
                .SetAsString(QString::number(Grp * 1000) + QString::number(address) + QLatin1String("QJox"));
            cdsMembers.FieldByName(QStringLiteral("Address")).SetAsInteger(address);
            cdsMembers.FieldByName(QStringLiteral("Group")).SetAsInteger(Grp);
            cdsMembers.FieldByName(QStringLiteral("Version")).SetAsString(QStringLiteral("QJox"));
            cdsMembers.FieldByName(QStringLiteral("Name")).SetAsString(TdmCStuff::GetQef2WName(address));
            cdsMembers.Post();
        } catch (...) {
            // A refused row must not stay half-filled in insert, where the next move would post it.
            cdsMembers.Cancel();
            throw;
        }
    }
}
