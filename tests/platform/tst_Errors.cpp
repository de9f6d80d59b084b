/*
 * Checks that errorText gives the message of the program's own exceptions and of standard ones
 * alike, keeping accented text and reading bad_alloc's what() as UTF-8.
 */
#include <new>
#include <stdexcept>

#include <QString>

#include <gtest/gtest.h>

#include "platform/Errors.h"

namespace {

TEST(ErrorsTest, ErrorTextOfAnyException)
{
    const QString accented = QStringLiteral("Bestand niet gevonden: \u00e9\u00e8");
    EXPECT_EQ(errorText(FileSystemError(accented)), accented);
    EXPECT_EQ(errorText(TableError(QStringLiteral("cdsMembers: closed"))), "cdsMembers: closed");
    EXPECT_EQ(errorText(std::runtime_error(accented.toStdString())), accented);
    EXPECT_EQ(errorText(std::bad_alloc()), QString::fromUtf8(std::bad_alloc().what()));
}

} // namespace
