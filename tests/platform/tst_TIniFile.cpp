/*
 * Exercises TIniFile through googletest cases that each write a file into a fresh temporary
 * directory, open it, and check what reads return, which writes throw GeneralError, and the exact
 * bytes that UpdateFile leaves on disk. Changes stay in the object until UpdateFile runs, or until
 * the object is destroyed while it still holds changes. A failed flush throws FileSystemError and
 * leaves Modified true, so the same object can retry. The last cases check that an unreadable or
 * special file, or a full disk, never gets overwritten and that the reason is reported.
 */
#include <optional>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/TIniFile.h"
#include "support/FullDisk.h"
#include "support/SpecialFiles.h"
#include "support/TestSupport.h"

namespace {

// Each test gets its own QTemporaryDir, removed with the fixture, so no file carries over from one
// test into the next.
class IniFileTest : public ::testing::Test
{
protected:
    QString path(const QString &name = QStringLiteral("app.ini")) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

struct ParseCase
{
    const char *value;
    int integer;   // ReadInteger with default -7
    bool boolean;  // ReadBool with default true
};

TEST_F(IniFileTest, ReadsNumbersAndBooleansWithTheirDefaults)
{
    // Worked values: "0x2711", "0X2711" and "$2711" are all hex for 10001. "2147483648" does not
    // fit an int, so it gives the default -7. The minimum int is spelled -2147483647 - 1 because
    // the literal 2147483648 is not an int. With a true default, only the entry that parses to 0
    // comes out false.
    const ParseCase cases[] = {
        {"10001", 10001, true},   {"0x2711", 10001, true}, {"0X2711", 10001, true}, {"$2711", 10001, true},
        {"-12", -12, true},       {"0", 0, false},         {"1", 1, true},          {"abc", -7, true},
        {"", -7, true},           {"12abc", -7, true},     {"0x", -7, true},        {"1.5", -7, true},
        {"2147483648", -7, true}, {"-2147483648", int(-2147483647 - 1), true},      {"$FFFFFFFF", -1, true},
        {"TRUE", -7, true},
    };
    // Case i is stored under key "k" followed by i in a single section, and the read loop rebuilds
    // the same name with arg(i).
    QByteArray text = "[Com]\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        text += "k" + QByteArray::number(qulonglong(i)) + "=" + cases[i].value + "\n";
    dvtest::writeFile(path(), text);

    const TIniFile ini(path());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QString key = QStringLiteral("k%1").arg(i);
        EXPECT_EQ(ini.ReadInteger("Com", key, -7), cases[i].integer) << cases[i].value;
        EXPECT_EQ(ini.ReadBool("Com", key, true), cases[i].boolean) << cases[i].value;
    }
    EXPECT_FALSE(ini.ReadBool("Com", "k5", true)); // "0" is false even against a true default
    EXPECT_EQ(ini.ReadString("Com", "missing", "dflt"), "dflt");
    // An absent section falls back to the default just as an absent key does.
    EXPECT_EQ(ini.ReadString("Nope", "k0", "dflt"), "dflt");
}

TEST_F(IniFileTest, MatchesSectionsAndKeysWithoutRegardToCase)
{
    // The input mixes a comment, CRLF and LF line ends, spaces around the key and value, and the
    // same section spelled twice.
    dvtest::writeFile(path(), "; comment\n[PATH]\r\n  ProjDir = /p/Proj/ \r\n\r\n[path]\nOther=x\n");
    TIniFile ini(path());
    // The spaces around "ProjDir" and "/p/Proj/" are trimmed on read.
    EXPECT_EQ(ini.ReadString("path", "projdir", ""), "/p/Proj/");
    EXPECT_EQ(ini.ReadString("Path", "PROJDIR", ""), "/p/Proj/");
    EXPECT_EQ(ini.ReadString("Path", "other", ""), "x"); // a repeated section is one section

    // The key keeps its spelling from the file, ProjDir, even though PROJDIR is written here. On
    // rewrite that line loses its surrounding spaces.
    ini.WriteString("path", "PROJDIR", "/q/");
    ini.WriteString("Com", "LanHost", "10.0.0.2");
    // COM lands in the Com section made on the previous line, and the new key is spelled as
    // written.
    ini.WriteString("COM", "lanport", "10001");
    ini.UpdateFile();
    // Sections keep the spelling with which they first entered the object; the comment, the
    // second appearance of the section and the line ends stay where they were.
    EXPECT_EQ(dvtest::readFile(path()),
              "; comment\n[PATH]\r\nProjDir=/q/\r\n\r\n[path]\nOther=x\n\n[Com]\nLanHost=10.0.0.2\nlanport=10001\n\n");
}

TEST_F(IniFileTest, WritesOnlyAtAFlushOrWhenFreedWithChanges)
{
    {
        TIniFile ini(path());
        ini.WriteBool("O1M", "Only1Module", true);
        ini.WriteInteger("Com", "LanPort", 10001);
        // Writing only changes the object; no file exists before the flush.
        EXPECT_FALSE(QFileInfo::exists(path()));
        ini.UpdateFile();
        EXPECT_EQ(dvtest::readFile(path()), "[O1M]\nOnly1Module=1\n\n[Com]\nLanPort=10001\n\n");
        // A successful flush clears Modified.
        EXPECT_FALSE(ini.Modified());
        ini.WriteBool("O1M", "Only1Module", false);
    } // freed with an unsaved change: written
    // A fresh object reads false, so the destructor flushed the pending change.
    EXPECT_EQ(TIniFile(path()).ReadBool("O1M", "Only1Module", true), false);

    {
        TIniFile unchanged(path());
        // The file is replaced after the object has read it. Because the object holds no change,
        // its destructor must not write, and the replacement survives.
        dvtest::writeFile(path(), "[Other]\nx=1\n");
    } // nothing written: the object held no changes
    EXPECT_EQ(dvtest::readFile(path()), "[Other]\nx=1\n");
}

TEST_F(IniFileTest, RefusesWritesThatWouldCorruptTheFile)
{
    dvtest::writeFile(path(), "[path]\nProjDir=/a/\n");
    TIniFile ini(path());
    // A newline in a value would start a new section on the next read, so the write is refused.
    EXPECT_THROW(ini.WriteString("path", "ProjDir", "/a/\n[Com]\nLanHost=evil"), GeneralError);
    EXPECT_THROW(ini.WriteString("path", "ProjDir", "/a/\r"), GeneralError);
    EXPECT_THROW(ini.WriteString("pa\nth", "ProjDir", "/b/"), GeneralError);
    EXPECT_THROW(ini.WriteString("path", "Proj=Dir", "/b/"), GeneralError);
    EXPECT_THROW(ini.WriteString("pa]th", "ProjDir", "/b/"), GeneralError);
    // None of the refused writes left a pending change or altered the held value.
    EXPECT_FALSE(ini.Modified());
    EXPECT_EQ(ini.ReadString("path", "ProjDir", ""), "/a/");
    // An '=' and inner spaces inside a value are accepted and read back whole.
    ini.WriteString("path", "ProjDir", "/with = sign/");
    ini.UpdateFile();
    EXPECT_EQ(TIniFile(path()).ReadString("path", "ProjDir", ""), "/with = sign/");
}

TEST_F(IniFileTest, AFailedFlushIsReportedAndLeavesTheFileAlone)
{
    // The parent folder does not exist, so the flush cannot create the file.
    const QString blocked = m_dir.filePath("no-such-folder/app.ini");
    TIniFile ini(blocked);
    ini.WriteString("Com", "LanHost", "h");
    EXPECT_THROW(ini.UpdateFile(), FileSystemError);
    // The change is still pending after the failure.
    EXPECT_TRUE(ini.Modified());
}

TEST_F(IniFileTest, KeepsNonAsciiTextAndReadsAByteOrderMark)
{
    // A UTF-8 byte-order mark precedes UTF-8 text, and the mark is not taken into the section
    // name.
    dvtest::writeFile(path(), "\xEF\xBB\xBF[Client]\nnaam=Caf\xC3\xA9 M\xC3\xBCller\n");
    TIniFile ini(path());
    EXPECT_EQ(ini.ReadString("Client", "naam", ""), QStringLiteral("Café Müller"));
    ini.WriteString("Client", "email", QStringLiteral("é@x"));
    ini.UpdateFile();
    EXPECT_EQ(TIniFile(path()).ReadString("Client", "email", ""), QStringLiteral("é@x"));
}

TEST_F(IniFileTest, WritesBackWhatItDoesNotUnderstandWhereItStood)
{
    struct Case
    {
        const char *name;
        QByteArray before;
        const char *section;
        const char *key;
        QString value;
        QByteArray after;
    };
    const Case cases[] = {
        {"comments and lines before the first section",
         "; written by hand\nstray=1\n[A]\n; the port\nk=1\n\n; next\n[B]\n", "A", "k2", "v",
         "; written by hand\nstray=1\n[A]\n; the port\nk=1\nk2=v\n\n; next\n[B]\n"},
        {"a key into a section that holds only a comment", "[A]\n; nothing yet\n\n", "A", "k", "v",
         "[A]\n; nothing yet\nk=v\n\n"},
        {"a new section after a file without a final empty line", "; only a comment", "S", "k", "v",
         "; only a comment\n\n[S]\nk=v\n\n"},
        {"Latin-1 stays Latin-1", "[path]\nProjDir=/p/Caf\xE9/\n", "path", "Other", QStringLiteral("\u00FC"),
         "[path]\nProjDir=/p/Caf\xE9/\nOther=\xFC\n"},
        {"Latin-1 that must hold more becomes UTF-8", "[path]\nProjDir=/p/Caf\xE9/\n", "path", "Other",
         QStringLiteral("\u20AC"), "[path]\nProjDir=/p/Caf\xC3\xA9/\nOther=\xE2\x82\xAC\n"},
        {"a byte-order mark stays", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "2", "\xEF\xBB\xBF[A]\nk=2\n"},
    };
    for (const Case &c : cases) {
        dvtest::writeFile(path(), c.before);
        TIniFile ini(path());
        ini.WriteString(c.section, c.key, c.value);
        ini.UpdateFile();
        EXPECT_EQ(dvtest::readFile(path()), c.after) << c.name;
    }

    // A lone Latin-1 byte is read as é rather than rejected.
    dvtest::writeFile(path(), "[path]\nProjDir=/p/Caf\xE9/\n");
    EXPECT_EQ(TIniFile(path()).ReadString("path", "ProjDir", ""), QStringLiteral("/p/Caf\u00E9/"));
}

TEST_F(IniFileTest, WhatIsWrittenReadsBackTheSameOrIsRefused)
{
    struct Case
    {
        const char *section;
        const char *key;
        const char *value;
        bool stored;
    };
    // Values with leading or trailing blanks are refused because trimming on read would change
    // them. Keys starting with ';' or '[' would read back as a comment or a section. An empty or
    // padded section name is refused as well.
    const Case cases[] = {
        {"A", "k", "a = b ; c", true}, {"A", "k", ";not a comment", true}, {"A", "k", "[not a section]", true},
        {"A", "two words", "v", true},  {"A", "k", "", true},                {"A", "k", " leading", false},
        {"A", "k", "trailing ", false}, {"A", "k", "\t", false},             {"A", ";key", "v", false},
        {"A", "[key", "v", false},      {"A", " key", "v", false},           {"A", "key ", "v", false},
        {" A", "k", "v", false},        {"A ", "k", "v", false},             {"", "k", "v", false},
    };
    for (const Case &c : cases) {
        // Removing the file first makes each case start from nothing.
        QFile::remove(path());
        TIniFile ini(path());
        if (!c.stored) {
            EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), GeneralError) << c.section << "|" << c.key << "|" << c.value;
            EXPECT_FALSE(ini.Modified());
            continue;
        }
        ini.WriteString(c.section, c.key, c.value);
        // A second section after the tested value proves that values like "[not a section]" do not
        // break how the following lines parse.
        ini.WriteString("Z", "after", "still here");
        ini.UpdateFile();
        const TIniFile reread(path());
        EXPECT_EQ(reread.ReadString(c.section, c.key, "missing"), c.value) << c.key << "=" << c.value;
        EXPECT_EQ(reread.ReadString("Z", "after", ""), "still here") << c.key << "=" << c.value;
    }
}

