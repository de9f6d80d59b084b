#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include "data/DataMod.h"
#include "data/TableDefinitions.h"
#include "data/uOpenDataSets.h"
#include "platform/Errors.h"
#include "DataModuleFixture.h"
#include "support/FullDisk.h"
#include "support/SpecialFiles.h"

namespace {

const QByteArray kAnchor = R"(<FIELD attrname="MemberID" fieldtype="string" WIDTH="20"/>)";
const QByteArray kSelectable = R"(<FIELD attrname="Selectable" fieldtype="i4"/>)";
const QByteArray kLive = R"(<FIELD attrname="Live" fieldtype="i4"/>)";
const QByteArray kGroup16 = R"(<FIELD attrname="Group" fieldtype="i2"/>)";
const QByteArray kGroup32 = R"(<FIELD attrname="Group" fieldtype="i4"/>)";

// A member file as an older program wrote it: the given head of field definitions, then the
// other member columns, and two rows.
QByteArray oldMemberFile(const QByteArray &head)
{
    QByteArray fields = head;
    for (const FieldDef &d : MembersDefinition().stored) {
        if (QStringList{"MemberID", "Selectable", "Live", "Group"}.contains(d.name))
            continue;
        const QByteArray name = d.name.toLatin1();
        if (d.type == FieldType::String)
            fields += "<FIELD attrname=\"" + name + "\" fieldtype=\"string\" WIDTH=\"" + QByteArray::number(d.size) + "\"/>";
        else if (d.type == FieldType::Boolean)
            fields += "<FIELD attrname=\"" + name + "\" fieldtype=\"boolean\"/>";
        else
            fields += "<FIELD attrname=\"" + name + "\" fieldtype=\"i4\"/>";
    }
    return "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields
        + "</FIELDS><PARAMS/></METADATA><ROWDATA>"
          "<ROW MemberID=\"KP1\" Name=\"Voordeur\" Group=\"1\" Address=\"5\" Version=\"QUV_45\"/>"
          "<ROW MemberID=\"KP2\" Name=\"Garage &amp; tuin\" Group=\"3\" Address=\"200\" Version=\"QUV_41\"/>"
          "</ROWDATA></DATAPACKET>";
}

// Every entry of a folder with what it holds: a file its bytes, a link where it leads.
QMap<QString, QByteArray> folderEntries(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    const QFileInfoList infos =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : infos) {
        const QString kind = dvtest::entryKind(info.filePath());
        entries[info.fileName()] = kind == "file" ? dvtest::readFile(info.filePath()) : kind.toUtf8();
    }
    return entries;
}

QByteArray firstField(const QByteArray &text)
{
    const qsizetype from = text.indexOf("<FIELD ");
    return text.mid(from, text.indexOf("/>", from) + 2 - from);
}

// What stands where a table file should be, made from a valid file of the table (valid) and the
// name of one of its integer fields (number); each is refused at the open and left as it is.
struct UnreadableEntry
{
    const char *name;
    QByteArray (*text)(QByteArray valid, const QByteArray &number);
    void (*place)(const QString &file);  // instead of a text: something that is no plain file
    const char *error;
};

QByteArray withRows(QByteArray valid, const QByteArray &rows)
{
    return valid.replace("</ROWDATA>", rows + "</ROWDATA>");
}

// valid with one row more, modified, and the change log given in place of any it had.
QByteArray withChangeLog(QByteArray valid, const QByteArray &number, const QByteArray &log)
{
    valid = withRows(valid, "<ROW RowState=\"8\" " + number + "=\"7\"/>");
    const qsizetype at = valid.indexOf(" CHANGE_LOG=\"");
    if (at >= 0)
        valid.remove(at, valid.indexOf('"', at + 13) + 1 - at);
    return valid.replace("<PARAMS", "<PARAMS CHANGE_LOG=\"" + log + "\"");
}

const QByteArray kUtf8AndAStrayByte = "<ROW Note=\"Caf\xc3\xa9 \xc3\x96konomie \xe2\x82\xac" "5\"/><ROW Note=\"\xe9\"/>";

