/*
 * Tests the picture store's image lists: how many images and sources each list holds, which source
 * each image draws from, the names and sizes reported, the name finders and the placeholder
 * pictures. An image is bound to its source by name regardless of case. A list can therefore hold
 * a source that no image uses, and image and source indices need not agree. Each test gets a
 * freshly built TdmPictures.
 */
#include <gtest/gtest.h>

#include "data/DVC_Pictures.h"

namespace {

class PictureStoreTest : public ::testing::Test
{
protected:
    TdmPictures store;
};

TEST_F(PictureStoreTest, ListsHaveTheirCountsNamesAndSizes)
{
    const struct
    {
        const TImageList *list;
        int images;
        int sources;
    } counts[] = {
        {&store.ilTouchMob, 71, 71}, {&store.ilIcns, 22, 23}, {&store.ilFlanks, 11, 11},
        {&store.ilModules, 46, 46},  {&store.ilLogo, 4, 4},
    };
    for (const auto &c : counts) {
        EXPECT_EQ(c.list->Count(), c.images);
        EXPECT_EQ(c.list->SourceCount(), c.sources);
        // Every image in every list must resolve to a source, and a failure prints the image's
        // name.
        for (int i = 0; i < c.list->Count(); ++i)
            EXPECT_GE(c.list->ImageSource(i), 0) << c.list->ImageSourceName(i).toStdString();
    }

    const struct
    {
        const TImageList *list;
        int image;
        const char *name;
        int width, height;
    } images[] = {
        {&store.ilTouchMob, 0, "TouchMob_0", 60, 60},     {&store.ilTouchMob, 70, "TouchMob_70", 60, 60},
        {&store.ilIcns, 0, "DataInsert", 49, 43},          {&store.ilIcns, 3, "About Us-48", 48, 48},
        {&store.ilIcns, 8, "Connected", 128, 128},         {&store.ilIcns, 9, "Start", 40, 26},
        {&store.ilIcns, 17, "Clean", 256, 256},            {&store.ilIcns, 19, "OrIcon", 37, 51},
        {&store.ilIcns, 21, "Cancel-48", 48, 48},          {&store.ilFlanks, 0, "Los", 37, 39},
        {&store.ilFlanks, 5, "puls", 37, 39},              {&store.ilFlanks, 10, "ReactLedInvers", 37, 39},
        {&store.ilModules, 0, "QWT", 285, 1280},           {&store.ilModules, 21, "QUV", 931, 1593},
        {&store.ilModules, 44, "NoImage", 50, 50},         {&store.ilModules, 45, "PZHO", 797, 800},
        {&store.ilLogo, 1, "Lantronix", 349, 64},          {&store.ilLogo, 2, "Logo100x35", 100, 35},
    };
    for (const auto &c : images) {
        EXPECT_EQ(c.list->ImageSourceName(c.image), c.name) << c.name;
        EXPECT_EQ(c.list->ImageSize(c.image), QSize(c.width, c.height)) << c.name;
    }
    EXPECT_EQ(store.ilLogo.ImageSize(0), QSize(293, 266));
    EXPECT_EQ(store.ilLogo.ImageSize(3), QSize(101, 96));

    // ilIcns has one more source than images. BellOn (49 x 49) is used by no image, so image 8,
    // Connected, draws from source 7.
    EXPECT_EQ(store.ilIcns.SourceName(7), "Connected");
    EXPECT_EQ(store.ilIcns.SourceName(8), "BellOn");
    EXPECT_EQ(store.ilIcns.SourceSize(8), QSize(49, 49));
    // In ilModules, images and sources line up one to one.
    for (int i = 0; i < store.ilModules.Count(); ++i)
        EXPECT_EQ(store.ilModules.ImageSource(i), i);
}

TEST_F(PictureStoreTest, ImagesMatchTheirSourceWithoutRegardToCase)
{
    // Image 33 is named HoqeK but takes its picture and size from the source HoQeK.
    EXPECT_EQ(store.ilModules.ImageSourceName(33), "HoqeK");
    EXPECT_EQ(store.ilModules.SourceName(33), "HoQeK");
    EXPECT_EQ(store.ilModules.ImageSize(33), QSize(721, 154));
    EXPECT_EQ(store.ilModules.Bitmap(33).size(), QSize(721, 154));
    // Index 46 is one past the last module image, so it has no source and its bitmap is null.
    EXPECT_EQ(store.ilModules.ImageSource(46), -1);
    EXPECT_TRUE(store.ilModules.Bitmap(46).isNull());
}

TEST_F(PictureStoreTest, Finders)
{
    const struct
    {
        const char *name;
        int module;
        int icon;
    } cases[] = {
        {"QUV", 21, 0},     {"NoImage", 44, 0}, {"HoQeK", 33, 0}, {"HoqeK", 0, 0},     {"quv", 0, 0},
        {"RolAf", 0, 0},    {"", 0, 0},         {"QWT", 0, 0},    {"Connected", 0, 8}, {"Cancel-48", 0, 21},
        {"BellOn", 0, 0},   {"connected", 0, 0}, {"PZHO", 45, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(store.FindModuleBitmap(c.name), c.module) << c.name;
        EXPECT_EQ(store.FindIcnsBitmap(c.name), c.icon) << c.name;
    }
}

TEST_F(PictureStoreTest, PlaceholdersAreDrawnInTheirSizeAndKeptOnceDrawn)
{
    // Image 9 of ilIcns is drawn at its listed size, and a second call returns the same cached
    // image.
    const QImage first = store.ilIcns.Bitmap(9);
    ASSERT_EQ(first.size(), QSize(40, 26));
    EXPECT_EQ(store.ilIcns.Bitmap(9).cacheKey(), first.cacheKey());
    // The name is written on the field: inside its frame the picture is not one flat colour.
    const QRgb field = first.pixel(1, 1);
    bool written = false;
    // The loops skip the outermost ring of pixels, which is the frame, and stop at the first pixel
    // that differs from the field colour.
    for (int y = 1; y < first.height() - 1 && !written; ++y) {
        for (int x = 1; x < first.width() - 1 && !written; ++x)
            written = first.pixel(x, y) != field;
    }
    EXPECT_TRUE(written);
    // Neighbouring pictures get colours of their own.
    EXPECT_NE(store.ilFlanks.Bitmap(0).pixel(5, 5), store.ilFlanks.Bitmap(1).pixel(5, 5));
}

} // namespace
