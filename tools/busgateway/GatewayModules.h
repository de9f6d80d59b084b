#pragma once

#include <array>
#include <vector>

#include <QString>
#include <QtGlobal>

// A module the simulated gateway plays, with the memory its read-out sends.
struct GatewayModule
{
    static constexpr int MemorySize = 245;

    int group = 0;
    int address = 0;
    std::array<quint8, MemorySize> memory{};
};

// Modules come from a small text file:
//
//     # comment
//     module 2 40          a module in group 2 at address 40, memory all zero
//     at 46 21 B3 BB BB    memory bytes from byte 46 on (offset decimal, bytes hexadecimal)
//
// or from arguments "G.A" and "G.A@OFFSET=HEXBYTES" (2.40@46=21B3BBBB). Both return false and set
// error on a malformed line.
bool parseModuleFile(const QString &text, std::vector<GatewayModule> &modules, QString &error);
bool parseModuleArgument(const QString &argument, GatewayModule &module, QString &error);