const UnreadableEntry kUnreadableEntries[] = {
    {"an empty file", [](QByteArray, const QByteArray &) { return QByteArray(); }, nullptr, "het bestand is leeg"},
    {"no packet", [](QByteArray, const QByteArray &) { return QByteArray("this is no packet"); }, nullptr, "Ongeldig tabelbestand: "},
    {"a truncated file", [](QByteArray v, const QByteArray &) { return v.left(v.size() - 40); }, nullptr, "Ongeldig tabelbestand: "},
    {"a NUL byte", [](QByteArray v, const QByteArray &) { return v.replace("<ROWDATA>", QByteArray("<ROWDATA>\0", 10)); },
     nullptr, "Ongeldig tabelbestand: "},
    {"another root", [](QByteArray v, const QByteArray &) { return v.replace("DATAPACKET", "DATASET"); }, nullptr,
     "het hoofdelement is geen DATAPACKET"},
    {"no FIELDS",
     [](QByteArray v, const QByteArray &) { return v.remove(v.indexOf("<FIELDS>"), v.indexOf("</FIELDS>") + 9 - v.indexOf("<FIELDS>")); },
     nullptr, "FIELDS ontbreekt"},
    {"a field defined twice", [](QByteArray v, const QByteArray &) { return v.replace("</FIELDS>", firstField(v) + "</FIELDS>"); },
     nullptr, "twee keer gedefinieerd"},
    {"a huge WIDTH", [](QByteArray v, const QByteArray &) { return v.replace("WIDTH=\"20\"", "WIDTH=\"99999999999\""); },
     nullptr, "ongeldige WIDTH"},
    {"a field without fieldtype", [](QByteArray v, const QByteArray &) { return v.replace(" fieldtype=\"string\"", ""); },
     nullptr, "heeft geen fieldtype"},
    {"a nested field",
     [](QByteArray v, const QByteArray &) {
         return v.replace("</FIELDS>", "<FIELD attrname=\"Sub\" fieldtype=\"nested\"><FIELDS/></FIELD></FIELDS>");
     },
     nullptr, "geneste gegevens"},
    {"deep nesting",
     [](QByteArray v, const QByteArray &) { return withRows(v, "<ROW>" + QByteArray("<n>").repeated(20000) + QByteArray("</n>").repeated(20000) + "</ROW>"); },
     nullptr, "onverwacht element n in ROW"},
    {"a value that is no number", [](QByteArray v, const QByteArray &number) { return withRows(v, "<ROW " + number + "=\"twelve\"/>"); },
     nullptr, "is geen geldige"},
    {"a value given twice",
     [](QByteArray v, const QByteArray &number) { return withRows(v, "<ROW " + number + "=\"1\" " + number + "=\"2\"/>"); }, nullptr,
     "staat twee keer in een rij"},
    {"a bad RowState", [](QByteArray v, const QByteArray &) { return withRows(v, "<ROW RowState=\"x\"/>"); }, nullptr, "ongeldige RowState"},
    {"a bad change log", [](QByteArray v, const QByteArray &) { return v.replace("<PARAMS", "<PARAMS CHANGE_LOG=\"1 0\""); }, nullptr,
     "CHANGE_LOG"},
    {"RowState given twice", [](QByteArray v, const QByteArray &) { return withRows(v, "<ROW RowState=\"4\" RowState=\"2\"/>"); },
     nullptr, "attribuut RowState staat twee keer in een rij"},
    // Read, these lost rows at the next save.
    {"rows that change each other in a loop",
     [](QByteArray v, const QByteArray &number) { return withChangeLog(v, number, "1 2 8 2 1 8"); }, nullptr, "in een kring"},
    {"a row that changes itself",
     [](QByteArray v, const QByteArray &number) { return withChangeLog(v, number, "2 2 8"); }, nullptr, "rij 2 zichzelf"},
    {"a change of a row that does not exist",
     [](QByteArray v, const QByteArray &number) { return withChangeLog(v, number, "2 9 8"); }, nullptr, "rij 2 rij 9, die niet bestaat"},
    // Read as Latin-1, these came back with their text changed.
    {"a windows-1252 byte the code page leaves undefined",
     [](QByteArray v, const QByteArray &) {
         return withRows(v, "<ROW Note=\"\x80 \x8d\"/>").replace("standalone=", "encoding=\"windows-1252\" standalone=");
     },
     nullptr, "byte 0x8d op positie"},
    {"an encoding that cannot be read",
     [](QByteArray v, const QByteArray &) { return v.replace("standalone=", "encoding=\"ISO-8859-15\" standalone="); }, nullptr,
     "de codering \"ISO-8859-15\" kan niet gelezen worden"},
    {"a byte windows-1252 leaves undefined, with no declaration",
     [](QByteArray v, const QByteArray &) { return withRows(v, "<ROW Note=\"\x80 \x81\"/>"); }, nullptr,
     "is ook in windows-1252 geen teken"},
    // Read as Latin-1, these came back with every character of more than one byte changed.
    {"UTF-8 and one stray byte", [](QByteArray v, const QByteArray &) { return withRows(v, kUtf8AndAStrayByte); }, nullptr,
     "het bestand noemt geen codering en mengt UTF-8-tekens"},
    {"UTF-8 and one stray byte, declared UTF-8",
     [](QByteArray v, const QByteArray &) {
         return withRows(v, kUtf8AndAStrayByte).replace("standalone=", "encoding=\"UTF-8\" standalone=");
     },
     nullptr, "het bestand zegt UTF-8 te zijn, maar is het niet"},
    {"an unknown element in ROWDATA", [](QByteArray v, const QByteArray &) { return withRows(v, "<RECORD/>"); }, nullptr,
     "onverwacht element RECORD in ROWDATA"},
    {"a field of the table missing", [](QByteArray v, const QByteArray &) { return v.replace(firstField(v), ""); }, nullptr,
     "' niet gevonden"},
    {"a field of another type",
     [](QByteArray v, const QByteArray &) { return v.replace(firstField(v), QByteArray(firstField(v)).replace("\"string\"", "\"bin.hex\" SUBTYPE=\"Text\"")); },
     nullptr, "heeft het verkeerde type"},
    // Read in part, these lost the rest at the next save.
    {"a second DATAPACKET", [](QByteArray v, const QByteArray &) { return v + v.mid(v.indexOf("<DATAPACKET")); }, nullptr,
     "meer dan één hoofdelement"},
    {"a row outside ROWDATA",
     [](QByteArray v, const QByteArray &number) { return v.replace("</ROWDATA>", "</ROWDATA><ROW " + number + "=\"7\"/>"); }, nullptr,
     "onverwacht element ROW in DATAPACKET"},
    {"text between rows", [](QByteArray v, const QByteArray &) { return withRows(v, "lost"); }, nullptr, "tekst in ROWDATA"},
    // Read, these lost a declaration, and a value came back as the text of its reference.
    {"a DOCTYPE that declares an entity",
     [](QByteArray v, const QByteArray &) {
         return v.replace("<DATAPACKET", "<!DOCTYPE DATAPACKET [<!ENTITY e \"x\">]><DATAPACKET");
     },
     nullptr, "declaraties in de DOCTYPE"},
    {"a reference to an entity declared nowhere",
     [](QByteArray v, const QByteArray &) { return withRows(v, "<ROW MemberID=\"&e;\"/>"); }, nullptr, "onbekende entiteit &e;"},
    // Entries that exist but cannot be followed are no missing files to create.
    {"a link to itself", nullptr, [](const QString &file) { QFile::link(QFileInfo(file).fileName(), file); }, "Fout bij het openen van het bestand"},
    {"a link that leads nowhere", nullptr, [](const QString &file) { QFile::link(QStringLiteral("Nowhere.xml"), file); },
     "Fout bij het openen van het bestand"},
    {"a folder", nullptr, [](const QString &file) { QDir().mkpath(file); }, "Fout bij het openen van het bestand"},
    // Opening these to read them could wait for good.
    {"a FIFO", nullptr, [](const QString &file) { dvtest::makeSpecialFile(dvtest::SpecialFile::Fifo, file); },
     "het is een FIFO, geen gewoon bestand"},
    {"a socket", nullptr, [](const QString &file) { dvtest::makeSpecialFile(dvtest::SpecialFile::Socket, file); },
     "het is een socket, geen gewoon bestand"},
    {"a link to a FIFO", nullptr,
     [](const QString &file) { dvtest::makeSpecialFile(dvtest::SpecialFile::LinkToFifo, file); },
     "het is een FIFO, geen gewoon bestand"},
};

