#pragma once

#include <array>

#include <QString>

// The member row fields the bus messages are addressed with. The bus layer reads them through a
// provider, so it does not depend on how the member table is kept.
struct TBusMember
{
    int Group = 0;
    int Address = 0;
    QString Version;
    int MemberType = 0;
    // Param[0] is Param1, Param[15] is Param16.
    std::array<bool, 16> Param{};
};

// The fields of the selected action line that programming a line reads.
struct TBusActionLine
{
    bool On_Off = false;
    int Aad = 0;
    int Agr = 0;
    // The function code times 16, as the action tables store it.
    int Function = 0;
    int ActionNr = 0;
};
