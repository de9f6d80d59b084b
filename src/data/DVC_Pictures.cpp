/*
 * Builds the program's picture lists once, at construction, from fixed tables of names and pixel
 * sizes: each list gets a source per picture and an image that refers to a source by name.
 * ilTouchMob, ilFlanks, ilModules and ilLogo add sources and images in one order, so an image's
 * index is its table position; ilIcns adds its images in an order of its own. The two look-ups
 * turn a name into an image index.
 */
#include "data/DVC_Pictures.h"

#include <iterator>

TdmPictures *dmPictures = nullptr;

namespace {

// A picture's name with its source size in pixels, width then height.
struct Picture
{
    const char *name;
    int width;
    int height;
};

// Source order only: icnsImages picks these by name in a different order, and "BellOn" is never
// picked.
constexpr Picture icnsSources[] = {
    {"DataInsert", 49, 43},   {"About Us-48", 48, 48},      {"DataDelete", 49, 43}, {"Download", 48, 48},
    {"Save-48", 48, 48},      {"Expand Arrow-48", 48, 48},  {"Clock", 50, 50},      {"Connected", 128, 128},
    {"BellOn", 49, 49},       {"Start", 40, 26},            {"Music", 52, 52},      {"PIC", 256, 256},
    {"RGB", 52, 52},          {"Disconnected", 128, 128},   {"settings", 52, 52},   {"Cleaner", 52, 52},
    {"BellOff", 49, 49},      {"Clean", 256, 256},          {"Thermo", 52, 52},     {"AndIcon", 40, 48},
    {"OrIcon", 37, 51},       {"LoopIcon", 51, 51},         {"Cancel-48", 48, 48},
};

// "BellOn" is kept as a source but no image shows it.
constexpr const char *icnsImages[] = {
    "DataInsert", "DataDelete", "Download", "About Us-48", "Save-48", "Expand Arrow-48", "Clock", "Disconnected",
    "Connected", "Start", "PIC", "Music", "RGB", "settings", "Cleaner", "BellOff", "Thermo", "Clean", "AndIcon",
    "OrIcon", "LoopIcon", "Cancel-48",
};

// In flank-code order.
constexpr const char *flankImages[] = {
    "Los", "In", "InLos", "kort", "lang", "puls", "ReactPuls", "ReactSet", "ReactReset", "ReactLed", "ReactLedInvers",
};

constexpr Picture modules[] = {
    {"QWT", 285, 1280},    {"ZAQ2", 808, 618},    {"ZAQ4", 790, 598},     {"ZAQ6", 791, 607},
    {"EV7Q", 280, 636},    {"ZAQ", 808, 618},     {"QA3W3Z", 727, 693},   {"VQH", 805, 804},
    {"JUQ", 797, 802},     {"QEF2W", 296, 1279},  {"OZW", 273, 1242},     {"GYV", 233, 1197},
    {"HUQ", 636, 802},     {"JUV", 797, 802},     {"PUZ", 808, 588},      {"HOQ", 762, 754},
    {"UQW", 762, 753},     {"UYQ57", 766, 757},   {"YQP", 767, 759},      {"WOX", 850, 744},
    {"YEZ", 721, 721},     {"QUV", 931, 1593},    {"DMX", 193, 773},      {"YEQ", 296, 1279},
    {"KJ3", 816, 909},     {"ZWY", 1025, 715},    {"QOZ", 171, 743},      {"VEQ", 163, 747},
    {"ZUQ", 794, 456},     {"ZUQ-2", 794, 559},   {"K7U3", 544, 454},     {"K7U3-X", 544, 454},
    {"ZIU35", 849, 764},   {"HoQeK", 721, 154},   {"QA3W3ZB", 635, 601},  {"QA3W3ZL", 635, 601},
    {"Link", 864, 550},    {"ZyrkB", 577, 433},   {"in_", 864, 550},      {"P_1", 864, 550},
    {"P_2", 864, 550},     {"ana_", 864, 550},    {"ir_", 864, 550},      {"Rolluik", 601, 1372},
    {"NoImage", 50, 50},   {"PZHO", 797, 800},
};
// Position of "HoQeK" in modules (its 34th entry); its image is added under a name that differs
// only in case.
constexpr int kHoQeKImage = 33;

constexpr Picture logos[] = {
    {"AppLogo", 293, 266}, {"Lantronix", 349, 64}, {"Logo100x35", 100, 35}, {"LogoSeal", 101, 96},
};

// The last exact match wins; 0 when none matches.
template<typename NameAt>
int lastExactMatch(int count, NameAt nameAt, const QString &name)
{
    // A miss leaves 0, the same index a match on the first entry gives, so an unknown module type
    // yields index 0, the "QWT" picture.
    int found = 0;
    for (int i = 0; i < count; ++i) {
        if (nameAt(i) == name)
            found = i;
    }
    return found;
}

} // namespace

TdmPictures::TdmPictures()
{
    // 0 to 70 inclusive gives 71 pictures, TouchMob_0 to TouchMob_70, each 60 by 60 and each image
    // named after its own source.
    for (int i = 0; i <= 70; ++i) {
        const QString name = QStringLiteral("TouchMob_") + QString::number(i);
        ilTouchMob.AddSource(name, QSize(60, 60));
        ilTouchMob.AddImage(name);
    }

    for (const Picture &p : icnsSources)
        ilIcns.AddSource(QString::fromLatin1(p.name), QSize(p.width, p.height));
    for (const char *name : icnsImages)
        ilIcns.AddImage(QString::fromLatin1(name));

    // Every flank picture is 37 by 39; "Los" lands at index 0 and "ReactLedInvers" at 10.
    for (const char *name : flankImages) {
        ilFlanks.AddSource(QString::fromLatin1(name), QSize(37, 39));
        ilFlanks.AddImage(QString::fromLatin1(name));
    }

    // Sources and images in one order, so the source position is the image index.
    for (int i = 0; i < int(std::size(modules)); ++i) {
        const Picture &p = modules[i];
        ilModules.AddSource(QString::fromLatin1(p.name), QSize(p.width, p.height));
        // This image spells its source differently; the list's own matching finds it all the same.
        ilModules.AddImage(i == kHoQeKImage ? QStringLiteral("HoqeK") : QString::fromLatin1(p.name));
    }

    for (const Picture &p : logos) {
        ilLogo.AddSource(QString::fromLatin1(p.name), QSize(p.width, p.height));
        ilLogo.AddImage(QString::fromLatin1(p.name));
    }
}

int TdmPictures::FindModuleBitmap(const QString &MemberType) const
{
    // As many pictures as the list has images.
    return lastExactMatch(ilModules.Count(), [this](int i) { return ilModules.SourceName(i); }, MemberType);
}

// Scans by image index in icnsImages order, so the result indexes images, not icnsSources:
// "Disconnected" gives 7 though it is source 13.
int TdmPictures::FindIcnsBitmap(const QString &MemberType) const
{
    return lastExactMatch(ilIcns.Count(), [this](int i) { return ilIcns.ImageSourceName(i); }, MemberType);
}
