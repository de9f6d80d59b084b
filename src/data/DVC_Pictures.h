#pragma once

#include <QString>

#include "data/TImageList.h"

// The picture store shared by the product family's user interfaces: touch and mobile screen
// buttons, general icons, flank icons, module photographs and logos. The lists are complete once
// the store exists and never change.
class TdmPictures
{
public:
    TdmPictures();
    TdmPictures(const TdmPictures &) = delete;
    TdmPictures &operator=(const TdmPictures &) = delete;

    // The position of the module picture named MemberType (exact, case-sensitive; the last
    // match wins); 0, the position of the first picture, when none matches.
    int FindModuleBitmap(const QString &MemberType) const;
    // The image index of the icon named MemberType, by the same rules.
    int FindIcnsBitmap(const QString &MemberType) const;

    TImageList ilTouchMob;
    TImageList ilIcns;
    TImageList ilFlanks;
    TImageList ilModules;
    TImageList ilLogo;
};

extern TdmPictures *dmPictures;
