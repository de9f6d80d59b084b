#pragma once

#include <gtest/gtest.h>

#include "DataModuleFixture.h"

// A project with two keypads: K1, 45 slots, at 1.5, and K2, 30 slots, at 1.6.
class KeypadFixture : public DataModuleFixture
{
protected:
    void SetUp() override
    {
        DataModuleFixture::SetUp();
        dm().cdsMembers.CreateDataSet();
        addMember(QStringLiteral("K1"), 1, 5, QStringLiteral("Voordeur"), QStringLiteral("QUV_45"), 6);
        addMember(QStringLiteral("K2"), 1, 6, QStringLiteral("Achterdeur"), QStringLiteral("QUV_41"), 6);
    }

    // Makes the member current.
    void select(const char *id)
    {
        ASSERT_TRUE(dm().cdsMembers.Locate(QStringLiteral("MemberID"), QString::fromLatin1(id)));
    }
};
