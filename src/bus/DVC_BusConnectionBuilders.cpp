/*
 * Builds each bus message from SendData telegrams. Programming messages open with select, which
 * addresses the member row CurrentMember yields; single and data-select messages carry the address
 * in a telegram of their own. Without a provider, member and actionLine throw TableError, possibly
 * after part of the message went out. Only SendDataSetDetailActBank, and SendDataSetDetailACT
 * through it, act on SendData's result.
 */
#include "bus/DVC_BusConnection.h"

#include "platform/Errors.h"

TBusMember TdmBusConnection::member() const
{
    if (!CurrentMember)
        throw TableError(QStringLiteral("cdsMembers: the member table is not open"));
    return CurrentMember();
}

TBusActionLine TdmBusConnection::actionLine() const
{
    if (!CurrentActionLine)
        throw TableError(QStringLiteral("SelDataSet: no action table is selected"));
    return CurrentActionLine();
}

bool TdmBusConnection::select(const TBusMember &m)
{
    // By the telegram layout 0xF0 is function 15 with the group in the low four bits: group 3 and
    // address 12 go out as 12 and 0xF3.
    return SendData(m.Address, 0xF0 + m.Group, false);
}

void TdmBusConnection::showMessage(const QString &text)
{
    if (ShowMessage)
        ShowMessage(text);
}

void TdmBusConnection::SendProgramToModule()
{
    select(member());
}

void TdmBusConnection::ProgramALine(bool GONext)
{
    select(member());
    // The action line is read after the select went out, so a missing provider throws with that
    // telegram already sent.
    const TBusActionLine line = actionLine();
    // Agr plus Function, which is already times 16: Agr 2 with function 3 (stored as 48) makes 50,
    // 0x32. A line that is off sends two zeros instead.
    if (line.On_Off)
        SendData(line.Aad, line.Agr + line.Function, false);
    else
        SendData(0, 0, false);
    SendData(line.ActionNr, 0, false);
    if (GONext) {
        if (!NextActionLine)
            throw TableError(QStringLiteral("SelDataSet: no action table is selected"));
        NextActionLine();
    }
}

void TdmBusConnection::SendDataSetDetail(int Lsb, int Msb)
{
    select(member());
    SendData(Lsb, Msb, false);
    SendData(actionLine().ActionNr, 0, false);
}

bool TdmBusConnection::SendDataSetDetailACT(int Lsb, int Msb, int act)
{
    return SendDataSetDetailActBank(Lsb, Msb, act, 0);
}

bool TdmBusConnection::SendDataSetDetailActBank(int Lsb, int Msb, int act, int bank)
{
    // A link that failed drops every later telegram anyway; stopping here only says so sooner.
    return select(member()) && SendData(Lsb, Msb, false) && SendData(act, bank, false);
}

void TdmBusConnection::SendParameters()
{
    eraseMonitor(true);
    const TBusMember m = member();
    select(m);
    int low = 0;
    int high = 0;
    // Param[i] becomes bit i of the low byte and Param[i + 8] bit i of the high byte: Param1 and
    // Param10 set give 0x01 and 0x02.
    for (int i = 0; i < 8; ++i) {
        low |= m.Param[i] ? 1 << i : 0;
        high |= m.Param[i + 8] ? 1 << i : 0;
    }
    SendData(low, high, false);
    if (m.Version.startsWith(QLatin1String("QWT_3")) || m.Version.endsWith(QLatin1String("192")))
        SendData(0x7E, 0, false);
    else
        SendData(0, 0, false);
}

void TdmBusConnection::SendInitialize(bool EraseBM)
{
    eraseMonitor(EraseBM);
    SendData(0, 0xF0, false);
    const TBusMember m = member();
    SendData(m.Address, 0xB0 + m.Group, false);
    SendData(1, 0, false);
}

void TdmBusConnection::SendDS(int DSFunct, bool EraseBM)
{
    eraseMonitor(EraseBM);
    SendData(DSFunct, 0xE0, false);
    const TBusMember m = member();
    SendData(m.Address, 0xD0 + m.Group, false);
}

