/*
 * Maps a keypad module's version text to its slot layout and turns four-digit codes into their two
 * stored bytes and back. VersionNr's result feeds SlotCount, LineStride, CodeLineNr and
 * DumpByteOf, so callers work out the version number first. PackCode and ReadOutCode undo each
 * other for valid codes, with 11 standing for a zero digit.
 */
#include "data/KeypadSlots.h"

namespace {

constexpr int kStoredZero = 11;

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int halfToNumber(int half)
{
    return half == kStoredZero ? 0 : half;
}

} // namespace

int KeypadSlots::VersionNr(const QString &Version)
{
    // Text shorter than two characters, or ending in a non-digit, gives FirstWideVersion - 1 (41),
    // so the layout functions treat it as an older 30-slot module.
    if (Version.size() < 2)
        return FirstWideVersion - 1;
    const QStringView last = QStringView(Version).right(2);
    if (!isDigit(last[0]) || !isDigit(last[1]))
        return FirstWideVersion - 1;
    return last.toInt();
}

int KeypadSlots::SlotCount(int VerNr)
{
    return VerNr < FirstWideVersion ? 30 : 45;
}

int KeypadSlots::LineStride(int VerNr)
{
    return VerNr < FirstWideVersion ? 3 : 2;
}

int KeypadSlots::CodeLineNr(int VerNr, int slot)
{
    return FirstCodeLine + LineStride(VerNr) * (slot - 1);
}

int KeypadSlots::DumpByteOf(int VerNr, int slot)
{
    // Two bytes per module line: the slot's code line says where its bytes are.
    return 2 * CodeLineNr(VerNr, slot);
}

bool KeypadSlots::IsFreeSlot(int a, int b)
{
    return a == 0 || b == 0xDD;
}

QString KeypadSlots::ReadOutCode(int a, int b)
{
    QString text;
    for (const int byte : {a, b}) {
        // The low half comes first; a = 0x3B gives "0" (low half 11) and then "3".
        text += QString::number(halfToNumber(byte & 0x0F));
        text += QString::number(halfToNumber((byte >> 4) & 0x0F));
    }
    return text;
}

bool KeypadSlots::PackCode(const QString &code, quint8 &first, quint8 &second)
{
    if (code.size() != 4 || !IsStrANumber(code))
        return false;
    const auto half = [&code](int i) {
        // IsStrANumber has already checked every character, so digit is 0 to 9 here.
        const int digit = code[i].unicode() - '0';
        return digit == 0 ? kStoredZero : digit;
    };
    first = static_cast<quint8>(half(0) | half(1) << 4);
    second = static_cast<quint8>(half(2) | half(3) << 4);
    return true;
}

bool IsStrANumber(const QString &text)
{
    for (const QChar c : text) {
        if (!isDigit(c))
            return false;
    }
    return true;
}
