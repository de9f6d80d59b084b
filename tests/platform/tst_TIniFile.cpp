#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/TIniFile.h"
#include "support/TestSupport.h"

namespace {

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
    const ParseCase cases[] = {
        {"10001", 10001, true},   {"0x2711", 10001, true}, {"0X2711", 10001, true}, {"$2711", 10001, true},
        {"-12", -12, true},       {"0", 0, false},         {"1", 1, true},          {"abc", -7, true},
        {"", -7, true},           {"12abc", -7, true},     {"0x", -7, true},        {"1.5", -7, true},
        {"2147483648", -7, true}, {"-2147483648", int(-2147483647 - 1), true},      {"$FFFFFFFF", -1, true},
        {"TRUE", -7, true},
    };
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
    EXPECT_EQ(ini.ReadString("Nope", "k0", "dflt"), "dflt");
}

TEST_F(IniFileTest, MatchesSectionsAndKeysWithoutRegardToCase)
{
    dvtest::writeFile(path(), "; comment\n[PATH]\r\n  ProjDir = /p/Proj/ \r\n\r\n[path]\nOther=x\n");
    TIniFile ini(path());
    EXPECT_EQ(ini.ReadString("path", "projdir", ""), "/p/Proj/");
    EXPECT_EQ(ini.ReadString("Path", "PROJDIR", ""), "/p/Proj/");
    EXPECT_EQ(ini.ReadString("Path", "other", ""), "x"); // a repeated section is one section

    ini.WriteString("path", "PROJDIR", "/q/");
    ini.WriteString("Com", "LanHost", "10.0.0.2");
    ini.WriteString("COM", "lanport", "10001");
    ini.UpdateFile();
    // Sections keep the spelling with which they first entered the object.
    EXPECT_EQ(dvtest::readFile(path()), "[PATH]\nProjDir=/q/\nOther=x\n\n[Com]\nLanHost=10.0.0.2\nlanport=10001\n\n");
}

TEST_F(IniFileTest, WritesOnlyAtAFlushOrWhenFreedWithChanges)
{
    {
        TIniFile ini(path());
        ini.WriteBool("O1M", "Only1Module", true);
        ini.WriteInteger("Com", "LanPort", 10001);
        EXPECT_FALSE(QFileInfo::exists(path()));
        ini.UpdateFile();
        EXPECT_EQ(dvtest::readFile(path()), "[O1M]\nOnly1Module=1\n\n[Com]\nLanPort=10001\n\n");
        EXPECT_FALSE(ini.Modified());
        ini.WriteBool("O1M", "Only1Module", false);
    } // freed with an unsaved change: written
    EXPECT_EQ(TIniFile(path()).ReadBool("O1M", "Only1Module", true), false);

    {
        TIniFile unchanged(path());
        dvtest::writeFile(path(), "[Other]\nx=1\n");
    } // nothing written: the object held no changes
    EXPECT_EQ(dvtest::readFile(path()), "[Other]\nx=1\n");
}

TEST_F(IniFileTest, RefusesWritesThatWouldCorruptTheFile)
{
    dvtest::writeFile(path(), "[path]\nProjDir=/a/\n");
    TIniFile ini(path());
    EXPECT_THROW(ini.WriteString("path", "ProjDir", "/a/\n[Com]\nLanHost=evil"), GeneralError);
    EXPECT_THROW(ini.WriteString("path", "ProjDir", "/a/\r"), GeneralError);
    EXPECT_THROW(ini.WriteString("pa\nth", "ProjDir", "/b/"), GeneralError);
    EXPECT_THROW(ini.WriteString("path", "Proj=Dir", "/b/"), GeneralError);
    EXPECT_THROW(ini.WriteString("pa]th", "ProjDir", "/b/"), GeneralError);
    EXPECT_FALSE(ini.Modified());
    EXPECT_EQ(ini.ReadString("path", "ProjDir", ""), "/a/");
    ini.WriteString("path", "ProjDir", "/with = sign/");
    ini.UpdateFile();
    EXPECT_EQ(TIniFile(path()).ReadString("path", "ProjDir", ""), "/with = sign/");
}

TEST_F(IniFileTest, AFailedFlushIsReportedAndLeavesTheFileAlone)
{
    const QString blocked = m_dir.filePath("no-such-folder/app.ini");
    TIniFile ini(blocked);
    ini.WriteString("Com", "LanHost", "h");
    EXPECT_THROW(ini.UpdateFile(), FileSystemError);
    EXPECT_TRUE(ini.Modified());
}

TEST_F(IniFileTest, KeepsNonAsciiTextAndReadsAByteOrderMark)
{
    dvtest::writeFile(path(), "\xEF\xBB\xBF[Client]\nnaam=Caf\xC3\xA9 M\xC3\xBCller\n");
    TIniFile ini(path());
    EXPECT_EQ(ini.ReadString("Client", "naam", ""), QStringLiteral("Café Müller"));
    ini.WriteString("Client", "email", QStringLiteral("é@x"));
    ini.UpdateFile();
    EXPECT_EQ(TIniFile(path()).ReadString("Client", "email", ""), QStringLiteral("é@x"));
}

} // namespace
