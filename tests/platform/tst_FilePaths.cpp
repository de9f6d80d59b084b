/*
 * Checks that joinPath puts exactly one slash between folder and name, whether the folder already
 * ends in one, is the root or is empty, and also when the name is empty.
 */
#include <QString>

#include <gtest/gtest.h>

#include "platform/FilePaths.h"

namespace {

TEST(FilePathsTest, JoinPutsOneDelimiterBetweenFolderAndName)
{
    // Folder, name, and the path they make.
    const char *const cases[][3] = {
        {"/data/Proj", "Members.xml", "/data/Proj/Members.xml"},
        {"/data/Proj/", "Members.xml", "/data/Proj/Members.xml"},
        {"relative", "a.txt", "relative/a.txt"},
        {"/", "a.txt", "/a.txt"},
        {"", "a.txt", "/a.txt"},
        {"/data/Proj", "", "/data/Proj/"},
    };
    for (const auto &c : cases) {
        // Only the folder labels a failure, so the two /data/Proj cases are told apart by the
        // expected path.
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(joinPath(QString::fromUtf8(c[0]), QString::fromUtf8(c[1])), QString::fromUtf8(c[2]));
    }
}

} // namespace
