/*
 * Checks that indexing a StringList outside its range gives empty text, and that indexOf matches
 * whole entries while ignoring case.
 */
#include <gtest/gtest.h>

#include "platform/StringList.h"

TEST(StringListTest, OutOfRangeIndexGivesEmptyText)
{
    const StringList list{"Null", "Reset"};
    EXPECT_EQ(list[1], "Reset");
    EXPECT_EQ(list[2], "");
    EXPECT_EQ(list[-1], "");
    // The lower-case "reset" finds "Reset" at 1, but the part "Set" is not found and gives -1.
    EXPECT_EQ(list.indexOf("reset"), 1);
    EXPECT_EQ(list.indexOf("Set"), -1);
}