class TableFilesTest : public DataModuleFixture
{
protected:
    QString projectFile(const QString &name) const { return projectDir() + name; }
    QStringList errorLines() const { return logLines().filter(" Fout bij "); }

    // Posts a code line, "4321", to the open keypad table.
    void postKeypadLine()
    {
        dm().cdsQUV.Append();
        dm().cdsQUV.FieldByName("ActionID").SetAsString("DATAW");
        dm().cdsQUV.FieldByName("DataName").SetAsString("4321");
        dm().cdsQUV.FieldByName("ActionNr").SetAsInteger(23);
        dm().cdsQUV.Post();
    }

    // A keypad file with one line, as the program writes it.
    QByteArray validKeypadFile()
    {
        dm().ProjDir = m_root.path() + "/Source/";
        QDir().mkpath(dm().ProjDir);
        TOpenDataSets::MembersOpen();
        addMember("KEYPAD", 1, 5, "Door", "QUV_45", 6);
        TOpenDataSets::QUVOpen();
        postKeypadLine();
        TOpenDataSets::QUVClose();
        TOpenDataSets::MembersClose();
        return dvtest::readFile(dm().ProjDir + "QUV.xml");
    }
};

// A file the table cannot read is reported, the table stays closed, and neither the open nor a
// later pass that saves and closes every table writes over it.
TEST_F(TableFilesTest, AnEntryThatDoesNotReadAsTheTableIsReportedAndLeftAsItIs)
{
    const struct
    {
        const char *file;
        QByteArray valid;
        QByteArray number;
        void (*open)();
        TClientDataSet *table;
        const char *line;
    } subjects[] = {
        // An older member file: an open that reads it writes it back with Selectable and Live.
        {"Members.xml", oldMemberFile(kAnchor + kGroup16), "Group", TOpenDataSets::MembersOpen, &dm().cdsMembers,
         "TOpenDataSets: cdsMembers Fout bij openen: "},
        {"QUV.xml", validKeypadFile(), "ActionNr", TOpenDataSets::QUVOpen, &dm().cdsQUV, "TOpenDataSets: cdsQUV Fout bij Open: "},
    };
    const dvtest::FifoReleaser releaser;
    int number = 0;
    for (const auto &subject : subjects) {
        for (const UnreadableEntry &entry : kUnreadableEntries) {
            const std::string what = std::string(subject.file) + ", " + entry.name;
            dm().ProjDir = m_root.path() + QStringLiteral("/Case%1/").arg(++number);
            QDir().mkpath(dm().ProjDir);
            if (subject.table != &dm().cdsMembers)
                TOpenDataSets::MembersOpen();
            const QString file = dm().ProjDir + subject.file;
            if (entry.place)
                entry.place(file);
            else
                dvtest::writeFile(file, entry.text(subject.valid, subject.number));
            const QMap<QString, QByteArray> before = folderEntries(dm().ProjDir);
            const qsizetype linesBefore = errorLines().size();

            QString thrown;
            try {
                subject.open();
            } catch (const FileSystemError &e) {
                thrown = e.message();
            }

            EXPECT_FALSE(subject.table->Active()) << what;
            if (subject.table == &dm().cdsMembers) {
                EXPECT_FALSE(dm().DataSetsOpen) << what;
            }
            const QStringList lines = errorLines().mid(linesBefore);
            if (thrown.isEmpty()) {
                const QString line = lines.value(0);
                EXPECT_EQ(lines.size(), 1) << what;
                EXPECT_TRUE(line.startsWith(subject.line)) << what << ": " << line.toStdString();
                EXPECT_TRUE(line.contains(entry.error)) << what << ": " << line.toStdString();
            } else {
                EXPECT_TRUE(lines.isEmpty()) << what;
                EXPECT_TRUE(thrown.contains(entry.error)) << what << ": " << thrown.toStdString();
                EXPECT_TRUE(thrown.contains(subject.file)) << what << ": " << thrown.toStdString();
            }
            EXPECT_EQ(folderEntries(dm().ProjDir), before) << what;

            EXPECT_NO_THROW(TOpenDataSets::SaveAllXML(true)) << what;
            EXPECT_EQ(folderEntries(dm().ProjDir), before) << what;
        }
    }
    EXPECT_EQ(releaser.released(), 0) << "a reader waited on a FIFO and had to be let go";
}

