#pragma once

// The picture store shared by the product family's user interfaces.
class TdmPictures
{
public:
    TdmPictures() = default;
    TdmPictures(const TdmPictures &) = delete;
    TdmPictures &operator=(const TdmPictures &) = delete;
};

extern TdmPictures *dmPictures;
