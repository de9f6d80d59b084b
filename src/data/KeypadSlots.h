#pragma once

#include <QString>
#include <QtGlobal>

// The code slots of a keypad module: how many it has and where they lie, in its memory dump and in
// the keypad table, and how a four-digit code is stored in two bytes.
//
// A module keeps a code as four 4-bit values: the low and high half of the first byte, then the
// low and high half of the second. Digits 1 to 9 are stored as themselves and 0 as 11, because a
// stored 0 marks an empty position in the module.
class KeypadSlots
{
public:
    KeypadSlots() = delete;

    // Bytes of a module's memory dump.
    static constexpr int DumpSize = 245;
    // Dump byte of slot 1's first code byte; module lines are two bytes, so this is line 23.
    static constexpr int FirstDumpByte = 46;
    // ActionNr of slot 1's code line; its name line follows at ActionNr + 1.
    static constexpr int FirstCodeLine = 23;
    // Version numbers from here on have 45 slots, the older ones 30.
    static constexpr int FirstWideVersion = 42;

    // The last two characters of a member's Version as a number; 41 when they are no number.
    static int VersionNr(const QString &Version);
    static int SlotCount(int VerNr);
    // Keypad-table lines per slot: the code line, the name line and, for 30 slots, one unused.
    static int LineStride(int VerNr);
    // ActionNr of the code line of slot (counted from 1).
    static int CodeLineNr(int VerNr, int slot);
    // Dump byte of the first code byte of slot (counted from 1).
    static int DumpByteOf(int VerNr, int slot);

    // A slot whose first byte is 0 or whose second is 0xDD holds no code.
    static bool IsFreeSlot(int a, int b);
    // The code text of the two code bytes: low and high half of a, then of b, each in decimal
    // (so a half above 9 other than 11 gives two characters).
    static QString ReadOutCode(int a, int b);
    // Packs a code of exactly four digits into its two bytes; false for anything else.
    static bool PackCode(const QString &code, quint8 &first, quint8 &second);
};

// True when every character is a digit 0 to 9; true for the empty text.
bool IsStrANumber(const QString &text);