// What a peer put into the rows of a table file under a name of no field stays through a save of
// every table that changed them, in the member file (upgraded on its way in) and a keypad file.
TEST_F(TableFilesTest, RowAttributesOfNoFieldSurviveASaveOfEveryTable)
{
    QByteArray keypad = validKeypadFile();
    QByteArray members = oldMemberFile(kAnchor + kGroup16);
    dm().ProjDir = projectDir();
    const QByteArray extra = "Extra=\"keep me &amp; this\"";
    keypad.replace("<ROW ", "<ROW " + extra + " ");
    members.replace("<ROW ", "<ROW " + extra + " ");
    dvtest::writeFile(projectFile("QUV.xml"), keypad);
    dvtest::writeFile(projectFile("Members.xml"), members);

    TOpenDataSets::MembersOpen();
    TOpenDataSets::QUVOpen();
    postKeypadLine();
    ASSERT_TRUE(dm().cdsMembers.Locate("MemberID", "KP2"));
    dm().cdsMembers.Edit();
    dm().cdsMembers.FieldByName("Name").SetAsString("Garage");
    dm().cdsMembers.Post();
    TOpenDataSets::SaveAllXML(true);

    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();
    for (const auto &[file, before] : {std::pair{"QUV.xml", keypad}, {"Members.xml", members}}) {
        const QByteArray after = dvtest::readFile(projectFile(file));
        EXPECT_NE(after, before) << file;
        EXPECT_EQ(after.count(extra), before.count(extra)) << file << ": " << after.constData();
        EXPECT_EQ(after.count("<ROW "), before.count("<ROW ") + (file == std::string("QUV.xml"))) << file;
    }
}

// Text that another program wrote in its system's code page, without a declaration, or in UTF-8
// keeps every character through an open and a save of every table: in the keypad file, and in the
// member file in its older form (upgraded and written back at the open) and its current one.
TEST_F(TableFilesTest, EveryCharacterOfATableFileSurvivesAnOpenAndASave)
{
    const struct
    {
        const char *encoding;
        QByteArray bytes;
        const char *read;
    } texts[] = {
        {"windows-1252", "Familie \x80uro \x91x\x92 caf\xe9", "Familie €uro ‘x’ café"},
        {"UTF-8", "Caf\xc3\xa9 \xc3\x96konomie \xe2\x82\xac" "5", "Café Ökonomie €5"},
    };
    const QByteArray keypad = validKeypadFile();
    const struct
    {
        const char *file;
        QByteArray bytes;
        QByteArray value;  // the value that the text takes the place of
        TClientDataSet *table;
        const char *key;  // a field and its value in the row that holds the text
        QVariant keyValue;
        const char *field;
    } subjects[] = {
        {"QUV.xml", keypad, "\"4321\"", &dm().cdsQUV, "ActionNr", 23, "DataName"},
        {"Members.xml", oldMemberFile(kAnchor + kGroup16), "\"Voordeur\"", &dm().cdsMembers, "MemberID", "KP1", "Name"},
        {"Members.xml", oldMemberFile(kAnchor + kSelectable + kLive + kGroup32), "\"Voordeur\"", &dm().cdsMembers, "MemberID",
         "KP1", "Name"},
    };
    int number = 0;
    for (const auto &subject : subjects) {
        for (const auto &text : texts) {
            dm().ProjDir = m_root.path() + QStringLiteral("/Case%1/").arg(++number);
            SCOPED_TRACE(std::string(subject.file) + " in case " + std::to_string(number) + ", " + text.encoding);
            QDir().mkpath(dm().ProjDir);
            QByteArray bytes = subject.bytes;
            dvtest::writeFile(dm().ProjDir + subject.file, bytes.replace(subject.value, '"' + text.bytes + '"'));
            if (subject.table == &dm().cdsQUV) {
                // The keypad's member, whose lines the keypad table shows.
                QFile::copy(m_root.path() + "/Source/Members.xml", dm().ProjDir + "Members.xml");
            }

            TOpenDataSets::MembersOpen();
            TOpenDataSets::QUVOpen();
            ASSERT_TRUE(subject.table->Active()) << errorLines().join('\n').toStdString();
            ASSERT_TRUE(subject.table->Locate(subject.key, subject.keyValue));
            EXPECT_EQ(subject.table->FieldByName(subject.field).AsString(), QString::fromUtf8(text.read));
            TOpenDataSets::SaveAllXML(true);

            const QByteArray saved = dvtest::readFile(dm().ProjDir + subject.file);
            EXPECT_TRUE(saved.contains(subject.field + QByteArray("=\"") + text.read + '"')) << saved.constData();
        }
    }
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();
}

