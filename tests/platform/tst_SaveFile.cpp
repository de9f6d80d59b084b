#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TableTestData.h"
#include "platform/Errors.h"
#include "platform/SaveFile.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"

namespace {

QStringList temporaries(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*") + SaveFile::temporarySuffix() + QStringLiteral("*")},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

TEST(SaveFileTest, AFullDiskIsAnErrorWithItsReasonAndKeepsTheOldFile)
{
    dvtest::FullDisk disk;
    DV_REQUIRE_FULL_DISK(disk);
    const QString target = disk.path() + QStringLiteral("/t.xml");
    const QByteArray original(3000, 'o');
    dvtest::writeFile(target, original);
    disk.fill();

    // Small writes stay in a buffer until the end, large ones fail at once: both must fail.
    for (const qsizetype size : {qsizetype(10), qsizetype(100000)}) {
        try {
            SaveFile::write(target, QByteArray(size, 'n'));
            ADD_FAILURE() << "a save of " << size << " bytes onto a full disk succeeded";
        } catch (const FileSystemError &e) {
            EXPECT_TRUE(e.message().contains("No space left on device")) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains("t.xml")) << e.message().toStdString();
        }
        EXPECT_EQ(dvtest::readFile(target), original);
        EXPECT_TRUE(temporaries(disk.path()).isEmpty()) << temporaries(disk.path()).join(' ').toStdString();
    }

    disk.release();
    SaveFile::write(target, "new");
    EXPECT_EQ(dvtest::readFile(target), "new");
}

TEST(SaveFileTest, ATableSaveOntoAFullDiskKeepsTheTableFile)
{
    dvtest::FullDisk disk;
    DV_REQUIRE_FULL_DISK(disk);
    const QString file = disk.path() + QStringLiteral("/Members.xml");
    TClientDataSet table;
    tabletest::defineMembers(table);
    table.CreateDataSet();
    tabletest::addMember(table, "M1", "Voordeur", 1, 10, "QUV_41");
    table.SaveToFile(file);
    const QByteArray saved = dvtest::readFile(file);
    ASSERT_FALSE(saved.isEmpty());

    disk.fill();
    tabletest::addMember(table, "M2", "Achterdeur", 1, 11, "QUV_41");
    EXPECT_THROW(table.SaveToFile(file), FileSystemError);
    EXPECT_EQ(dvtest::readFile(file), saved);
}

TEST(SaveFileTest, RemovesOnlyLeftoversOfItsTargetThatNoWriterHolds)
{
    QTemporaryDir dir;
    const auto at = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    const char *leftover = "t.xml.dvsave-AbC123";
    const char *held = "t.xml.dvsave-Zz9Zz9";
    const char *survivors[] = {"t.xml.dvsave-notours", "t.xml.dvsave-AbC12", "t.xml.bak", "other.xml.dvsave-AbC123",
                               "t.xml.dvsave-AbC123.old", "xt.xml.dvsave-AbC123"};
    dvtest::writeFile(at(leftover), "half a file");
    dvtest::writeFile(at(held), "a save in progress");
    for (const char *name : survivors)
        dvtest::writeFile(at(name), "not ours");
    ASSERT_TRUE(QFile::link(at("t.xml.bak"), at("t.xml.dvsave-Link00")));

    const int writer = ::open(QFile::encodeName(at(held)).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    SaveFile::write(at("t.xml"), "saved");
    ::close(writer);

    EXPECT_EQ(dvtest::readFile(at("t.xml")), "saved");
    EXPECT_FALSE(QFile::exists(at(leftover)));
    EXPECT_TRUE(QFile::exists(at(held)));
    EXPECT_TRUE(QFileInfo(at("t.xml.dvsave-Link00")).isSymLink());
    for (const char *name : survivors)
        EXPECT_EQ(dvtest::readFile(at(name)), "not ours") << name;
}

TEST(SaveFileTest, KeepsPermissionsAndWritesThroughASymbolicLink)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.ini"));
    const QString link = dir.filePath(QStringLiteral("link.ini"));
    dvtest::writeFile(real, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(real, link));

    SaveFile::write(link, "new");

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(dvtest::readFile(real), "new");
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_TRUE(temporaries(dir.path()).isEmpty());
}

} // namespace
