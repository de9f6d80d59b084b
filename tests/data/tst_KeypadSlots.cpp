// The slot layout, the code bytes and the keypad-table lines of the code slots, without a window.

#include <vector>

#include <gtest/gtest.h>

#include "data/KeypadLines.h"
#include "data/KeypadSlots.h"
#include "KeypadFixture.h"

TEST(KeypadSlots, CodeBytesDecodeLowHalfFirstWithElevenForZero)
{
    struct Case { int a, b; const char *code; };
    // 0x21 0xB3 reads low half first as 1, 2, 3, then 0xB (eleven) as 0, giving 1230; 0xA1 0x21
    // gives 1, ten, 1, 2, and the ten is written whole, so 11012.
    const Case cases[] = {
        {0x21, 0xB3, "1230"}, {0xBB, 0xBB, "0000"}, {0x98, 0x76, "8967"},
        // Halves that are no digit are written as their number.
        {0xA1, 0x21, "11012"}, {0xDD, 0x00, "131300"}, {0xFC, 0x0E, "1215140"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeypadSlots::ReadOutCode(c.a, c.b), QLatin1String(c.code)) << c.code;
}

TEST(KeypadSlots, FreeSlotsHaveAZeroFirstByteOrDDSecondByte)
{
    struct Case { int a, b; bool free; };
    // 0xDD 0x00 is not free: the zero must be the first byte and the 0xDD the second.
    const Case cases[] = {{0, 0, true}, {0, 0x21, true}, {0x21, 0xDD, true}, {0xDD, 0, false}, {0x21, 0xB3, false}};
    for (const Case &c : cases)
        EXPECT_EQ(KeypadSlots::IsFreeSlot(c.a, c.b), c.free) << c.a << ' ' << c.b;
}

TEST(KeypadSlots, EveryFourDigitCodePacksIntoBytesThatReadBackAsTheCode)
{
    quint8 first = 0, second = 0;
    ASSERT_TRUE(KeypadSlots::PackCode(QStringLiteral("1230"), first, second));
    EXPECT_EQ(first, 0x21);
    EXPECT_EQ(second, 0xB3);
    // Each of 0000 to 9999 must pack to a pair that IsFreeSlot rejects and that ReadOutCode turns
    // back into the same text, so no real code can look like an empty slot.
    for (int n = 0; n < 10000; ++n) {
        const QString code = QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'));
        ASSERT_TRUE(KeypadSlots::PackCode(code, first, second));
        ASSERT_FALSE(KeypadSlots::IsFreeSlot(first, second)) << code.toStdString();
        ASSERT_EQ(KeypadSlots::ReadOutCode(first, second), code);
    }
    // These are rejected: empty, too short, too long, a letter, a leading space and full-width
    // digits.
    for (const char *bad : {"", "123", "12345", "12a4", " 123", "１２３４"})
        EXPECT_FALSE(KeypadSlots::PackCode(QString::fromUtf8(bad), first, second)) << bad;
}

TEST(KeypadSlots, OnlyDigitsAreANumber)
{
    // An empty string passes as a number. Only ASCII digits count: Arabic-Indic digits, signs,
    // spaces and a decimal point fail.
    EXPECT_TRUE(IsStrANumber(QString()));
    EXPECT_TRUE(IsStrANumber(QStringLiteral("0123456789")));
    for (const char *text : {"12a4", "-1", "1 2", "+1", "١٢", "12.0"})
        EXPECT_FALSE(IsStrANumber(QString::fromUtf8(text))) << text;
}

TEST(KeypadSlots, VersionNumberAndLayout)
{
    struct Case { const char *version; int verNr, slotCount; };
    // A name without a usable number, or with one below 41 such as QUV_5 or "7", gives 41. Version
    // 41 has 30 slots, and 42 or higher has 45.
    const Case versions[] = {{"QUV_41", 41, 30}, {"QUV_42", 42, 45}, {"YEZ_45", 45, 45}, {"QUV_5", 41, 30},
                             {"", 41, 30}, {"7", 41, 30}, {"QUV_99", 99, 45}};
    for (const Case &c : versions) {
        EXPECT_EQ(KeypadSlots::VersionNr(QLatin1String(c.version)), c.verNr) << c.version;
        EXPECT_EQ(KeypadSlots::SlotCount(c.verNr), c.slotCount) << c.version;
    }

    struct Slot { int verNr, slot, codeLine, dumpByte; };
    // Version 41 takes three lines and six dump bytes per slot: slot 30 is 23 + 29 * 3 = 110 and
    // 46 + 29 * 6 = 220. Version 42 takes two lines and four bytes: slot 45 is 23 + 44 * 2 = 111
    // and 46 + 44 * 4 = 222.
    const Slot positions[] = {{41, 1, 23, 46}, {41, 2, 26, 52}, {41, 30, 110, 220},
                          {42, 1, 23, 46}, {42, 2, 25, 50}, {42, 45, 111, 222}};
    for (const Slot &s : positions) {
        EXPECT_EQ(KeypadSlots::CodeLineNr(s.verNr, s.slot), s.codeLine) << s.verNr << '/' << s.slot;
        EXPECT_EQ(KeypadSlots::DumpByteOf(s.verNr, s.slot), s.dumpByte) << s.verNr << '/' << s.slot;
    }
}

// The keypad table of a project with two keypads; the lines are found by ActionNr.
class KeypadLinesTest : public KeypadFixture
{
protected:
    void SetUp() override
    {
        KeypadFixture::SetUp();
        // Each test starts from an open, empty keypad table that addLines fills.
        dm().cdsQUV.CreateDataSet();
    }

    // Lines with ActionNr first..last of the current member, except those in missing.
    void addLines(int first, int last, const std::vector<int> &missing = {})
    {
        TClientDataSet &q = dm().cdsQUV;
        for (int nr = first; nr <= last; ++nr) {
            if (std::find(missing.begin(), missing.end(), nr) != missing.end())
                continue;
            q.Append();
            q.FieldByName("ActionNr").SetAsInteger(nr);
            q.Post();
        }
    }

    void setLine(int nr, const QString &actionId, const QString &dataName)
    {
        // WriteLine returns false when no line with that ActionNr exists, as the test for missing
        // lines shows. So a failing setLine means the test set up a line that is not there.
        ASSERT_TRUE(KeypadLines(dm().cdsQUV).WriteLine(nr, actionId, dataName));
    }

    // "ActionID/DataName" of the current member's line nr, or "missing".
    QString line(int nr)
    {
        TClientDataSet &q = dm().cdsQUV;
        // The filter is switched off so that a narrowing left by NarrowToSlot cannot hide the line
        // being looked up.
        q.SetFiltered(false);
        if (!q.Locate(QStringLiteral("ActionNr"), nr))
            return QStringLiteral("missing");
        return q.FieldByName("ActionID").AsString() + QLatin1Char('/') + q.FieldByName("DataName").AsString();
    }

    static std::vector<quint8> dumpWith(const std::vector<std::pair<int, std::pair<int, int>>> &codes)
    {
        // 0x55 0x55 is neither free nor zero, so every slot not listed decodes as code 5555.
        std::vector<quint8> dump(KeypadSlots::DumpSize, 0x55);
        for (const auto &[byte, ab] : codes) {
            dump[std::size_t(byte)] = quint8(ab.first);
            dump[std::size_t(byte) + 1] = quint8(ab.second);
        }
        return dump;
    }
};

TEST_F(KeypadLinesTest, DecodeWritesCodesKeepsNamesAndEmptiesFreeSlots)
{
    select("K2");
    addLines(3, 111);
    select("K1");
    addLines(3, 112);
    setLine(26, QStringLiteral("DATAW"), QStringLiteral("Poetsvrouw"));
    setLine(28, QStringLiteral("DATAW"), QStringLiteral("Oud"));
    setLine(27, QStringLiteral("DATAW"), QStringLiteral("9999"));
    setLine(22, QStringLiteral("X"), QStringLiteral("buiten de slots"));

    // Slot 1 a code without a name, slot 2 a code with one, slot 3 free; slot 45 reads 0xBB 0xBB.
    const auto dump = dumpWith({{46, {0x21, 0xB3}}, {50, {0xA1, 0x21}}, {54, {0x00, 0x12}}, {222, {0xBB, 0xBB}}});
    // Decode returns the number of slots skipped for missing lines; every line from 23 to 112
    // exists here, so the result is 0.
    EXPECT_EQ(KeypadLines(dm().cdsQUV).Decode(dump, 45), 0);

    EXPECT_EQ(line(23), "DATAW/1230");
    // An empty name line gets "Code" plus the slot number, while slot 2's own name Poetsvrouw is
    // kept.
    EXPECT_EQ(line(24), "DATAW/Code1");
    EXPECT_EQ(line(25), "DATAW/11012");
    EXPECT_EQ(line(26), "DATAW/Poetsvrouw");
    // Slot 3 reads 0x00 0x12 and so is free: both of its lines are emptied, including a code
    // (9999) and a name (Oud).
    EXPECT_EQ(line(27), "/");
    EXPECT_EQ(line(28), "/");
    EXPECT_EQ(line(111), "DATAW/0000");
    EXPECT_EQ(line(112), "DATAW/Code45");
    // Slots 4 to 44 read 0x55 0x55.
    EXPECT_EQ(line(29), "DATAW/5555");
    EXPECT_EQ(line(22), "X/buiten de slots");
    line(112);
    EXPECT_EQ(dm().cdsQUV.FieldByName("QUvModuleID").AsString(), "217");  // 1 * 100 + 5 + 112

    select("K2");
    EXPECT_EQ(line(23), "/");
}

TEST_F(KeypadLinesTest, ThirtySlotsSkipTheThirdLineOfEachSlot)
{
    select("K2");
    addLines(3, 111);
    setLine(25, QStringLiteral("DATAW"), QStringLiteral("derde regel"));
    const auto dump = dumpWith({{46, {0x21, 0xB3}}, {52, {0x98, 0x76}}, {220, {0x11, 0x11}}});
    KeypadLines(dm().cdsQUV).Decode(dump, 41);
    EXPECT_EQ(line(23), "DATAW/1230");
    EXPECT_EQ(line(25), "DATAW/derde regel");
    EXPECT_EQ(line(26), "DATAW/8967");
    EXPECT_EQ(line(27), "DATAW/Code2");
    EXPECT_EQ(line(110), "DATAW/1111");
    EXPECT_EQ(line(111), "DATAW/Code30");
}

TEST_F(KeypadLinesTest, SlotsWithMissingLinesAreSkippedEverywhere)
{
    // Line 25 (slot 2's code) and 28 (slot 3's name) are missing, and the lines end at 60.
    select("K1");
    addLines(3, 60, {25, 28});
    setLine(26, QStringLiteral("DATAW"), QStringLiteral("Alleen naam"));
    const auto dump = dumpWith({{46, {0x21, 0xB3}}, {50, {0x21, 0xB3}}, {54, {0x21, 0xB3}}});
    KeypadLines lines(dm().cdsQUV);
    EXPECT_EQ(lines.Decode(dump, 45), 1 + 1 + 26);
    EXPECT_EQ(line(24), "DATAW/Code1");
    EXPECT_EQ(line(26), "DATAW/Alleen naam");
    EXPECT_EQ(line(27), "/");
    EXPECT_EQ(line(59), "DATAW/5555");
    EXPECT_EQ(line(60), "DATAW/Code19");
    EXPECT_EQ(line(61), "missing");

    const QStringList names = lines.SlotNames(45);
    // SlotNames always gives one entry per slot. A slot whose name line is missing gives an empty
    // string, as slot 3 and slot 45 show.
    ASSERT_EQ(names.size(), 45);
    EXPECT_EQ(names[0], "Code1");
    // A name line shows its name whether or not its code line exists.
    EXPECT_EQ(names[1], "Alleen naam");
    EXPECT_EQ(names[2], "");
    EXPECT_EQ(names[3], "Code4");
    EXPECT_EQ(names[44], "");

    // Slot 2's lonely name line is no code a check could trip over.
    EXPECT_FALSE(lines.HasSlot(25));
    EXPECT_FALSE(lines.CodeHeldByOtherSlot(QStringLiteral("Alleen naam"), 1, 45));
    EXPECT_FALSE(lines.CodeHeldByOtherSlot(QString(), 1, 45));
    // Slot 1 holds 1230, so the same code asked for slot 2 is a duplicate; asked for slot 1 itself
    // it is not.
    EXPECT_TRUE(lines.CodeHeldByOtherSlot(QStringLiteral("1230"), 2, 45));
    EXPECT_FALSE(lines.CodeHeldByOtherSlot(QStringLiteral("1230"), 1, 45));
    EXPECT_FALSE(lines.WriteLine(25, QStringLiteral("DATAW"), QStringLiteral("1")));
}

TEST_F(KeypadLinesTest, DuplicateCheckLooksAtTheCurrentMembersOtherSlotsOnly)
{
    select("K2");
    addLines(3, 111);
    setLine(26, QStringLiteral("DATAW"), QStringLiteral("4321"));
    select("K1");
    addLines(3, 112);
    setLine(25, QStringLiteral("DATAW"), QStringLiteral("1230"));
    setLine(24, QStringLiteral("DATAW"), QStringLiteral("5555"));  // a name, not a code

    KeypadLines lines(dm().cdsQUV);
    EXPECT_TRUE(lines.CodeHeldByOtherSlot(QStringLiteral("1230"), 1, 45));
    EXPECT_FALSE(lines.CodeHeldByOtherSlot(QStringLiteral("1230"), 2, 45));
    EXPECT_FALSE(lines.CodeHeldByOtherSlot(QStringLiteral("4321"), 1, 45));
    EXPECT_FALSE(lines.CodeHeldByOtherSlot(QStringLiteral("5555"), 3, 45));
}

TEST_F(KeypadLinesTest, NarrowingShowsTheSlotsTwoLinesAndNamesLeaveItAlone)
{
    select("K1");
    addLines(3, 112);
    setLine(28, QStringLiteral("DATAW"), QStringLiteral("Derde"));
    TClientDataSet &q = dm().cdsQUV;
    KeypadLines lines(q);
    lines.NarrowToSlot(27);
    EXPECT_EQ(q.Filter(), "ActionNr>='27'and ActionNr<='28'");
    ASSERT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName("ActionNr").AsInteger(), 27);

    q.Next();
    const QStringList names = lines.SlotNames(45);
    EXPECT_EQ(names[2], "Derde");
    EXPECT_TRUE(q.Filtered());
    EXPECT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName("ActionNr").AsInteger(), 28);
}