TEST_F(TableFilesTest, MemberFileUpgradeEditsOnlyTheFieldDefinitions)
{
    const struct
    {
        QByteArray head;
        QByteArray upgradedHead;
    } cases[] = {
        {kAnchor + kGroup16, kAnchor + kLive + kSelectable + kGroup32},
        {kAnchor + kSelectable + kGroup16, kAnchor + kLive + kSelectable + kGroup32},
        {kAnchor + kLive + kGroup32, kAnchor + kSelectable + kLive + kGroup32},
        {kAnchor + kSelectable + kLive + kGroup32, kAnchor + kSelectable + kLive + kGroup32},
    };
    for (const auto &c : cases) {
        const QByteArray before = oldMemberFile(c.head);
        dvtest::writeFile(projectFile("Members.xml"), before);
        TOpenDataSets::MembersOpen();

        QByteArray expected = before;
        expected.replace(c.head, c.upgradedHead);
        EXPECT_EQ(dvtest::readFile(projectFile("Members.xml")), expected) << c.head.constData();
        ASSERT_TRUE(dm().cdsMembers.Active()) << logLines().join('\n').toStdString();
        EXPECT_TRUE(dm().DataSetsOpen);
        TClientDataSet &m = dm().cdsMembers;
        ASSERT_TRUE(m.Locate("MemberID", "KP2"));
        EXPECT_EQ(m.FieldByName("Name").AsString(), "Garage & tuin");
        EXPECT_EQ(m.FieldByName("Group").AsInteger(), 3);
        EXPECT_EQ(m.FieldByName("Address").AsInteger(), 200);
        EXPECT_TRUE(m.FieldByName("Live").IsNull());
        EXPECT_TRUE(m.FieldByName("Selectable").IsNull());
        TOpenDataSets::MembersClose();
    }
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();
}

TEST_F(TableFilesTest, AMissingMemberFileIsCreatedWithTheCurrentFields)
{
    TOpenDataSets::MembersOpen();
    EXPECT_TRUE(dm().cdsMembers.Active());
    EXPECT_TRUE(dm().cdsMembers.IsEmpty());
    EXPECT_TRUE(dm().DataSetsOpen);
    for (TClientDataSet *c : {&dm().cdsInsertData, &dm().cdsGetMemberData, &dm().cdsIncoming, &dm().cdsMTLookup1})
        EXPECT_TRUE(c->Active()) << c->Name().toStdString();
    const QByteArray file = dvtest::readFile(projectFile("Members.xml"));
    EXPECT_TRUE(file.contains(kAnchor + kSelectable + kLive)) << file.constData();
    EXPECT_TRUE(file.contains(kGroup32));
    EXPECT_FALSE(file.contains("<ROW "));
}

TEST_F(TableFilesTest, AMemberFileThatFailsToLoadLeavesNoCursorsOfThePreviousProject)
{
    TOpenDataSets::MembersOpen();
    addMember("OLD", 1, 1, "Old project");
    ASSERT_TRUE(dm().DataSetsOpen);

    // The next project's member file has an anchor in another form: nothing can be inserted and
    // binding then misses Selectable and Live.
    QByteArray bad = oldMemberFile(R"(<FIELD attrname="MemberID" fieldtype="string" WIDTH="30"/>)" + kGroup32);
    const QString other = m_root.path() + "/Other";
    dvtest::writeFile(other + "/Members.xml", bad);
    dm().ProjDir = other + "/";
    EXPECT_NO_THROW(TOpenDataSets::MembersOpen());

    EXPECT_FALSE(dm().cdsMembers.Active());
    EXPECT_FALSE(dm().DataSetsOpen);
    for (TClientDataSet *c : {&dm().cdsInsertData, &dm().cdsGetMemberData, &dm().cdsIncoming, &dm().cdsMTLookup1})
        EXPECT_FALSE(c->Active()) << c->Name().toStdString();
    ASSERT_EQ(errorLines().size(), 1);
    EXPECT_TRUE(errorLines().first().startsWith("TOpenDataSets: cdsMembers Fout bij openen: "));
    EXPECT_EQ(dvtest::readFile(other + "/Members.xml"), bad);
    // The previous project's member file got its pending row when it was closed.
    EXPECT_TRUE(dvtest::readFile(projectFile("Members.xml")).contains("Old project"));
}

// Media that take no new byte: the next write fails for the reason given.
const struct Medium
{
    const char *medium;
    bool readOnly;
    const char *reason;
} kMediaThatTakeNothing[] = {{"a full disk", false, "No space left on device"},
                             {"a read-only medium", true, "Read-only file system"}};

// Makes the disk a medium of that kind; false when it cannot.
bool makeInto(dvtest::FullDisk &disk, const Medium &medium)
{
    disk.fill();
    if (!medium.readOnly)
        return true;
    disk.release();
    return disk.setReadOnly(true);
}

TEST_F(TableFilesTest, AProjectThatCannotBeWrittenOpensAndKeepsItsMemberFile)
{
    for (const Medium &c : kMediaThatTakeNothing) {
        dvtest::FullDisk disk;
        DV_REQUIRE_FULL_DISK(disk);
        const QString project = disk.path() + "/Proj/";
        const QByteArray before = oldMemberFile(kAnchor + kGroup16); // needs the upgrade
        dvtest::writeFile(project + "Members.xml", before);
        ASSERT_TRUE(makeInto(disk, c));
        dm().ProjDir = project;

        TOpenDataSets::MembersOpen();

        EXPECT_EQ(dvtest::readFile(project + "Members.xml"), before) << c.medium;
        ASSERT_TRUE(dm().cdsMembers.Active()) << c.medium;
        EXPECT_TRUE(dm().DataSetsOpen);
        ASSERT_TRUE(dm().cdsMembers.Locate("MemberID", "KP2"));
        EXPECT_EQ(dm().cdsMembers.FieldByName("Address").AsInteger(), 200);
        EXPECT_TRUE(dm().cdsMembers.FieldByName("Live").IsNull());
        EXPECT_TRUE(TOpenDataSets::MembersWriteBackError().contains(c.reason)) << TOpenDataSets::MembersWriteBackError().toStdString();
        ASSERT_FALSE(errorLines().isEmpty());
        EXPECT_TRUE(errorLines().last().startsWith("TOpenDataSets: cdsMembers Fout bij openen: ")) << errorLines().last().toStdString();
        EXPECT_TRUE(errorLines().last().contains(c.reason)) << errorLines().last().toStdString();

        // A save still reports that it cannot write, and the file stays as it was.
        EXPECT_THROW(dm().cdsMembers.SaveToFile(), FileSystemError) << c.medium;
        EXPECT_EQ(dvtest::readFile(project + "Members.xml"), before) << c.medium;
        EXPECT_NO_THROW(TOpenDataSets::MembersClose());
        EXPECT_EQ(dvtest::readFile(project + "Members.xml"), before) << c.medium;
    }
}

