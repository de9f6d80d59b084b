/*
 * Turns a file number into the bare name of a project, mobile or touch file, reports how many
 * names each list holds, and copies the whole of one stream into another device. The three lists
 * share one lookup template, so they follow the same range and extension rules.
 */
#include "data/uFileNames.h"

#include <iterator>

#include <QByteArray>
#include <QIODevice>

#include "platform/Errors.h"

namespace {

// An entry's position is the index that the table openers pass to GetFileName; for example, QUV
// sits at position 12.
constexpr const char *ProjectFileNames[] = {
    "ProjSett",   "Members",      "VQH",          "KJ3",           "QEF2W",          "DMX",       "JUQ",
    "JUV",        "EXTMSG",       "OZW",          "ZAQ",           "EzYav",          "QUV",       "HUQ",
    "YavKuw",     "YavPeruz",     "YavKH3",       "QWT",           "GYV",            "YEQ",       "WOX",
    "PUZ",        "MTAct",        "MTAddMembers", "MTBut",         "MTCommAct",      "MTCommBut", "MTNav",
    "MTReact",    "MTSettings",   "MTSpeedAct",   "MTSpeedBut",    "NuVoPlayers",    "NuvoFavorites",
    "SonosPlayers", "SonosFavorites", "WOLAct",   "React",         "ZWY",            "KEJ",       "LaatsteTest",
};

constexpr const char *MobileFileNames[] = {
    "ProjSett", "Members", "GYV", "iPhoneAct", "iPhoneBut", "iPhoneNav", "iPhoneSettings",
};

constexpr const char *TouchFileNames[] = {
    "ProjSett",  "Members",   "GYV",     "WOX",     "DMX",        "MTAct",      "MTAddMembers", "MTBut",
    "MTCommAct", "MTCommBut", "MTNav",   "MTReact", "MTSettings", "MTSpeedAct", "MTSpeedBut",   "MTSpeedButtons",
};

template<size_t N>
QString nameAt(const char *const (&table)[N], int index)
{
    // The sign is tested before the cast, so an index of -1 cannot wrap to a huge size_t and slip
    // past the bound.
    if (index < 0 || size_t(index) >= N)
        return {};
    // Index 0 of each list gives ProjSett.ini; index 1 gives Members.xml.
    return QString::fromLatin1(table[index]) + (index == 0 ? QLatin1String(".ini") : QLatin1String(".xml"));
}

} // namespace

QString GetFileName(int index)
{
    return nameAt(ProjectFileNames, index);
}

QString GetMobielFileName(int index)
{
    return nameAt(MobileFileNames, index);
}

QString GetTouchFileName(int index)
{
    return nameAt(TouchFileNames, index);
}

int ProjectFileCount()
{
    // The count comes from the array itself, so it follows any entry that is added or removed.
    return int(std::size(ProjectFileNames));
}

int MobileFileCount()
{
    return int(std::size(MobileFileNames));
}

int TouchFileCount()
{
    return int(std::size(TouchFileNames));
}

void DataSnapStream2FileStream(QIODevice &source, QIODevice &target)
{
    // A stream may deliver a short read long before its end, so only an empty read ends the copy.
    // The source is read whole before the first byte reaches the target.
    constexpr qint64 chunk = 1024 * 1024;
    QByteArray content;
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(buffer.data(), chunk);
        if (n < 0)
            throw FileSystemError(QStringLiteral("Stream read failed: %1").arg(source.errorString()));
        if (n == 0)
            break;
        content.append(buffer.constData(), n);
    }
    // A partial write is treated the same as a failed one, because the written count must equal
    // the whole buffered content.
    if (target.write(content) != content.size())
        throw FileSystemError(QStringLiteral("Stream write failed: %1").arg(target.errorString()));
}
