/*
 * Checks the fixed string catalogues of TdmCStuff. The first test pins each list's length and the
 * entry at one given index. The second checks that each current version list holds ten entries
 * numbered one after another, starting at a number that ends in 1. Both tests build a fresh
 * TdmCStuff by value and only read its list members, so they need no fixture or settings file.
 */
#include <gtest/gtest.h>

#include "data/DVC_CStuff.h"

TEST(CatalogueTest, ListsHaveTheirCountsAndAnchors)
{
    const TdmCStuff s;
    // One row per anchor. A list may appear in several rows, and each row repeats the list's total
    // count.
    const struct
    {
        // A reference to a member of s, valid for as long as s lives, which covers the whole loop.
        const StringList &list;
        int count;
        int anchorIndex;
        const char *anchor;
    } cases[] = {
        {s.FunctionList, 16, 9, "Readout"},
        {s.FunctionList, 16, 6, "Timer/Direct"},
        {s.FunctionList, 16, 0, "Null"},
        {s.FlankList, 11, 5, "Pulsen"},
        {s.OldFlankList, 7, 5, "Uitgang"},
        {s.CreateModuleList, 31, 17, "QUV"},
        {s.CreateModuleListDescNL, 31, 17, "Klavier voor toegangscontrole"},
        {s.CreateModuleListDescNL, 31, 30, "Relaiskaart"},
        {s.imgToucMobList, 71, 66, "Wasplaats"},
        {s.imgToucMobList, 71, 68, "Werkplaats"},
        {s.imgToucMobList, 71, 3, "GaragePoort Open"},
        {s.imgToucMobList, 71, 33, "Garagepoort Dicht"},
        {s.DOWListNL, 11, 10, "Za - zo"},
        {s.QWTVersionsList, 10, 0, "QWT_1"},
        {s.QWTVersionsList, 10, 9, "QWT_10"},
        {s.QUVVersionsList, 10, 0, "QUV_41"},
        {s.YEZVersionsList, 10, 9, "YEZ_50"},
        {s.YEQVersionsList, 10, 9, "YEQ_130"},
        {s.ZWYVersionsList, 9, 8, "ZWY_139"},
        {s.HOQVersionsList, 10, 0, "HOQ_151"},
        {s.DMXVersionsList, 10, 9, "DMX_210"},
        {s.OldINVersionsList, 27, 26, "in_1.27"},
        {s.OldIRVersionsList, 5, 4, "ir_1.224"},
        {s.YavKuwVersionsList, 4, 3, "ana_163"},
        {s.OldKWIVersionsList, 21, 6, "P_1.20"},
        {s.OldKWIVersionsList, 21, 7, "P_1.121"},
        {s.OldKWIVersionsList, 21, 20, "P_1.134"},
        {s.OldRELKVersionsList, 2, 1, "P_20/6T"},
    };
    for (const auto &c : cases) {
        // The anchor is streamed as the failure message, so a wrong count names the row that found
        // it.
        EXPECT_EQ(c.list.count(), c.count) << c.anchor;
        // fromUtf8 keeps anchors with non-ASCII text intact. Each anchor index lies inside its
        // count, e.g. 66 < 71.
        EXPECT_EQ(c.list[c.anchorIndex], QString::fromUtf8(c.anchor));
    }
    // The anchor occurs only once, so index 66 is the only 'Wasplaats' entry and not one of
    // several.
    EXPECT_EQ(s.imgToucMobList.items().count("Wasplaats"), 1);
    // The NL description list runs parallel to CreateModuleList: the index of a code there (17 for
    // QUV) picks its description.
    EXPECT_EQ(s.CreateModuleListDescNL[s.CreateModuleList.indexOf("QUV")], "Klavier voor toegangscontrole");
    // A freshly built object holds no log list until a day file is set.
    EXPECT_FALSE(s.LogList);
}

TEST(CatalogueTest, EveryCurrentVersionListCoversTenNumbersOfItsBlock)
{
    const TdmCStuff s;
    const StringList *lists[] = {&s.QWTVersionsList, &s.QEF2WVersionsList, &s.ZAQVersionsList, &s.QA3W3ZVersionsList,
                                 &s.EV7QVersionsList, &s.VQHVersionsList, &s.QUVVersionsList, &s.YEZVersionsList,
                                 &s.WOXVersionsList, &s.JUVVersionsList, &s.JUQVersionsList, &s.GYVVersionsList,
                                 &s.HUQVersionsList, &s.KJ3VersionsList, &s.PUZVersionsList, &s.KEJVersionsList,
                                 &s.YEQVersionsList, &s.HOQVersionsList, &s.YQPVersionsList, &s.UQWVersionsList,
                                 &s.UYQ57VersionsList, &s.OZWVersionsList, &s.DMXVersionsList};
    for (const StringList *list : lists) {
        // ASSERT ends the test at the first list of the wrong length, because the inner loop reads
        // indexes 0 to 9.
        ASSERT_EQ(list->count(), 10);
        // section with start 1 takes everything after the first '_', e.g. 'QWT_1' gives 1 and
        // 'DMX_210' gives 210.
        const int first = (*list)[0].section(QLatin1Char('_'), 1).toInt();
        // Each block must start at a number ending in 1, e.g. QWT_1 to QWT_10.
        EXPECT_EQ(first % 10, 1) << (*list)[0].toStdString();
        // Each entry must equal the first number plus its index, so a gap, a duplicate or a wrong
        // order all fail.
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ((*list)[i].section(QLatin1Char('_'), 1).toInt(), first + i);
    }
}
