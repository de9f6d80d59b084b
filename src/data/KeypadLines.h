#pragma once

#include <vector>

#include <QString>
#include <QStringList>
#include <QtGlobal>

class TClientDataSet;

// The code and name lines of the current member's slots in the keypad table. Every line is found
// by its ActionNr, never by its position, so a project whose lines have gaps or another numbering
// never has one line written for another; a slot whose code line or name line is missing is
// skipped: nothing is written for it and its code counts for no check. Its name still shows when
// its name line exists, so a name the user gave stays visible; without one it is empty.
//
// The table is a detail of the member table: it shows the current member's lines only.
class KeypadLines
{
public:
    explicit KeypadLines(TClientDataSet &quv);

    // Writes every slot of dump (KeypadSlots::DumpSize bytes) into its two lines: a slot with a
    // code gets it on its code line and keeps its name, or gets "Code" + its number when it has
    // none; a free slot loses code and name. Switches the table's filtering off. Returns the
    // number of slots skipped for missing lines.
    int Decode(const std::vector<quint8> &dump, int VerNr);

    // The name of every slot, in slot order, from its name line alone, read through a cursor of
    // its own so the table's own filter and position stay as they are.
    QStringList SlotNames(int VerNr) const;

    // Another slot than slot (counted from 1) holds code. Switches the table's filtering off.
    bool CodeHeldByOtherSlot(const QString &code, int slot, int VerNr);

    // Narrows the table to the two lines from CodeActionNr on and goes to the first.
    void NarrowToSlot(int CodeActionNr);
    // Both lines of the slot whose code line has CodeActionNr exist.
    bool HasSlot(int CodeActionNr);
    // DataName of the line with ActionNr; empty when there is none.
    QString DataNameAt(int ActionNr);
    // Gives the line with ActionNr the ActionID and DataName and posts it; false when there is none.
    // A DataName the line already holds is left as it is, so that a name longer than the field,
    // as a project file may bring, is not cut by being written back unchanged.
    bool WriteLine(int ActionNr, const QString &ActionID, const QString &DataName);
    // How many characters DataName keeps; 0 when the table is closed.
    int DataNameWidth() const;

    static const QString DataW;

private:
    bool go(int ActionNr);

    TClientDataSet &m_quv;
};