// A project on a medium that takes no new file still opens: a missing table file leaves its table
// open and empty in memory, and says why. Opening it again, as every read-out does, and closing it
// need no file while nothing changed; a change still goes to the file, or fails to.
TEST_F(TableFilesTest, AMissingTableFileOnAMediumThatTakesNoFileOpensInMemory)
{
    const struct
    {
        const char *file;
        void (*open)();
        void (*close)();
        TClientDataSet *table;
        QString (*error)();
        const char *line;
    } tables[] = {
        {"Members.xml", TOpenDataSets::MembersOpen, TOpenDataSets::MembersClose, &dm().cdsMembers,
         TOpenDataSets::MembersWriteBackError, "TOpenDataSets: cdsMembers Fout bij openen: "},
        {"QUV.xml", TOpenDataSets::QUVOpen, TOpenDataSets::QUVClose, &dm().cdsQUV, TOpenDataSets::NewFileWriteError,
         "TOpenDataSets: cdsQUV Fout bij Open: "},
    };
    for (const Medium &m : kMediaThatTakeNothing) {
        for (const auto &t : tables) {
            const std::string what = std::string(m.medium) + ", " + t.file;
            dvtest::FullDisk disk;
            DV_REQUIRE_FULL_DISK(disk);
            const QString project = disk.path() + "/Proj/";
            QDir().mkpath(project);
            if (t.table != &dm().cdsMembers)
                dvtest::writeFile(project + "Members.xml", oldMemberFile(kAnchor + kSelectable + kLive + kGroup32));
            ASSERT_TRUE(makeInto(disk, m));
            dm().ProjDir = project;
            if (t.table != &dm().cdsMembers)
                TOpenDataSets::MembersOpen();
            const qsizetype linesBefore = errorLines().size();

            EXPECT_NO_THROW(t.open()) << what;

            ASSERT_TRUE(t.table->Active()) << what;
            EXPECT_TRUE(t.table->IsEmpty()) << what;
            EXPECT_EQ(t.table->FileName(), project + t.file) << what;
            EXPECT_FALSE(QFileInfo::exists(project + t.file)) << what;
            EXPECT_TRUE(t.error().contains(m.reason)) << what << ": " << t.error().toStdString();
            EXPECT_TRUE(dm().DataSetsOpen) << what;
            const QStringList lines = errorLines().mid(linesBefore);
            EXPECT_EQ(lines.size(), 1) << what;
            EXPECT_TRUE(lines.value(0).startsWith(t.line) && lines.value(0).contains(m.reason)) << what << ": "
                                                                                                << lines.value(0).toStdString();

            EXPECT_NO_THROW(t.open()) << what;
            EXPECT_TRUE(t.table->Active()) << what;
            EXPECT_NO_THROW(t.close()) << what;
            EXPECT_FALSE(t.table->Active()) << what;

            t.open();
            t.table->Append();
            t.table->FieldByName(t.table == &dm().cdsMembers ? "MemberID" : "DataName").SetAsString("1234");
            t.table->Post();
            EXPECT_THROW(t.close(), FileSystemError) << what;
            EXPECT_FALSE(QFileInfo::exists(project + t.file)) << what;
            t.table->SetFileName(QString());  // lets the changed table go
            t.close();
            TOpenDataSets::MembersClose();
        }
    }
}

TEST_F(TableFilesTest, AMissingTableFileIsCreatedWithDefinitionsOnly)
{
    TOpenDataSets::MembersOpen();
    TOpenDataSets::QUVOpen();
    EXPECT_TRUE(dm().cdsQUV.Active());
    EXPECT_TRUE(dm().cdsQUV.IsEmpty());
    const QByteArray file = dvtest::readFile(projectFile("QUV.xml"));
    EXPECT_TRUE(file.contains(R"(<FIELD attrname="QUvModuleID" fieldtype="string" WIDTH="20"/>)")) << file.constData();
    EXPECT_TRUE(file.contains(R"(<FIELD attrname="AName" fieldtype="string" WIDTH="40"/>)"));
    EXPECT_FALSE(file.contains("<ROW "));
    EXPECT_TRUE(errorLines().isEmpty());
}

TEST_F(TableFilesTest, ABadTableFileIsLoggedOnceAndLeftAlone)
{
    TOpenDataSets::MembersOpen();
    const QByteArray cases[] = {
        "this is no packet",
        "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"MemberID\" fieldtype=\"string\" WIDTH=\"20\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>",
    };
    for (const QByteArray &bad : cases) {
        dvtest::writeFile(projectFile("QUV.xml"), bad);
        const qsizetype before = errorLines().size();
        TOpenDataSets::QUVOpen();
        EXPECT_FALSE(dm().cdsQUV.Active());
        ASSERT_EQ(errorLines().size(), before + 1);
        EXPECT_TRUE(errorLines().last().startsWith("TOpenDataSets: cdsQUV Fout bij Open: "));
        EXPECT_EQ(dm().cdsQUV.FileName(), projectFile("QUV.xml"));
        TOpenDataSets::QUVClose();
        EXPECT_EQ(dvtest::readFile(projectFile("QUV.xml")), bad);
    }
}

