/*
 * Checks two parts of the file-name module. The first is the lookups that turn an index into a
 * project, mobile or touch file name, together with each list's count. The second is
 * DataSnapStream2FileStream, which must copy a sequential source to its end when every read
 * returns only part of the data. TricklingDevice serves such reads from memory, and pattern gives
 * bytes that expose any misplaced chunk.
 */
#include <QBuffer>

#include <gtest/gtest.h>

#include "data/uFileNames.h"

TEST(FileNamesTest, IndexesNameTheirFiles)
{
    const struct
    {
        QString (*fn)(int);
        int index;
        const char *name;
    } cases[] = {
        {GetFileName, 0, "ProjSett.ini"},          {GetFileName, 1, "Members.xml"},
        {GetFileName, 12, "QUV.xml"},              {GetFileName, 32, "NuVoPlayers.xml"},
        {GetFileName, 33, "NuvoFavorites.xml"},    {GetFileName, 40, "LaatsteTest.xml"},
        {GetFileName, 41, ""},                     {GetFileName, -1, ""},
        {GetMobielFileName, 0, "ProjSett.ini"},    {GetMobielFileName, 6, "iPhoneSettings.xml"},
        {GetMobielFileName, 7, ""},                {GetTouchFileName, 15, "MTSpeedButtons.xml"},
        {GetTouchFileName, 16, ""},
    };
    // An index one past the last, like 41 with 41 project files, and a negative index both give an
    // empty name.
    for (const auto &c : cases)
        EXPECT_EQ(c.fn(c.index), QString::fromLatin1(c.name)) << c.index;
    EXPECT_EQ(ProjectFileCount(), 41);
    EXPECT_EQ(MobileFileCount(), 7);
    EXPECT_EQ(TouchFileCount(), 16);
}

namespace {

// A stream that hands out at most `step` bytes per read, as a network stream may.
class TricklingDevice : public QIODevice
{
public:
    TricklingDevice(QByteArray data, qint64 step)
        : m_data(std::move(data))
        , m_step(step)
    {
        open(QIODevice::ReadOnly);
    }
    // Sequential, so a reader cannot rely on a size and must keep reading until a read returns
    // nothing.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        // Returns the smallest of the caller's room, the step and what is left. So 3000 bytes in
        // steps of 1000 take three reads, and the fourth returns 0.
        const qint64 n = std::min({max, m_step, qint64(m_data.size()) - m_pos});
        memcpy(out, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_step;
    qint64 m_pos = 0;
};

QByteArray pattern(qint64 size)
{
    QByteArray b(size, Qt::Uninitialized);
    // Adding i / 251 shifts the sequence every 251 bytes. The bytes then don't repeat every 256,
    // so a chunk copied to the wrong place changes the result.
    for (qint64 i = 0; i < size; ++i)
        b[i] = char((i * 7 + i / 251) & 0xFF);
    return b;
}

} // namespace

TEST(FileNamesTest, StreamCopyReadsToTheEndWhateverTheReadSizes)
{
    const struct
    {
        qint64 size;
        qint64 step;
    } cases[] = {{0, 1 << 20}, {1 << 20, 1 << 20}, {2621440, 1 << 20}, {2621440, 65536}, {3000, 1000}};
    for (const auto &c : cases) {
        const QByteArray data = pattern(c.size);
        TricklingDevice source(data, c.step);
        // The target already holds head and is opened to append, so the copy must add after it,
        // not overwrite it.
        QByteArray written("head");
        QBuffer target(&written);
        target.open(QIODevice::WriteOnly | QIODevice::Append);
        DataSnapStream2FileStream(source, target);
        EXPECT_EQ(written, "head" + data) << c.size << " in reads of " << c.step;
    }
}
