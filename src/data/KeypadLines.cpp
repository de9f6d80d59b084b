/*
 * Reads and writes the keypad slots of the current member in the table it wraps, where each slot
 * is a code line followed by its name line, both found by ActionNr. Decode walks a version's slots
 * through KeypadSlots, putting the read-out code and a default name on occupied slots and clearing
 * free ones. SlotNames and CodeHeldByOtherSlot read the same lines back. Decode and
 * CodeHeldByOtherSlot turn filtering off, so a slot narrowed by NarrowToSlot has to be narrowed
 * again after either of them.
 */
#include "data/KeypadLines.h"

#include "data/KeypadSlots.h"
#include "platform/TClientDataSet.h"

// The ActionID written on both lines of a slot that holds a code.
const QString KeypadLines::DataW = QStringLiteral("DATAW");

namespace {

const QString kActionNr = QStringLiteral("ActionNr");
const QString kActionID = QStringLiteral("ActionID");
const QString kDataName = QStringLiteral("DataName");

} // namespace

KeypadLines::KeypadLines(TClientDataSet &quv)
    : m_quv(quv)
{
}

bool KeypadLines::go(int ActionNr)
{
    // Locate moves the table's cursor, and every caller that reads or edits a field after go
    // relies on that.
    return m_quv.Locate(kActionNr, ActionNr);
}

bool KeypadLines::HasSlot(int CodeActionNr)
{
    return go(CodeActionNr) && go(CodeActionNr + 1);
}

QString KeypadLines::DataNameAt(int ActionNr)
{
    return go(ActionNr) ? m_quv.FieldByName(kDataName).AsString() : QString();
}

bool KeypadLines::WriteLine(int ActionNr, const QString &ActionID, const QString &DataName)
{
    if (!go(ActionNr))
        return false;
    m_quv.Edit();
    m_quv.FieldByName(kActionID).SetAsString(ActionID);
    TField &name = m_quv.FieldByName(kDataName);
    if (name.AsString() != DataName)
        name.SetAsString(DataName);
    m_quv.Post();
    return true;
}

int KeypadLines::DataNameWidth() const
{
    return m_quv.Active() ? m_quv.FieldByName(kDataName).Size() : 0;
}

int KeypadLines::Decode(const std::vector<quint8> &dump, int VerNr)
{
    // Filtering goes off first, so lines outside a slot narrowed by NarrowToSlot can still be
    // located.
    m_quv.SetFiltered(false);
    int skipped = 0;
    for (int slot = 1; slot <= KeypadSlots::SlotCount(VerNr); ++slot) {
        const int codeLine = KeypadSlots::CodeLineNr(VerNr, slot);
        if (!HasSlot(codeLine)) {
            ++skipped;
            continue;
        }
        // Each slot reads two dump bytes starting at DumpByteOf; at() throws std::out_of_range
        // when the dump is shorter than that.
        const auto byte = static_cast<std::size_t>(KeypadSlots::DumpByteOf(VerNr, slot));
        const int a = dump.at(byte);
        const int b = dump.at(byte + 1);
        if (KeypadSlots::IsFreeSlot(a, b)) {
            WriteLine(codeLine, QString(), QString());
            WriteLine(codeLine + 1, QString(), QString());
            continue;
        }
        WriteLine(codeLine, DataW, KeypadSlots::ReadOutCode(a, b));
        // A default name is given only to a name line that is empty, so slot 3 without a name gets
        // "Code3" and a user's name is kept.
        if (DataNameAt(codeLine + 1).isEmpty())
            WriteLine(codeLine + 1, DataW, QStringLiteral("Code") + QString::number(slot));
    }
    return skipped;
}

QStringList KeypadLines::SlotNames(int VerNr) const
{
    // A clone shares the rows and takes over the detail link; only the slot filter is dropped.
    TClientDataSet lines;
    lines.CloneCursor(m_quv, false, false);
    lines.SetFiltered(false);
    QStringList names;
    for (int slot = 1; slot <= KeypadSlots::SlotCount(VerNr); ++slot) {
        const int nameLine = KeypadSlots::CodeLineNr(VerNr, slot) + 1;
        names.append(lines.Locate(kActionNr, nameLine) ? lines.FieldByName(kDataName).AsString() : QString());
    }
    return names;
}

bool KeypadLines::CodeHeldByOtherSlot(const QString &code, int slot, int VerNr)
{
    // Filtering is switched off before the empty-code return too, so after any call it is off.
    m_quv.SetFiltered(false);
    if (code.isEmpty())
        return false;
    for (int other = 1; other <= KeypadSlots::SlotCount(VerNr); ++other) {
        const int codeLine = KeypadSlots::CodeLineNr(VerNr, other);
        if (other != slot && HasSlot(codeLine) && DataNameAt(codeLine) == code)
            return true;
    }
    return false;
}

void KeypadLines::NarrowToSlot(int CodeActionNr)
{
    m_quv.SetFilter(QStringLiteral("ActionNr>='%1'and ActionNr<='%2'").arg(CodeActionNr).arg(CodeActionNr + 1));
    m_quv.SetFiltered(true);
    m_quv.First();
}