// A project folder that has gone: the table is made empty and open, bound to a file in the
// missing folder, and the write's file-system error reaches the caller unlogged; a later close
// fails the same way.
TEST_F(TableFilesTest, AMissingProjectFolderIsTheCallersErrorWithTheTableOpenAndEmpty)
{
    TOpenDataSets::MembersOpen();
    addMember("KEYPAD", 1, 5, "Door", "QUV_45", 6);
    const QString missing = m_root.path() + "/Gone/";
    const struct
    {
        void (*open)();
        void (*close)();
        TClientDataSet *table;
        const char *file;
    } cases[] = {
        {TOpenDataSets::QUVOpen, TOpenDataSets::QUVClose, &dm().cdsQUV, "QUV.xml"},
        {TOpenDataSets::MembersOpen, TOpenDataSets::MembersClose, &dm().cdsMembers, "Members.xml"},
    };
    for (const auto &c : cases) {
        dm().ProjDir = missing;
        EXPECT_THROW(c.open(), FileSystemError) << c.file;
        EXPECT_TRUE(c.table->Active()) << c.file;
        EXPECT_TRUE(c.table->IsEmpty()) << c.file;
        EXPECT_EQ(c.table->FileName(), missing + c.file);
        EXPECT_THROW(c.close(), FileSystemError) << c.file;
    }
    // The previous project's cursors are not left over the new, empty member table.
    EXPECT_FALSE(dm().DataSetsOpen);
    for (TClientDataSet *cursor : {&dm().cdsInsertData, &dm().cdsGetMemberData, &dm().cdsIncoming, &dm().cdsMTLookup1})
        EXPECT_FALSE(cursor->Active()) << cursor->Name().toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();
}

// Dropping closes a changed table and writes nothing: not into a folder that has gone, which is
// never made again, and not over the file of a folder that is still there.
TEST_F(TableFilesTest, DropClosesWithoutWriting)
{
    TOpenDataSets::MembersOpen();
    addMember("KEYPAD", 1, 5, "Door", "QUV_45", 6);
    for (const bool folderGone : {true, false}) {
        SCOPED_TRACE(folderGone ? "folder gone" : "folder there");
        dm().ProjDir = m_root.path() + "/Dropped/";
        QDir().mkpath(dm().ProjDir);
        TOpenDataSets::QUVOpen();
        const QString file = dm().ProjDir + "QUV.xml";
        const QByteArray before = dvtest::readFile(file);
        dm().cdsQUV.Append();
        dm().cdsQUV.FieldByName("DataName").SetAsString("4321");
        dm().cdsQUV.FieldByName("ActionNr").SetAsInteger(23);
        dm().cdsQUV.Post();
        if (folderGone)
            ASSERT_TRUE(QDir(dm().ProjDir).removeRecursively());

        EXPECT_NO_THROW(TOpenDataSets::DropADataSet(dm().cdsQUV));

        EXPECT_FALSE(dm().cdsQUV.Active());
        EXPECT_EQ(dm().cdsQUV.FileName(), file);
        EXPECT_EQ(QFileInfo::exists(dm().ProjDir), !folderGone);
        if (!folderGone)
            EXPECT_EQ(dvtest::readFile(file), before);
        EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join('\n').toStdString();
        QDir(dm().ProjDir).removeRecursively();
    }
}

// Table errors of a save and of a close are logged with their own words, and the call returns. A
// line that breaks the unique index of the old-generation logic table is such an error, whether
// the save posts it or the close of its master does.
TEST_F(TableFilesTest, SaveAndCloseLogTheirTableErrors)
{
    const struct
    {
        void (*operation)();
        const char *line;
    } cases[] = {
        {TOpenDataSets::YavPeruzSave, "TOpenDataSets: cdsYavPeruz Fout bij Save: "},
        {TOpenDataSets::MembersClose, "TOpenDataSets: cdsMembers Fout bij Close: "},
    };
    for (const auto &c : cases) {
        TOpenDataSets::MembersOpen();
        addMember(QStringLiteral("LOGIC%1").arg(errorLines().size()), 1, 5);
        TOpenDataSets::YavPeruzOpen();
        TClientDataSet &logic = dm().cdsYavPeruz;
        for (int i = 0; i < 2; ++i) {
            logic.Append();
            logic.FieldByName("ActionNr").SetAsInteger(66);
            if (i == 0)
                logic.Post(); // the second stays pending
        }
        const qsizetype before = errorLines().size();
        EXPECT_NO_THROW(c.operation()) << c.line;
        ASSERT_EQ(errorLines().size(), before + 1) << c.line;
        EXPECT_TRUE(errorLines().last().startsWith(c.line)) << errorLines().last().toStdString();
        EXPECT_TRUE(errorLines().last().contains("Dubbele sleutel")) << errorLines().last().toStdString();
        logic.Cancel();
        TOpenDataSets::YavPeruzClose();
        TOpenDataSets::MembersClose();
    }
}