void TdmBusConnection::SendMiscSelect(int MSFunct, bool EraseBM)
{
    eraseMonitor(EraseBM);
    SendData(MSFunct, 0x40, false);
    const TBusMember m = member();
    SendData(m.Address, 0xD0 + m.Group, false);
}

void TdmBusConnection::SendVersion(bool EraseBM)
{
    if (ClearLedVersionEvent)
        ClearLedVersionEvent();
    eraseMonitor(EraseBM);
    const int type = member().MemberType;
    if (type == 26 || type == 4 || type == 19) {
        showMessage(QStringLiteral("Van deze members kan je geen versie opvragen.\rHet zijn virtuele members"));
        return;
    }
    SendDS(0x0F, false);
}

void TdmBusConnection::SendReboot(bool EraseBM)
{
    eraseMonitor(EraseBM);
    SendDS(0x10, false);
    const TBusMember m = member();
    // The wait is ten seconds per group number: group 2 with address 5 gives 20 seconds and System
    // 2.5.
    showMessage(QStringLiteral("Wacht ") + QString::number(m.Group * 10)
                + QStringLiteral(" seconden tot de module terug opstart met 'System ") + QString::number(m.Group)
                + QLatin1Char('.') + QString::number(m.Address) + QLatin1Char('.'));
}

void TdmBusConnection::sendSingle(int function, bool EraseBM)
{
    eraseMonitor(EraseBM);
    const TBusMember m = member();
    // The function goes in the high four bits with the group below: SendToggle (2) for group 3
    // sends 0x23 after the address.
    SendData(m.Address, function * 16 + m.Group, false);
}

void TdmBusConnection::SendReset(bool EraseBM)
{
    sendSingle(1, EraseBM);
}

void TdmBusConnection::SendToggle(bool EraseBM)
{
    sendSingle(2, EraseBM);
}

void TdmBusConnection::SendSet(bool EraseBM)
{
    sendSingle(3, EraseBM);
}

void TdmBusConnection::SendStatus(bool EraseBM)
{
    sendSingle(5, EraseBM);
}

void TdmBusConnection::SendTimer(bool EraseBM)
{
    sendSingle(6, EraseBM);
}

void TdmBusConnection::SendDimmer(bool EraseBM)
{
    sendSingle(8, EraseBM);
}

void TdmBusConnection::Prog8CharText(const QString &str, int Position, int bank)
{
    // Pads to eight characters with spaces and cuts longer text: "AB" becomes "AB" followed by six
    // spaces.
    const QString text = str.leftJustified(8, QLatin1Char(' '), true);
    // A NUL character goes out as a space; any other character keeps only the low eight bits of
    // its UTF-16 code.
    const auto code = [](QChar c) { return c.unicode() == 0 ? int(' ') : c.unicode() & 0xFF; };
    const TBusMember m = member();
    // Two characters per pair of telegrams, each pair with its own select and position, so
    // Position 10 writes positions 10 to 13.
    for (int i = 0; i < 4; ++i) {
        select(m);
        SendData(code(text[2 * i]), code(text[2 * i + 1]), false);
        SendData(Position, bank, false);
        ++Position;
    }
}

void TdmBusConnection::ProgCode4Digits(const QString &str, int Position)
{
    // A missing character counts like any other character that is no digit.
    const auto digit = [&str](int i) {
        if (i >= str.size())
            return 13;
        const QChar c = str[i];
        if (c == QLatin1Char('0'))
            return 11;
        if (c >= QLatin1Char('1') && c <= QLatin1Char('9'))
            return c.unicode() - '0';
        return 13;
    };
    select(member());
    // Two digit codes per byte, the first in the low four bits: "1205" sends 1 + 16 * 2 = 33 and
    // 11 + 16 * 5 = 91.
    SendData(digit(0) + 16 * digit(1), digit(2) + 16 * digit(3), false);
    SendData(Position, 0, false);
}