// The file system sees this thread as an ordinary user for the scope's lifetime, so a file can be
// made unreadable to the test even when it runs as the superuser.
class ScopedOrdinaryUser
{
public:
    // The fsuid is lowered only for the superuser. Any other user is already subject to permission
    // checks, and setfsuid changes only the file-system identity of this thread.
    ScopedOrdinaryUser()
    {
        if (::geteuid() == 0)
            ::setfsuid(65534);
    }
    // Restores file-system uid 0 so the test can inspect and clean up the file afterwards.
    ~ScopedOrdinaryUser()
    {
        if (::geteuid() == 0)
            ::setfsuid(0);
    }
};

// Whatever stands in the settings file's place and cannot be read as one is named with the reason
// and never written over, nor waited on.
TEST_F(IniFileTest, NeverWritesOverAFileItCouldNotRead)
{
    const QByteArray original = "[path]\nProjDir=/p/Proj/\n[Recent]\nDir1=/p/Proj/\n";
    const struct
    {
        const char *what;
        std::optional<dvtest::SpecialFile> special; // a file this user may not read when none
        const char *reason;
    } cases[] = {
        {"a file it may not read", std::nullopt, "Permission denied"},
        {"a FIFO", dvtest::SpecialFile::Fifo, "het is een FIFO, geen gewoon bestand"},
        {"a socket", dvtest::SpecialFile::Socket, "het is een socket, geen gewoon bestand"},
        {"a link to a FIFO", dvtest::SpecialFile::LinkToFifo, "het is een FIFO, geen gewoon bestand"},
        {"a link to a device", dvtest::SpecialFile::LinkToDevice, "het is een apparaat, geen gewoon bestand"},
    };
    // The directory is opened to everyone so the lowered file-system uid can still reach the
    // entries inside it.
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0777), 0);
    // Its released() count, checked at the end, must stay zero; a non-zero count would mean a
    // reader blocked on a FIFO and had to be freed.
    const dvtest::FifoReleaser releaser;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file, named from its description with spaces turned into
        // underscores.
        const QString file = path(QString::fromLatin1(c.what).replace(' ', '_') + QStringLiteral(".ini"));
        if (c.special) {
            ASSERT_TRUE(dvtest::makeSpecialFile(*c.special, file));
        } else {
            dvtest::writeFile(file, original);
            // Mode 0222 lets anyone write but no one read. The object could therefore physically
            // overwrite the file, which is what makes the refusal meaningful.
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0222), 0);
        }
        // The entry kind is recorded so the test can confirm that no special file was replaced by
        // a regular one.
        const QString before = dvtest::entryKind(file);
        {
            ScopedOrdinaryUser user;
            // Held in a unique_ptr so the destructor runs at a chosen point while the
            // ordinary-user scope is still active.
            auto ini = std::make_unique<TIniFile>(file);
            // ReadError carries the reason the constructor could not read the file.
            EXPECT_TRUE(ini->ReadError().contains(c.reason)) << ini->ReadError().toStdString();
            EXPECT_EQ(ini->ReadString("path", "ProjDir", "none"), "none");
            ini->WriteString("path", "ProjDir", "/other/");
            try {
                ini->UpdateFile();
                ADD_FAILURE() << "a flush over an unreadable file succeeded";
            } catch (const FileSystemError &e) {
                // The error message must name the file that was not written.
                EXPECT_TRUE(e.message().contains(file)) << e.message().toStdString();
            }
            ini.reset(); // freed with an unsaved change: still not written
        }
        EXPECT_EQ(dvtest::entryKind(file), before);
        if (!c.special) {
            // Owner read access is restored so the test can compare the untouched contents.
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
            EXPECT_EQ(dvtest::readFile(file), original);
        }
    }
    EXPECT_EQ(releaser.released(), 0) << "a reader waited on a FIFO and had to be let go";
}

TEST_F(IniFileTest, AFullDiskKeepsTheFileAndSaysWhy)
{
    dvtest::FullDisk disk;
    DV_REQUIRE_FULL_DISK(disk);
    const QString file = disk.path() + QStringLiteral("/DVAccessCTRL.ini");
    const QByteArray original = "[Com]\nLanHost=10.0.0.2\nLanPort=10001\n\n";
    dvtest::writeFile(file, original);
    // The disk is filled only after the original file is in place, so the flush is the write that
    // runs out of space.
    disk.fill();

    TIniFile ini(file);
    ini.WriteString("Com", "LanHost", "10.0.0.3");
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "a flush onto a full disk succeeded";
    } catch (const FileSystemError &e) {
        EXPECT_TRUE(e.message().contains("No space left on device")) << e.message().toStdString();
    }
    EXPECT_TRUE(ini.Modified());
    // The failed flush left the old bytes intact, not a truncated file.
    EXPECT_EQ(dvtest::readFile(file), original);

    disk.release();
    // Once space is freed, the same object retries and succeeds because the change was kept
    // pending.
    ini.UpdateFile();
    EXPECT_EQ(TIniFile(file).ReadString("Com", "LanHost", ""), "10.0.0.3");
}

} // namespace