TEST_F(TableFilesTest, CloseWritesOnlyChangedOrMissingFiles)
{
    TOpenDataSets::MembersOpen();
    addMember("KEYPAD", 1, 5, "Door", "QUV_45", 6);
    TOpenDataSets::QUVOpen();
    TOpenDataSets::QUVClose();
    const QString quv = projectFile("QUV.xml");

    // Unchanged: the file is not touched.
    TOpenDataSets::QUVOpen();
    dvtest::writeFile(quv, dvtest::readFile(quv) + "\n");
    const QByteArray marked = dvtest::readFile(quv);
    TOpenDataSets::QUVClose();
    EXPECT_EQ(dvtest::readFile(quv), marked);

    // Deleted meanwhile: written again.
    TOpenDataSets::QUVOpen();
    QFile::remove(quv);
    TOpenDataSets::QUVClose();
    EXPECT_TRUE(QFileInfo::exists(quv));

    // Changed: the posted line reaches the file at the close, and at a reopen.
    TOpenDataSets::QUVOpen();
    postKeypadLine();
    TOpenDataSets::QUVOpen();
    EXPECT_TRUE(dvtest::readFile(quv).contains("4321"));
    EXPECT_EQ(dm().cdsQUV.RecordCount(), 1);
    TOpenDataSets::QUVClose();
}

TEST_F(TableFilesTest, AProjectFolderWithoutItsDelimiterStillHoldsTheFiles)
{
    dm().ProjDir = projectDir().chopped(1);
    TOpenDataSets::MembersOpen();
    TOpenDataSets::QUVOpen();
    EXPECT_EQ(dm().cdsQUV.FileName(), projectFile("QUV.xml"));
    EXPECT_TRUE(QFileInfo::exists(projectFile("QUV.xml")));
    EXPECT_TRUE(QFileInfo::exists(projectFile("Members.xml")));
    EXPECT_FALSE(QFileInfo::exists(m_root.path() + "/ProjQUV.xml"));
}

TEST_F(TableFilesTest, SaveSetsTheSavedFlagOnlyForAnOpenTable)
{
    TOpenDataSets::QUVSave();
    EXPECT_FALSE(TOpenDataSets::DataSetSaved());
    TOpenDataSets::MembersOpen();
    TOpenDataSets::QUVOpen();
    TOpenDataSets::QUVSave();
    EXPECT_TRUE(TOpenDataSets::DataSetSaved());

    // The member file is written in a pass where another table was saved, even unchanged.
    QFile::remove(projectFile("Members.xml"));
    TOpenDataSets::MembersSave();
    EXPECT_TRUE(QFileInfo::exists(projectFile("Members.xml")));
    // A pass with no other table open clears the flag and leaves the unchanged member file alone.
    TOpenDataSets::QUVClose();
    QFile::remove(projectFile("Members.xml"));
    TOpenDataSets::SaveAllXML(false);
    EXPECT_FALSE(TOpenDataSets::DataSetSaved());
    EXPECT_FALSE(QFileInfo::exists(projectFile("Members.xml")));

    // The flag belongs to the data module: without one there is none, and a new one starts clear.
    TOpenDataSets::QUVOpen();
    TOpenDataSets::QUVSave();
    TearDown();
    EXPECT_THROW(TOpenDataSets::DataSetSaved(), GeneralError);
    EXPECT_THROW(TOpenDataSets::QUVSave(), GeneralError);
    SetUp();
    EXPECT_FALSE(TOpenDataSets::DataSetSaved());
}

TEST_F(TableFilesTest, ALocalTableStartsEmptyAndIsDeletedAtItsClose)
{
    const QString local = dmTheLocations->TheDataFolder + "ReadOut.xml";
    dvtest::writeFile(local, "left by an earlier run");
    TOpenDataSets::ReadOutOpen();
    ASSERT_TRUE(dm().cdsReadOut.Active());
    EXPECT_TRUE(dm().cdsReadOut.IsEmpty());
    EXPECT_EQ(dm().cdsReadOut.FileName(), local);
    TOpenDataSets::ReadOutClose();
    EXPECT_FALSE(QFileInfo::exists(local));
    TOpenDataSets::ReadOutClose(); // already closed: still no file, no error
    EXPECT_TRUE(errorLines().isEmpty());
}

TEST_F(TableFilesTest, ALocalTableFileThatCannotBeDeletedIsTheCallersError)
{
    dvtest::FullDisk disk;
    DV_REQUIRE_FULL_DISK(disk);
    dmTheLocations->TheDataFolder = disk.path() + "/";
    TOpenDataSets::ReadOutOpen();
    ASSERT_TRUE(dm().cdsReadOut.Active());
    ASSERT_TRUE(disk.setReadOnly(true));
    EXPECT_THROW(TOpenDataSets::ReadOutClose(), FileSystemError);
    EXPECT_TRUE(QFileInfo::exists(disk.path() + "/ReadOut.xml"));
}

TEST_F(TableFilesTest, BusMonitorFileCarriesTheDate)
{
    dvtest::ScopedClock clock(QDateTime(QDate(2017, 5, 29), QTime(10, 0)));
    TOpenDataSets::BusMonitorOpen();
    EXPECT_EQ(dm().cdsBusMonitor.FileName(), projectFile("BusMonitor2017-05-29.xml"));
    clock.set(QDateTime(QDate(2017, 5, 30), QTime(10, 0)));
    TOpenDataSets::BusMonitorOpen();
    EXPECT_EQ(dm().cdsBusMonitor.FileName(), projectFile("BusMonitor2017-05-30.xml"));
    EXPECT_TRUE(QFileInfo::exists(projectFile("BusMonitor2017-05-29.xml")));
}

} // namespace
