/*
 * Tests how tables are read from and written to XML data packets, through TClientDataSet and the
 * dvtable functions readPacket, readPacketThroughDom and writePacket. The helpers build packets as
 * raw bytes, so each case can hold exactly the encoding, attribute order or broken structure it
 * tests. A case expects exact written text, the rows and pending change count a table shows, or a
 * TableError whose message begins "Ongeldig tabelbestand: " and names the cause. Many cases go
 * through both the direct reader and the DOM-based one, which must give the same written text or
 * the same refusal. Saves are checked by reading the result back.
 */
#include <functional>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/DataPacket.h"
#include "platform/Errors.h"
#include "platform/TClientDataSet.h"
#include "platform/TableStore.h"
#include "support/TestSupport.h"
#include "TableTestData.h"

using namespace tabletest;

namespace {

// No encoding declaration here. declaring() puts one in front of standalone=, so it works only on
// packets that begin with this header.
const QByteArray kHeader = "<?xml version=\"1.0\" standalone=\"yes\"?>\n";

// Builds a whole packet around the FIELD and ROW elements given. The third argument replaces the
// default empty PARAMS, which is how cases inject a CHANGE_LOG or stray elements into METADATA.
QByteArray packet(const QByteArray &fields, const QByteArray &rows, const QByteArray &params = "<PARAMS/>")
{
    return kHeader + "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields + "</FIELDS>" + params
        + "</METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>\n";
}

const QByteArray kMemberFields = "<FIELD attrname=\"MemberID\" fieldtype=\"string\" WIDTH=\"20\"/>"
                                 "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"100\"/>"
                                 "<FIELD attrname=\"Group\" fieldtype=\"i4\"/>";

// bytes, made by packet(), with a declaration of encoding.
QByteArray declaring(const QByteArray &encoding, QByteArray bytes)
{
    // Works on its own copy of bytes; a packet without standalone= comes back unchanged, with no
    // declaration.
    return bytes.replace("standalone=", "encoding=\"" + encoding + "\" standalone=");
}

// ASCII bytes as UTF-16LE or UTF-32LE, after the byte-order mark; '@' stands for the code unit at.
QByteArray wide(const QByteArray &ascii, int unit, std::uint32_t at)
{
    // The byte-order marks of UTF-16LE and UTF-32LE: FF FE, or FF FE 00 00.
    QByteArray out = unit == 2 ? QByteArray("\xff\xfe", 2) : QByteArray("\xff\xfe\0\0", 4);
    for (const char c : ascii) {
        // Each ASCII byte becomes one whole code unit, and '@' becomes the raw value at. That
        // value can be a lone surrogate or a value past U+10FFFF that no encoder would produce.
        const std::uint32_t v = c == '@' ? at : std::uint32_t(static_cast<unsigned char>(c));
        // Least significant byte first: with unit 2, 'A' becomes 41 00 and at = 0xD800 becomes 00
        // D8.
        for (int k = 0; k < unit; ++k)
            out += char((v >> (8 * k)) & 0xFF);
    }
    return out;
}

// count attributes ` prefix0="0" prefix1="1" ...`, for elements far wider than any a table writes.
QByteArray manyAttributes(const char *prefix, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += ' ' + QByteArray(prefix) + QByteArray::number(i) + "=\"" + QByteArray::number(i) + '"';
    return out;
}

QString ids(TClientDataSet &t)
{
    // The MemberID column joined by commas; leaves the cursor on the last row.
    return column(t, "MemberID");
}

// The packet read and written again, or the refusal's message.
QString readBack(const QByteArray &bytes, bool throughDom)
{
    try {
        // Either reader's result comes back as one string, the packet written back or the
        // refusal's message, so the two readers compare with one equality.
        const auto store = throughDom ? dvtable::readPacketThroughDom(bytes) : dvtable::readPacket(bytes);
        return QString::fromStdString(dvtable::writePacket(*store));
    } catch (const TableError &e) {
        return e.message();
    }
}

} // namespace

TEST(DataPacket, WritesTheThreeFieldFormsCharacterForCharacter)
{
    TClientDataSet t(s("cdsMembers"));
    t.AddFieldDef(s("MemberID"), FieldType::String, 20);
    t.AddFieldDef(s("Live"), FieldType::Integer);
    t.AddFieldDef(s("Group"), FieldType::SmallInt);
    t.AddFieldDef(s("Param1"), FieldType::Boolean);
    // Memo is written as bin.hex with SUBTYPE Text, and AutoInc as i4 with SUBTYPE Autoinc. This
    // is the third form, beside a plain type and a type with WIDTH.
    t.AddFieldDef(s("ZaqMemo"), FieldType::Memo);
    t.AddFieldDef(s("ts"), FieldType::Time);
    t.AddFieldDef(s("Date"), FieldType::Date);
    t.AddFieldDef(s("Stamp"), FieldType::DateTime);
    t.AddFieldDef(s("Nr"), FieldType::AutoInc);
    t.CreateDataSet();
    // The table has no rows; the check stops at <PARAMS and leaves its attributes unchecked.
    const QByteArray xml = t.XMLData();
    EXPECT_TRUE(xml.startsWith(kHeader + "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                               "<FIELD attrname=\"MemberID\" fieldtype=\"string\" WIDTH=\"20\"/>"
                               "<FIELD attrname=\"Live\" fieldtype=\"i4\"/>"
                               "<FIELD attrname=\"Group\" fieldtype=\"i2\"/>"
                               "<FIELD attrname=\"Param1\" fieldtype=\"boolean\"/>"
                               "<FIELD attrname=\"ZaqMemo\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
                               "<FIELD attrname=\"ts\" fieldtype=\"time\"/>"
                               "<FIELD attrname=\"Date\" fieldtype=\"date\"/>"
                               "<FIELD attrname=\"Stamp\" fieldtype=\"dateTime\"/>"
                               "<FIELD attrname=\"Nr\" fieldtype=\"i4\" SUBTYPE=\"Autoinc\"/>"
                               "</FIELDS><PARAMS"))
        << xml.constData();
    // Even with no rows there is an open and close ROWDATA pair, not a self-closed element.
    EXPECT_TRUE(xml.endsWith("</METADATA><ROWDATA></ROWDATA></DATAPACKET>\n")) << xml.constData();

    t.Append();
    t.FieldByName(s("Param1")).SetAsBoolean(true);
    t.FieldByName(s("ts")).SetAsString(s("14:23:38"));
    t.FieldByName(s("Date")).SetAsString(s("2017-05-29"));
    t.FieldByName(s("Stamp")).SetAsString(s("2011-08-24 17:19:36"));
    t.Post();
    // Merged first, so the row is written plain, without RowState.
    t.MergeChangeLog();
    const QByteArray rows = t.XMLData();
    // The written forms: a time gets 000 milliseconds appended, a date loses its dashes, and a
    // date-time joins with T. The autoinc column is numbered 1 though never set, and fields left
    // null are not written at all.
    EXPECT_TRUE(rows.contains("<ROW Param1=\"TRUE\" ts=\"14:23:38000\" Date=\"20170529\" Stamp=\"20110824T17:19:36000\" Nr=\"1\"/>"))
        << rows.constData();
}

TEST(DataPacket, ReadsFieldsInAnyOrderAndRowsLackingValues)
{
    TClientDataSet t;
    // Declared in the opposite order to the packet, and with Integer where the packet says i2; the
    // values still land in the right columns.
    t.AddField(s("Group"), FieldType::Integer);
    t.AddField(s("MemberID"), FieldType::String, 20);
    // memberid matches MemberID regardless of case; a missing attribute and an empty one both read
    // as null.
    t.SetXMLData("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>\n"
                 "  <FIELD attrname=\"Group\" fieldtype=\"i2\"/>\n"
                 "  <FIELD attrname=\"MemberID\" fieldtype=\"string\" WIDTH=\"20\"/>\n"
                 "</FIELDS></METADATA>\n<ROWDATA>\n"
                 "  <ROW MemberID=\"A\"/>\n  <ROW Group=\"4\" memberid=\"B\"/>\n  <ROW Group=\"\"/>\n"
                 "</ROWDATA></DATAPACKET>");
    // Three rows, though none holds every field.
    EXPECT_EQ(t.RecordCount(), 3);
    t.First();
    EXPECT_TRUE(t.FieldByName(s("Group")).IsNull());
    t.Next();
    EXPECT_EQ(t.FieldByName(s("Group")).AsInteger(), 4);
    EXPECT_EQ(t.FieldByName(s("MemberID")).AsString(), s("B"));
    t.Next();
    // An empty value reads as null, not as 0.
    EXPECT_TRUE(t.FieldByName(s("Group")).IsNull());
    EXPECT_TRUE(t.FieldByName(s("MemberID")).IsNull());

    // No rows, no ROWDATA at all, an empty ROWDATA element.
    TClientDataSet empty;
    empty.SetXMLData(packet(kMemberFields, ""));
    EXPECT_TRUE(empty.IsEmpty());
    empty.SetXMLData("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + kMemberFields + "</FIELDS></METADATA></DATAPACKET>");
    EXPECT_TRUE(empty.IsEmpty());
    empty.SetXMLData("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + kMemberFields + "</FIELDS></METADATA><ROWDATA/></DATAPACKET>");
    EXPECT_TRUE(empty.IsEmpty());
    // The FIELDS still define three columns when no row exists.
    EXPECT_EQ(empty.FieldCount(), 3);
}

TEST(DataPacket, EscapesAndKeepsNonAsciiText)
{
    TClientDataSet t;
    defineMembers(t);
    t.CreateDataSet();
    // Markup characters, quotes, non-ASCII text inside and outside the Basic Multilingual Plane, a
    // tab and a newline.
    const QString tricky = QString::fromUtf8("<Hal & \"Keuken\"> café ☕ 𝄞\ttab\nline");
    addMember(t, "A", "x", 1, 1, "v");
    t.First();
    t.Edit();
    t.FieldByName(s("Name")).SetAsString(tricky);
    t.Post();
    t.MergeChangeLog();
    const QByteArray xml = t.XMLData();
    // Markup characters become entities and non-ASCII text stays raw UTF-8. Tab and newline become
    // character references, because XML attribute normalisation would read them back as spaces if
    // written literally, as the end of DirectReadingAgreesWithTheFullParse shows.
    EXPECT_TRUE(xml.contains("Name=\"&lt;Hal &amp; &quot;Keuken&quot;&gt; caf\xc3\xa9 \xe2\x98\x95 \xf0\x9d\x84\x9e&#9;tab&#10;line\""))
        << xml.constData();
    TClientDataSet back;
    back.SetXMLData(xml);
    back.First();
    // Reading undoes every escape and gives the exact string back.
    EXPECT_EQ(back.FieldByName(s("Name")).AsString(), tricky);
}

TEST(DataPacket, ReadsAnyEncodingThatIsWellFormed)
{
    // Under the declared ISO-8859-1, the single byte 0xE9 must read as é.
    const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                              "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/></FIELDS></METADATA>"
                              "<ROWDATA><ROW Name=\"caf\xe9\"/></ROWDATA></DATAPACKET>";
    TClientDataSet t;
    t.SetXMLData(latin1);
    t.First();
    EXPECT_EQ(t.FieldByName(s("Name")).AsString(), QString::fromUtf8("café"));

    // UTF-16 with a byte-order mark.
    const QString text = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                                           "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/></FIELDS></METADATA>"
                                           "<ROWDATA><ROW Name=\"Ωmega\"/></ROWDATA></DATAPACKET>");
    // The byte-order mark FF FE, then the QString's code units as they lie in memory.
    QByteArray utf16("\xff\xfe", 2);
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    // Reusing t: the second SetXMLData replaces what the first loaded.
    t.SetXMLData(utf16);
    t.First();
    EXPECT_EQ(t.FieldByName(s("Name")).AsString(), QString::fromUtf8("Ωmega"));

    // UTF-8 with a byte-order mark.
    t.SetXMLData("\xef\xbb\xbf" + packet("<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/>", "<ROW Name=\"\xc3\xa9\"/>"));
    t.First();
    EXPECT_EQ(t.FieldByName(s("Name")).AsString(), QString::fromUtf8("é"));
}

TEST(DataPacket, MalformedPacketsAreTableErrors)
{
    // Each case must be refused: empty input, text that is no XML, an unclosed packet, a wrong
    // root, and missing METADATA or FIELDS. So must a FIELD without attrname or fieldtype, and two
    // fields whose names differ only in case. The rest: values that are no integer, boolean or
    // real date, a RowState that is no number, a CHANGE_LOG of two numbers, a negative WIDTH, a
    // nested field type, a ROW inside a ROW, and a repeated attribute.
    const QByteArray cases[] = {
        "",
        "not xml at all",
        "<DATAPACKET><METADATA><FIELDS>",                                     // not closed
        "<OTHER/>",                                                           // wrong root
        "<DATAPACKET/>",                                                      // no METADATA
        "<DATAPACKET><METADATA/></DATAPACKET>",                               // no FIELDS
        packet("<FIELD fieldtype=\"i4\"/>", ""),                              // no attrname
        packet("<FIELD attrname=\"A\"/>", ""),                                // no fieldtype
        packet("<FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"a\" fieldtype=\"i4\"/>", ""),
        packet("<FIELD attrname=\"A\" fieldtype=\"i4\"/>", "<ROW A=\"12x\"/>"),
        packet("<FIELD attrname=\"A\" fieldtype=\"boolean\"/>", "<ROW A=\"maybe\"/>"),
        packet("<FIELD attrname=\"A\" fieldtype=\"date\"/>", "<ROW A=\"20171345\"/>"),
        packet("<FIELD attrname=\"A\" fieldtype=\"i4\"/>", "<ROW A=\"1\" RowState=\"x\"/>"),
        packet("<FIELD attrname=\"A\" fieldtype=\"i4\"/>", "<ROW A=\"1\"/>", "<PARAMS CHANGE_LOG=\"1 0\"/>"),
        packet("<FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"-3\"/>", ""),
        packet("<FIELD attrname=\"A\" fieldtype=\"nested\"><FIELDS/></FIELD>", ""),
        packet("<FIELD attrname=\"A\" fieldtype=\"i4\"/>", "<ROW A=\"1\"><ROW/></ROW><OTHER/>"),
        packet("<FIELD attrname=\"A\" fieldtype=\"i4\"/>", "<ROW A=\"1\" A=\"2\"/>"),
    };
    for (const QByteArray &bytes : cases) {
        TClientDataSet t;
        EXPECT_THROW(t.SetXMLData(bytes), TableError) << bytes.constData();
        // A refused packet leaves the table inactive.
        EXPECT_FALSE(t.Active());
    }
}

// What the next save would drop is no part of a table: a packet that holds it is refused rather
// than read in part. Blanks, comments and processing instructions are not such content.
TEST(DataPacket, StructureTheWriterWouldLoseIsRefused)
{
    // An integer column A; the next line adds a string column B for cases that need text values.
    const QByteArray field = "<FIELD attrname=\"A\" fieldtype=\"i4\"/>";
    const QByteArray text = "<FIELD attrname=\"B\" fieldtype=\"string\" WIDTH=\"9\"/>";
    // Read without complaint; several refused cases are this packet with something added.
    const QByteArray valid = packet(field, "<ROW A=\"1\"/>");
    const struct
    {
        // Shown only when a check fails.
        const char *name;
        QByteArray bytes;
        // A piece the message must contain after the common prefix; details the piece leaves out
        // go unchecked.
        const char *error;
    } refused[] = {
        {"a second root", valid + packet(field, "<ROW A=\"2\"/>").mid(kHeader.size()), "meer dan één hoofdelement"},
        {"a row after ROWDATA", packet(field, "<ROW A=\"1\"/>").replace("</ROWDATA>", "</ROWDATA><ROW A=\"2\"/>"),
         "onverwacht element ROW in DATAPACKET"},
        {"a row in METADATA", packet(field, "", "<PARAMS/><ROW A=\"2\"/>"), "onverwacht element ROW in METADATA"},
        {"a second ROWDATA", packet(field, "<ROW A=\"1\"/>").replace("</DATAPACKET>", "<ROWDATA><ROW A=\"2\"/></ROWDATA></DATAPACKET>"),
         "ROWDATA staat twee keer in DATAPACKET"},
        {"a second METADATA", packet(field, "").replace("<ROWDATA>", "<METADATA><FIELDS/></METADATA><ROWDATA>"),
         "METADATA staat twee keer in DATAPACKET"},
        {"a second FIELDS", packet(field, "", "<FIELDS>" + field + "</FIELDS>"), "FIELDS staat twee keer in METADATA"},
        {"a second PARAMS", packet(field, "", "<PARAMS/><PARAMS LCID=\"1043\"/>"), "PARAMS staat twee keer in METADATA"},
        {"an element in PARAMS", packet(field, "", "<PARAMS><ROW A=\"2\"/></PARAMS>"), "onverwacht element ROW in PARAMS"},
        {"an element in a row", packet(field, "<ROW A=\"1\"><ROW A=\"2\"/></ROW>"), "onverwacht element ROW in ROW"},
        {"text in a row", packet(field, "<ROW A=\"1\">2</ROW>"), "tekst in ROW"},
        {"text between rows", packet(field, "<ROW A=\"1\"/>2<ROW/>"), "tekst in ROWDATA"},
        {"CDATA between rows", packet(field, "<ROW A=\"1\"/><![CDATA[<ROW A=\"2\"/>]]>"), "tekst in ROWDATA"},
        {"tekst in FIELDS", packet(field + "B", ""), "tekst in FIELDS"},
        {"tekst in DATAPACKET", packet(field, "").replace("</DATAPACKET>", "tail</DATAPACKET>"), "tekst in DATAPACKET"},
        {"text after the root", valid + "x", "tekst in het document buiten DATAPACKET"},
        {"text before the root", "x" + valid, "tekst in het document buiten DATAPACKET"},
        {"an unknown element", packet(field, "").replace("<ROWDATA>", "<EXTRA/><ROWDATA>"), "onverwacht element EXTRA in DATAPACKET"},
        // The writer writes no DOCTYPE: what it declares would be gone, and a reference to a
        // declared entity would be written back as its own text.
        {"a DOCTYPE that declares an entity",
         "<!DOCTYPE DATAPACKET [<!ENTITY e \"x\">]>" + packet(field + "<FIELD attrname=\"B\" fieldtype=\"string\" WIDTH=\"9\"/>",
                                                              "<ROW A=\"1\" B=\"&e;\"/>"),
         "declaraties in de DOCTYPE"},
        {"a DOCTYPE that gives a row a default", "<!DOCTYPE DATAPACKET [ <!ATTLIST ROW A CDATA \"7\"> ]>" + valid,
         "declaraties in de DOCTYPE"},
        {"a reference to an entity declared nowhere",
         packet(field + "<FIELD attrname=\"B\" fieldtype=\"string\" WIDTH=\"9\"/>", "<ROW A=\"1\" B=\"x&e;\"/>"),
         "onbekende entiteit &e;"},
        {"... in a field definition", packet("<FIELD attrname=\"&e;\" fieldtype=\"i4\"/>", ""), "onbekende entiteit &e;"},
        {"... in PARAMS", packet(field, "", "<PARAMS LCID=\"&e;\"/>"), "onbekende entiteit &e;"},
        {"a character reference to no character", packet(field + "<FIELD attrname=\"B\" fieldtype=\"string\" WIDTH=\"9\"/>",
                                                         "<ROW A=\"1\" B=\"&#0;\"/>"),
         "een tekenverwijzing die geen teken noemt"},
        {"... to a surrogate", packet(text, "<ROW B=\"&#xD800;\"/>"), "een tekenverwijzing die geen teken noemt"},
        {"... to a surrogate, in decimal", packet(text, "<ROW B=\"&#57343;\"/>"), "een tekenverwijzing die geen teken noemt"},
        {"... past U+10FFFF", packet(text, "<ROW B=\"&#x110000;\"/>"), "een tekenverwijzing die geen teken noemt"},
        {"... with digits that would wrap round to 'A'", packet(text, "<ROW B=\"&#x0100000041;\"/>"),
         "een tekenverwijzing die geen teken noemt"},
        {"... in decimal", packet(text, "<ROW B=\"&#4294967361;\"/>"), "een tekenverwijzing die geen teken noemt"},
        {"an attribute of no field given twice", packet(field, "<ROW A=\"1\" X=\"1\" X=\"2\"/>"),
         "attribuut X staat twee keer in een rij"},
        {"... far apart, among many", packet(field, "<ROW A=\"1\" X=\"1\"" + manyAttributes("a", 3000) + " X=\"2\"/>"),
         "attribuut X staat twee keer in een rij"},
        {"RowState given twice", packet(field, "<ROW A=\"1\"/><ROW RowState=\"4\" A=\"2\" RowState=\"2\"/>"),
         "attribuut RowState staat twee keer in een rij"},
        {"a FIELD attribute given twice", packet("<FIELD attrname=\"A\" fieldtype=\"i4\" attrname=\"B\"/>", ""),
         "attribuut attrname staat twee keer in FIELD"},
        {"a PARAMS attribute given twice", packet(field, "", "<PARAMS LCID=\"1043\" LCID=\"1033\"/>"),
         "attribuut LCID staat twee keer in PARAMS"},
        {"... far apart, among many", packet(field, "", "<PARAMS" + manyAttributes("p", 3000) + " LCID=\"1\" p7=\"2\"/>"),
         "attribuut p7 staat twee keer in PARAMS"},
        {"a field defined twice, in another case", packet(field + "<FIELD attrname=\"a\" fieldtype=\"i4\"/>", ""),
         "veld a is twee keer gedefinieerd"},
        {"... beyond ASCII", packet("<FIELD attrname=\"\xc3\x89t\xc3\xa9\" fieldtype=\"i4\"/>" + field
                                        + "<FIELD attrname=\"\xc3\xa9T\xc3\x89\" fieldtype=\"i4\"/>", ""),
         "twee keer gedefinieerd"},
        {"a DOCTYPE after the root", valid + "<!DOCTYPE DATAPACKET>", "een DOCTYPE die niet alleen voor het hoofdelement staat"},
        {"two DOCTYPEs", "<!DOCTYPE DATAPACKET><!DOCTYPE DATAPACKET>" + valid, "een DOCTYPE die niet alleen voor het hoofdelement staat"},
        // A change log applied in part lost rows or made them up, with no word said.
        {"rows that change each other in a loop",
         packet(field, "<ROW A=\"1\"/><ROW RowState=\"8\" A=\"2\"/>", "<PARAMS CHANGE_LOG=\"1 2 8 2 1 8\"/>"),
         "in het wijzigingslogboek wijzigen rijen elkaar in een kring, rij 1 daarbij"},
        {"... three rows in a loop, beside a valid change",
         packet(field, "<ROW A=\"1\"/><ROW A=\"2\"/><ROW A=\"3\"/><ROW RowState=\"8\" A=\"4\"/><ROW RowState=\"8\" A=\"5\"/>",
                "<PARAMS CHANGE_LOG=\"2 3 8 3 4 8 4 2 8 5 1 8\"/>"),
         "in een kring, rij 2 daarbij"},
        {"a row that changes itself, after two in a loop",
         packet(field, "<ROW A=\"1\"/><ROW A=\"2\"/><ROW A=\"3\"/>", "<PARAMS CHANGE_LOG=\"1 2 8 2 1 8 3 3 8\"/>"),
         "in het wijzigingslogboek wijzigt rij 3 zichzelf"},
        {"... alone", packet(field, "<ROW A=\"1\"/><ROW RowState=\"8\" A=\"2\"/>", "<PARAMS CHANGE_LOG=\"2 2 8\"/>"),
         "in het wijzigingslogboek wijzigt rij 2 zichzelf"},
        {"a change of a row that does not exist",
         packet(field, "<ROW A=\"1\"/><ROW RowState=\"8\" A=\"2\"/>", "<PARAMS CHANGE_LOG=\"2 9 8\"/>"),
         "in het wijzigingslogboek wijzigt rij 2 rij 9, die niet bestaat"},
        {"a row listed twice, with different changes",
         packet(field, "<ROW A=\"1\"/><ROW RowState=\"8\" A=\"2\"/>", "<PARAMS CHANGE_LOG=\"2 1 8 2 0 4\"/>"),
         "het wijzigingslogboek noemt rij 2 twee keer, met verschillende wijzigingen"},
        {"a change log entry for a row that does not exist", packet(field, "<ROW A=\"1\"/>", "<PARAMS CHANGE_LOG=\"2 0 4\"/>"),
         "het wijzigingslogboek noemt rij 2, die niet bestaat"},
        {"... row 0", packet(field, "<ROW A=\"1\"/>", "<PARAMS CHANGE_LOG=\"0 0 4\"/>"),
         "het wijzigingslogboek noemt rij 0, die niet bestaat"},
        {"two changes of one row",
         packet(field, "<ROW A=\"1\"/><ROW RowState=\"8\" A=\"2\"/><ROW RowState=\"8\" A=\"3\"/>",
                "<PARAMS CHANGE_LOG=\"2 1 8 3 1 8\"/>"),
         "in het wijzigingslogboek wijzigen rijen 2 en 3 allebei rij 1"},
        // Read as another encoding, or with a byte dropped, the text changed at the next save.
        {"a windows-1252 byte the code page leaves undefined",
         declaring("windows-1252", packet(text, "<ROW B=\"\x80 \x9d\"/>")), "is geen windows-1252-teken"},
        {"an encoding that cannot be read", declaring("ISO-8859-15", packet(text, "<ROW B=\"\xa4\"/>")),
         "de codering \"ISO-8859-15\" kan niet gelezen worden"},
        {"... even over ASCII bytes", declaring("windows-1250", valid), "de codering \"windows-1250\" kan niet gelezen worden"},
        {"UTF-16 declared over single bytes", declaring("UTF-16", valid), "de codering \"UTF-16\" kan niet gelezen worden"},
        {"a byte past US-ASCII", declaring("us-ascii", packet(text, "<ROW B=\"caf\xe9\"/>")), "byte 0xe9 op positie"},
        {"a byte that is no UTF-8 after a UTF-8 byte-order mark", "\xef\xbb\xbf" + packet(text, "<ROW B=\"caf\xe9\"/>"),
         "is geen UTF-8-teken"},
        {"a lone surrogate in UTF-16", wide(packet(text, "<ROW B=\"x@y\"/>"), 2, 0xD800), "de UTF-16-code-eenheid op positie"},
        {"a trail surrogate first", wide(packet(text, "<ROW B=\"x@\"/>"), 2, 0xDC00), "de UTF-16-code-eenheid op positie"},
        {"UTF-16 cut within a unit", wide(valid, 2, 0) + "\n", "de UTF-16-tekst eindigt midden in een teken"},
        {"a value past U+10FFFF in UTF-32", wide(packet(text, "<ROW B=\"x@\"/>"), 4, 0x110000), "de UTF-32-code-eenheid op positie"},
        {"a surrogate in UTF-32", wide(packet(text, "<ROW B=\"x@\"/>"), 4, 0xDFFF), "de UTF-32-code-eenheid op positie"},
    };
    for (const auto &c : refused) {
        // Each case goes through the direct reader and then through the DOM-based one.
        for (const bool throughDom : {false, true}) {
            QString error;
            try {
                throughDom ? dvtable::readPacketThroughDom(c.bytes) : dvtable::readPacket(c.bytes);
            } catch (const TableError &e) {
                error = e.message();
            }
            // A reader that accepts the bytes leaves error empty, which fails this check and the
            // next.
            EXPECT_TRUE(error.startsWith("Ongeldig tabelbestand: ")) << c.name << ": " << error.toStdString();
            EXPECT_TRUE(error.contains(c.error)) << c.name << ": " << error.toStdString();
        }
    }

    // Content the writer need not keep: blanks with CR LF and tabs between elements, comments and
    // processing instructions, DOCTYPEs that declare nothing, and blank CDATA. Also accepted:
    // character references with leading zeros, a change-log triple given twice, declared US-ASCII,
    // UTF-16 whose comment holds a non-ASCII unit, and ROWDATA before METADATA.
    const QByteArray accepted[] = {
        packet(field, "\n  <ROW A=\"1\"/>\n  <ROW A=\"2\"/>\n").replace("><", ">\r\n\t<"),
        packet(field, "<!-- note --><ROW A=\"1\"><!-- inside --></ROW><?pi x?><ROW A=\"2\"> </ROW>") + "<!-- end -->\n",
        "<?xml-stylesheet href=\"x\"?><!DOCTYPE DATAPACKET>" + packet(field, "<ROW A=\"1\"/><ROW A=\"2\"/>") + "<?pi?>",
        "<!DOCTYPE DATAPACKET SYSTEM \"a[1].dtd\" [ ]>" + packet(field, "<ROW A=\"1\"/><ROW A=\"2\"/>"),
        packet(field, "<![CDATA[ ]]><ROW A=\"1\"/><ROW A=\"2\"/>"),
        packet(field, "<ROW A=\"&#x00000031;\"/><ROW A=\"&#0000000000000000000050;\"/>"),  // leading zeros
        packet(field, "<ROW A=\"1\"/><ROW RowState=\"8\" A=\"2\"/>", "<PARAMS CHANGE_LOG=\"2 0 8 2 0 8\"/>"),  // a triple repeated
        declaring("US-ASCII", packet(field, "<ROW A=\"1\"/><ROW A=\"2\"/>")),
        wide(packet(field, "<ROW A=\"1\"/><ROW A=\"2\"/><!-- \xf0 -->"), 2, 0),
        "<DATAPACKET Version=\"2.0\"><ROWDATA><ROW A=\"1\"/><ROW A=\"2\"/></ROWDATA><METADATA><FIELDS>" + field
            + "</FIELDS></METADATA></DATAPACKET>",
    };
    // Read through SetXMLData, which must neither throw nor lose a row.
    for (const QByteArray &bytes : accepted) {
        TClientDataSet t;
        EXPECT_NO_THROW(t.SetXMLData(bytes)) << bytes.constData();
        // Each one holds the rows 1 and 2, whatever surrounds them.
        EXPECT_EQ(column(t, "A"), s("1,2")) << bytes.constData();
    }
}

// What a save of a table that was read from a packet keeps (a save merges the change log and
// writes the table, as every save of a table file does): what the packet holds that the table has
// no use for stays as it was read, for the peer that wrote it. A pending change becomes part of
// the rows, with all it holds.
TEST(DataPacket, WhatASaveKeeps)
{
    // Three keypad columns, for the case that appends a row.
    const QByteArray keypadFields = "<FIELD attrname=\"QUVModuleID\" fieldtype=\"string\" WIDTH=\"20\"/>"
                                    "<FIELD attrname=\"ActionNr\" fieldtype=\"i4\"/>"
                                    "<FIELD attrname=\"DataName\" fieldtype=\"string\" WIDTH=\"40\"/>";
    // A no-op for the cases that only read and save.
    const auto none = [](TClientDataSet &) {};
    // The expected texts show how a save rewrites what it keeps. Attributes of no field come after
    // the field attributes, single quotes become double, and WIDTH moves before SUBTYPE. A pending
    // modification keeps only its latest image, and a windows-1252 packet is written as UTF-8.
    const struct
    {
        const char *name;
        QByteArray in;
        std::function<void(TClientDataSet &)> change;  // made through the table before the save
        std::vector<QByteArray> kept;                  // each is in the saved packet
        QString values;                                // the first column of the rows read back
    } cases[] = {
        {"field types and PARAMS the table does not know",
         packet("<FIELD attrname=\"Price\" fieldtype=\"r8\"/>"
                "<FIELD attrname=\"Wide\" fieldtype=\"string.uni\" WIDTH=\"40\"/>"
                "<FIELD attrname=\"Id\" fieldtype=\"i4\" required=\"true\"/>",
                "<ROW Price=\"3.25\" Wide=\"w\" Id=\"1\"/>", "<PARAMS LCID=\"1043\" DEFAULT_ORDER=\"1\" NOTE=\"a&#10;b\"/>"),
         none,
         {"<FIELD attrname=\"Price\" fieldtype=\"r8\"/><FIELD attrname=\"Wide\" fieldtype=\"string.uni\" WIDTH=\"40\"/>"
          "<FIELD attrname=\"Id\" fieldtype=\"i4\" required=\"true\"/>",
          "<PARAMS LCID=\"1043\" DEFAULT_ORDER=\"1\" NOTE=\"a&#10;b\"/>", "<ROW Price=\"3.25\" Wide=\"w\" Id=\"1\"/>"},
         s("3.25")},
        {"a member row's attributes of no field, through an edit of the row",
         packet(kMemberFields, "<ROW MemberID=\"A\" Name=\"Alpha\" Extra=\"keep me\" Group=\"1\"/>"
                               "<ROW MemberID=\"B\" Group=\"2\"/>"),
         [](TClientDataSet &t) {
             // Editing a row that holds an attribute of no field must not drop that attribute.
             t.First();
             t.Edit();
             t.FieldByName(s("Name")).SetAsString(s("Alfa"));
             t.Post();
         },
         {"<ROW MemberID=\"A\" Name=\"Alfa\" Group=\"1\" Extra=\"keep me\"/><ROW MemberID=\"B\" Group=\"2\"/>"},
         s("A,B")},
        {"a keypad row's attributes of no field, with escapes, beside a row appended",
         packet(keypadFields, "<ROW QUVModuleID=\"Q1\" ActionNr=\"23\" Note=\"a &amp; &lt;b&gt; &quot;c&quot;&#10;d\" "
                              "x:Tag='1'/>"),
         [](TClientDataSet &t) {
             // The appended row has no attribute of no field, so it is written with just its
             // value.
             t.Append();
             t.FieldByName(s("QUVModuleID")).SetAsString(s("Q2"));
             t.Post();
         },
         {"<ROW QUVModuleID=\"Q1\" ActionNr=\"23\" Note=\"a &amp; &lt;b&gt; &quot;c&quot;&#10;d\" x:Tag=\"1\"/>"
          "<ROW QUVModuleID=\"Q2\"/>"},
         s("Q1,Q2")},
        {"a pending insert (RowState 4), with an attribute of no field",
         packet(kMemberFields, "<ROW MemberID=\"A\"/><ROW RowState=\"4\" MemberID=\"N\" Name=\"new\" Extra=\"x\"/>"),
         none, {"<ROWDATA><ROW MemberID=\"A\"/><ROW MemberID=\"N\" Name=\"new\" Extra=\"x\"/></ROWDATA>"}, s("A,N")},
        {"a pending modification: the attributes of its latest image",
         packet(kMemberFields, "<ROW RowState=\"1\" MemberID=\"B\" Name=\"Beta\" Extra=\"old\"/>"
                               "<ROW RowState=\"8\" Name=\"Bravo\" Extra=\"new\"/>",
                "<PARAMS CHANGE_LOG=\"2 1 8\"/>"),
         none, {"<ROWDATA><ROW MemberID=\"B\" Name=\"Bravo\" Extra=\"new\"/></ROWDATA>"}, s("B")},
        {"a DOCTYPE that declares nothing",
         "<!DOCTYPE DATAPACKET SYSTEM \"packet.dtd\">" + packet(kMemberFields, "<ROW MemberID=\"A\" Name=\"&amp;e;\"/>"),
         none, {"?>\n<!DOCTYPE DATAPACKET SYSTEM \"packet.dtd\">\n<DATAPACKET ", "<ROWDATA><ROW MemberID=\"A\" Name=\"&amp;e;\"/></ROWDATA>"},
         s("A")},
        {"... a public one, with an empty internal subset",
         packet(kMemberFields, "<ROW MemberID=\"A\"/>")
             .replace("<DATAPACKET", "<!DOCTYPE DATAPACKET PUBLIC \"-//Family//DTD Packet//EN\" 'datapacket.dtd' [ ]>\r\n<DATAPACKET"),
         none, {"\n<!DOCTYPE DATAPACKET PUBLIC \"-//Family//DTD Packet//EN\" 'datapacket.dtd' [ ]>\n<DATAPACKET "}, s("A")},
        {"a WIDTH of 0",
         packet("<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"0\"/>"
                "<FIELD attrname=\"Memo\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" WIDTH=\"0\"/>",
                "<ROW Name=\"A\" Memo=\"m\"/>"),
         none,
         {"<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"0\"/>"
          "<FIELD attrname=\"Memo\" fieldtype=\"bin.hex\" WIDTH=\"0\" SUBTYPE=\"Text\"/>"},
         s("A")},
        // Familie €uro ‘x’, then the other characters of 0x80 to 0x9F and three from above.
        {"a windows-1252 packet, each byte as that code page",
         declaring("windows-1252", packet("<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"60\"/>",
                                          "<ROW Name=\"Familie \x80uro \x91x\x92\"/>"
                                          "<ROW Name=\"\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8e\x93\x94\x95\x96\x97\x98"
                                          "\x99\x9a\x9b\x9c\x9e\x9f \xa0\xe9\xff\"/>")),
         none, {"<ROW Name=\"Familie €uro ‘x’\"/><ROW Name=\"‚ƒ„…†‡ˆ‰Š‹ŒŽ“”•–—˜™š›œžŸ \xc2\xa0éÿ\"/>"},
         QString::fromUtf8("Familie €uro ‘x’,‚ƒ„…†‡ˆ‰Š‹ŒŽ“”•–—˜™š›œžŸ \xc2\xa0éÿ")},
    };
    // For each case: read, apply the change, then merge and write as a save does. Then check the
    // kept pieces, that no RowState survives the merge, and that the saved packet reads back to
    // the same values and writes again byte for byte.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TClientDataSet t;
        t.SetXMLData(c.in);
        c.change(t);
        // Folds pending inserts and modifications into plain rows before the write.
        t.MergeChangeLog();
        const QByteArray saved = t.XMLData();
        for (const QByteArray &kept : c.kept)
            EXPECT_TRUE(saved.contains(kept)) << saved.constData();
        EXPECT_FALSE(saved.contains("RowState")) << saved.constData();
        TClientDataSet back;
        back.SetXMLData(saved);
        // The first column's name comes from the packet read back, so cases with different columns
        // share one check.
        EXPECT_EQ(column(back, back.Field(0).FieldName().toUtf8().constData()), c.values);
        // Writing what a save wrote must change nothing.
        EXPECT_EQ(back.XMLData(), saved);
    }
}

// --- Change-log packets ---------------------------------------------------------------------------

TEST(DataPacket, ReadsAChangeLogAsPendingChanges)
{
    // Rows 1-3 were loaded; then row 2 was modified (original 2 + modification 5, which carries
    // only the changed Name), row 3 deleted, and row 4 inserted, as the family's other programs write it.
    const QByteArray in = packet(kMemberFields,
                                 "<ROW MemberID=\"A\" Name=\"Alpha\" Group=\"1\"/>"
                                 "<ROW RowState=\"1\" MemberID=\"B\" Name=\"Beta\" Group=\"2\"/>"
                                 "<ROW RowState=\"2\" MemberID=\"C\" Name=\"Gamma\" Group=\"3\"/>"
                                 "<ROW RowState=\"4\" MemberID=\"D\" Name=\"Delta\" Group=\"4\"/>"
                                 "<ROW RowState=\"8\" Name=\"Bravo\" Group=\"\"/>",
                                 "<PARAMS CHANGE_LOG=\"3 0 2 4 0 4 5 2 8\"/>");
    // Each CHANGE_LOG triple names a row by its 1-based place among the ROW elements, the row it
    // changes (0 for none), and the kind: 2 delete, 4 insert, 8 modify. Here 3 0 2 deletes C, 4 0
    // 4 inserts D, and 5 2 8 makes row 5 the new image of B.
    TClientDataSet t;
    t.SetXMLData(in);
    // The deleted C is no longer in the cursor's view.
    EXPECT_EQ(ids(t), s("A,B,D"));
    EXPECT_EQ(column(t, "Name"), s("Alpha,Bravo,Delta"));
    // Locate moves the cursor to B, so Group is read from that row.
    ASSERT_TRUE(t.Locate(s("MemberID"), s("B")));
    EXPECT_TRUE(t.FieldByName(s("Group")).IsNull());  // emptied by the modification
    // One change each for the modification, the deletion and the insertion.
    EXPECT_EQ(t.ChangeCount(), 3);

    // Written again without a merge: the same table with the same pending changes.
    const QByteArray again = t.XMLData();
    EXPECT_TRUE(again.contains("CHANGE_LOG=")) << again.constData();
    TClientDataSet back;
    back.SetXMLData(again);
    EXPECT_EQ(column(back, "Name"), s("Alpha,Bravo,Delta"));
    EXPECT_EQ(back.ChangeCount(), 3);
    ASSERT_TRUE(back.Locate(s("MemberID"), s("B")));
    EXPECT_TRUE(back.FieldByName(s("Group")).IsNull());

    // Merged: plain rows, no change log.
    back.MergeChangeLog();
    // Merging empties the change log.
    EXPECT_EQ(back.ChangeCount(), 0);
    const QByteArray merged = back.XMLData();
    EXPECT_FALSE(merged.contains("CHANGE_LOG"));
    EXPECT_FALSE(merged.contains("RowState"));
    // B's Group is null after the merge, so its row carries no Group attribute.
    EXPECT_TRUE(merged.contains("<ROWDATA><ROW MemberID=\"A\" Name=\"Alpha\" Group=\"1\"/><ROW MemberID=\"B\" Name=\"Bravo\"/>"
                                "<ROW MemberID=\"D\" Name=\"Delta\" Group=\"4\"/></ROWDATA>"))
        << merged.constData();
}

TEST(DataPacket, ChangeLogVariants)
{
    // RowState alone, without CHANGE_LOG: an insert and a delete.
    TClientDataSet t;
    // RowState 4 marks an insert and 2 a delete; the deleted X is hidden from the cursor.
    t.SetXMLData(packet(kMemberFields, "<ROW MemberID=\"A\"/><ROW RowState=\"4\" MemberID=\"N\"/><ROW RowState=\"2\" MemberID=\"X\"/>"));
    EXPECT_EQ(ids(t), s("A,N"));
    EXPECT_EQ(t.ChangeCount(), 2);

    // CHANGE_LOG alone, without RowState: the triple's kind counts.
    t.SetXMLData(packet(kMemberFields, "<ROW MemberID=\"A\"/><ROW MemberID=\"N\"/>", "<PARAMS CHANGE_LOG=\"2 0 4\"/>"));
    EXPECT_EQ(ids(t), s("A,N"));
    EXPECT_EQ(t.ChangeCount(), 1);

    // A modification of a modification, and an insert that was modified afterwards (4|8).
    t.SetXMLData(packet(kMemberFields,
                        "<ROW RowState=\"1\" MemberID=\"A\" Name=\"one\" Group=\"1\"/>"
                        "<ROW RowState=\"8\" Name=\"two\"/>"
                        "<ROW RowState=\"8\" Group=\"3\"/>"
                        "<ROW RowState=\"12\" MemberID=\"I\" Name=\"new\"/>"
                        "<ROW RowState=\"64\" MemberID=\"Z\"/>",
                        "<PARAMS CHANGE_LOG=\"2 1 8 3 2 8 4 0 12\"/>"));
    EXPECT_EQ(ids(t), s("A,I,Z"));
    t.First();
    EXPECT_EQ(t.FieldByName(s("Name")).AsString(), s("two"));
    EXPECT_EQ(t.FieldByName(s("Group")).AsInteger(), 3);
    // One change for A's chain and one for I; Z adds none.
    EXPECT_EQ(t.ChangeCount(), 2);

    // Chains that start with an insert or end with a delete mean what the same edits made here
    // mean, and are written back so: an insert changed afterwards is an insert of the last
    // values, an insert deleted again was never there, and a deleted row is written with what it
    // held before its changes.
    const struct
    {
        const char *what;
        const char *rows;
        const char *log;
        const char *ids;
        int changes;
        // The chain's rows as written back after row A.
        const char *writtenRows;
        // The CHANGE_LOG written back, or nullptr when the write must hold none.
        const char *writtenLog;
    } chains[] = {
        {"an insert changed afterwards", "<ROW RowState=\"4\" MemberID=\"I\" Name=\"ins\"/><ROW RowState=\"8\" Name=\"mod\"/>",
         "2 0 4 3 2 8", "A,I", 1, "<ROW RowState=\"4\" MemberID=\"I\" Name=\"mod\"/>", "2 0 4"},
        {"an insert deleted again", "<ROW RowState=\"4\" MemberID=\"I\" Name=\"ins\"/><ROW RowState=\"2\" MemberID=\"I\"/>",
         "2 0 4 3 2 2", "A", 0, "", nullptr},
        {"a change deleted afterwards",
         "<ROW RowState=\"1\" MemberID=\"B\" Name=\"orig\"/><ROW RowState=\"8\" Name=\"mod\"/>"
         "<ROW RowState=\"2\" MemberID=\"B\" Name=\"mod\"/>",
         "3 2 8 4 3 2", "A", 1, "<ROW RowState=\"2\" MemberID=\"B\" Name=\"orig\"/>", "2 0 2"},
    };
    // In the third chain, B's original is row 2, row 3 modifies it and row 4 deletes row 3. The
    // chain is written as one deleted row 2 holding B's original Name, with the log 2 0 2.
    for (const auto &c : chains) {
        SCOPED_TRACE(c.what);
        TClientDataSet chain;
        // Row A comes first, so the chain's rows are numbered from 2, matching the triples.
        chain.SetXMLData(packet(kMemberFields, QByteArray("<ROW MemberID=\"A\"/>") + c.rows,
                                QByteArray("<PARAMS CHANGE_LOG=\"") + c.log + "\"/>"));
        EXPECT_EQ(ids(chain), s(c.ids));
        EXPECT_EQ(chain.ChangeCount(), c.changes);
        const QByteArray written = chain.XMLData();
        EXPECT_TRUE(written.contains(QByteArray("<ROWDATA><ROW MemberID=\"A\"/>") + c.writtenRows + "</ROWDATA>"))
            << written.constData();
        if (c.writtenLog) {
            EXPECT_TRUE(written.contains(QByteArray("CHANGE_LOG=\"") + c.writtenLog + "\"")) << written.constData();
        } else {
            // An insert deleted again leaves nothing to log.
            EXPECT_FALSE(written.contains("CHANGE_LOG")) << written.constData();
        }
    }
}

TEST(DataPacket, TablesChangedThroughCursorsWriteTheirChangeLogUntilMerged)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(s("Members.xml"));
    TClientDataSet t;
    t.SetXMLData(packet(kMemberFields, "<ROW MemberID=\"A\" Name=\"Alpha\" Group=\"1\"/><ROW MemberID=\"B\" Name=\"Beta\" Group=\"2\"/>"
                                       "<ROW MemberID=\"C\" Name=\"Gamma\" Group=\"3\"/>"));
    EXPECT_EQ(t.ChangeCount(), 0);
    // Close, Open and SaveToFile below all use this file.
    t.SetFileName(file);
    // Three cursor edits follow: B modified, C deleted and D appended.
    ASSERT_TRUE(t.Locate(s("MemberID"), s("B")));
    t.Edit();
    t.FieldByName(s("Name")).SetAsString(s("Bravo"));
    t.Post();
    ASSERT_TRUE(t.Locate(s("MemberID"), s("C")));
    t.Delete();
    t.Append();
    t.FieldByName(s("MemberID")).SetAsString(s("D"));
    t.FieldByName(s("Name")).SetAsString(s("Delta"));
    t.FieldByName(s("Group")).SetAsInteger(4);
    t.Post();
    EXPECT_EQ(t.ChangeCount(), 3);
    t.Close();  // the close rule writes, change log included

    const QByteArray written = dvtest::readFile(file);
    // The written rows are A, B's original, B's new image, the deleted C and the appended D. So
    // the log reads: row 3 modifies row 2, row 4 is deleted, row 5 is inserted.
    EXPECT_TRUE(written.contains("CHANGE_LOG=\"3 2 8 4 0 2 5 0 4\"")) << written.constData();
    // Reopening from the file brings back the same three pending changes.
    t.Open();
    EXPECT_EQ(t.ChangeCount(), 3);
    // The cursor shows the edited table, not the originals.
    EXPECT_EQ(column(t, "Name"), s("Alpha,Bravo,Delta"));
    t.MergeChangeLog();
    // After the merge the saved file holds plain rows only.
    t.SaveToFile();
    EXPECT_FALSE(dvtest::readFile(file).contains("RowState"));
}

TEST(DataPacket, DirectReadingAgreesWithTheFullParse)
{
    const QByteArray fields = "<FIELD attrname=\"MemberID\" fieldtype=\"string\" WIDTH=\"20\"/>"
                              "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"100\"/>"
                              "<FIELD attrname=\"Group\" fieldtype=\"i4\"/>";
    // Row text that tests the direct reader: both quote styles, blanks around =, line breaks and
    // tabs inside values, and known and unknown entities. Also good and bad character references,
    // comments and text among rows, broken markup, repeated and unknown attributes, a bad integer,
    // a wrong element name and a RowState.
    const QByteArray rowForms[] = {
        "<ROW MemberID=\"A\" Name=\"x\"/>",
        "<ROW MemberID='A' Name = 'it&apos;s &quot;x&quot;' />",
        "<ROW\n  MemberID=\"A\"\tName=\"a&#10;b&#x263A;\r\nc\td\"/>",
        "<ROW Name=\"&lt;&gt;&amp;\" Group=\"-5\"/>",
        "<ROW Name=\"&unknown;\"/>",            // an entity the direct reading leaves to the parser
        "<ROW Name=\"&#0;\"/>",
        "<ROW Name=\"&#x00000041;&#0000066;\"/>",
        "<ROW Name=\"&#xD800;\"/>",
        "<ROW Name=\"&#x0100000041;\"/>",
        "<ROW Name=\"x\"><!-- c --></ROW>",
        "<!-- between --><ROW Name=\"x\"/>",
        "<ROW Name=\"x\"/>text<ROW/>",
        "<ROW Name=\"a<b\"/>",                   // malformed
        "<ROW Name=\"a\"Group=\"1\"/>",          // malformed: no blank between attributes
        "<ROW Name=\"x\" Name=\"y\"/>",
        "<ROW Group=\"x\"/>",
        "<ROWX/>",
        "<ROW/><ROW></ROW>",
        "<ROW Other=\"ignored\" memberid=\"B\"/>",
        "<ROW RowState=\"4\" MemberID=\"N\"/>",
    };
    std::vector<QByteArray> forms(std::begin(rowForms), std::end(rowForms));
    // Built from an array so the embedded NUL is kept; sizeof counts the terminating NUL too,
    // hence the - 1.
    static const char withNul[] = "<ROW Name=\"a\0b\"/>";  // NUL: not XML
    forms.push_back(QByteArray(withNul, sizeof withNul - 1));
    for (const QByteArray &rows : forms) {
        // Each row form in four surroundings: with the header, after a UTF-8 byte-order mark, with
        // no header and a trailing comment, and with an attribute on ROWDATA.
        const QByteArray bytes[] = {
            packet(fields, rows),
            "\xef\xbb\xbf" + packet(fields, rows),
            "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields + "</FIELDS></METADATA><ROWDATA>" + rows
                + "</ROWDATA></DATAPACKET><!-- end -->",
            "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields + "</FIELDS></METADATA><ROWDATA a=\"1\">" + rows
                + "</ROWDATA></DATAPACKET>",
        };
        for (const QByteArray &b : bytes) {
            std::string direct, dom;
            try {
                direct = dvtable::writePacket(*dvtable::readPacket(b));
            } catch (const TableError &) {
                // Two refusals count as agreement, whatever their messages say.
                direct = "refused";
            }
            try {
                dom = dvtable::writePacket(*dvtable::readPacketThroughDom(b));
            } catch (const TableError &) {
                dom = "refused";
            }
            // The readers must agree on every form and surrounding, either with identical output
            // or by both refusing.
            EXPECT_EQ(direct, dom) << b.constData();
        }
    }
    TClientDataSet t;
    t.SetXMLData(packet(fields, "<ROW\n  MemberID=\"A\"\tName=\"a&#10;b&#x263A;\r\nc\td\"/>"));
    t.First();
    // The escaped newline stays a newline, while the literal CR LF and the tab become one space
    // each, as XML attribute normalisation requires.
    EXPECT_EQ(t.FieldByName(s("Name")).AsString(), QString::fromUtf8("a\nb\u263a c d"));
}

TEST(DataPacket, FieldNamesMayHoldNonAsciiBlanks)
{
    // U+00A0 is a name character: it must not be trimmed away like an ASCII blank.
    const QByteArray name = "Nr\xc2\xa0";
    TClientDataSet t;
    // The rows hold 2 then 1, so an index on the field must reorder them.
    t.SetXMLData(packet("<FIELD attrname=\"" + name + "\" fieldtype=\"i4\"/>", "<ROW " + name + "=\"2\"/><ROW " + name + "=\"1\"/>"));
    const QString field = QString::fromUtf8(name);
    t.SetIndexFieldNames(field);
    EXPECT_EQ(column(t, name.constData()), s("1,2"));
    // The lookup trims the ASCII blanks around the name, while the U+00A0 at its end stays part of
    // it.
    EXPECT_TRUE(t.Locate(s(" ") + field + s(" "), 2));
    // Without its U+00A0 the name is another one, and no field has it.
    EXPECT_EQ(t.FindField(s("Nr")), nullptr);
}

// What the bytes of a table file stand for, by what the file declares and what its bytes are:
// read as those characters and saved with every one of them, in UTF-8, or refused with the file
// left as it was, where no reading could keep them all.
TEST(DataPacket, EveryCharacterIsReadAsItsBytesMeanOrTheFileIsRefused)
{
    const QByteArray utf8 = "Caf\xc3\xa9 \xc3\x96konomie \xe2\x82\xac" "5";
    const QByteArray codePage = "Familie \x80uro \x91x\x92 caf\xe9";  // windows-1252
    // What the windows-1252 bytes must read as, and be saved as.
    const char *const codePageRead = "Familie €uro ‘x’ café";
    // Positions in the messages are 0-based byte offsets in the packet built below. The value
    // starts at 298, after 39 bytes of header and 259 of markup, so é in Café sits at 301 and the
    // stray 0xE9 at 298 + 21 = 319. A declaration adds 17 bytes, giving 336.
    const struct
    {
        const char *name;
        const char *declared;  // nullptr: no declaration
        QByteArray value;      // the bytes of one text value
        const char *read;      // what it reads as; nullptr when the file is refused
        const char *error;     // what a refusal says
    } cases[] = {
        {"UTF-8", nullptr, utf8, "Café Ökonomie €5", nullptr},
        {"UTF-8, declared", "UTF-8", utf8, "Café Ökonomie €5", nullptr},
        {"UTF-8 and one stray byte", nullptr, utf8 + " \xe9", nullptr,
         "het bestand noemt geen codering en mengt UTF-8-tekens (het eerste op positie 301) met bytes die geen UTF-8 zijn "
         "(0xe9 op positie 319)"},
        {"... the stray byte first", nullptr, "\x80 " + utf8, nullptr,
         "mengt UTF-8-tekens (het eerste op positie 303) met bytes die geen UTF-8 zijn (0x80 op positie 298)"},
        {"... declared UTF-8", "utf-8", utf8 + " \xe9", nullptr,
         "het bestand zegt UTF-8 te zijn, maar is het niet: byte 0xe9 op positie 336 is geen UTF-8"},
        {"a single-byte code page declared UTF-8", "UTF-8", codePage, nullptr, "het bestand zegt UTF-8 te zijn"},
        // Read as Latin-1, 0x80, 0x91 and 0x92 were control characters, and were saved as such.
        {"a single-byte code page", nullptr, codePage, codePageRead, nullptr},
        {"... declared windows-1252", "windows-1252", codePage, codePageRead, nullptr},
        {"... declared cp1252", "cp1252", codePage, codePageRead, nullptr},
        {"... declared x-cp1252", "x-cp1252", codePage, codePageRead, nullptr},
        {"... declared Latin-1", "ISO-8859-1", "caf\xe9 \xa0\xff", "café \xc2\xa0ÿ", nullptr},
        {"a byte windows-1252 leaves undefined", nullptr, codePage + " \x81", nullptr,
         "het bestand noemt geen codering en is geen UTF-8, en byte 0x81 op positie 320 is ook in windows-1252 geen teken"},
        {"... declared x-cp1252", "x-cp1252", "\x9d", nullptr, "byte 0x9d op positie"},
    };
    // Holds the one table file that every case overwrites and opens.
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One member row with the value under test as its Name.
        QByteArray bytes = packet(kMemberFields, "<ROW MemberID=\"A\" Name=\"" + c.value + "\" Group=\"1\"/>");
        if (c.declared)
            bytes = declaring(c.declared, bytes);
        const QString file = dir.filePath(s("Members.xml"));
        dvtest::writeFile(file, bytes);
        TClientDataSet t;
        t.SetFileName(file);
        // For a refused file, Open throws, and the message matches what the DOM reader says of the
        // same bytes. After Close, the file still holds exactly the bytes written.
        if (!c.read) {
            QString error;
            try {
                t.Open();
            } catch (const TableError &e) {
                error = e.message();
            }
            EXPECT_TRUE(error.startsWith(s("Ongeldig tabelbestand: "))) << error.toStdString();
            EXPECT_TRUE(error.contains(s(c.error))) << error.toStdString();
            EXPECT_EQ(readBack(bytes, true), error);
            t.Close();
            EXPECT_EQ(dvtest::readFile(file), bytes);
            continue;
        }
        t.Open();
        EXPECT_EQ(column(t, "Name"), s(c.read));
        // Saved as UTF-8 with no encoding declaration, whatever the file declared before.
        t.SaveToFile();
        const QByteArray saved = dvtest::readFile(file);
        EXPECT_TRUE(saved.contains(QByteArray("<ROW MemberID=\"A\" Name=\"") + c.read + "\" Group=\"1\"/>")) << saved.constData();
        EXPECT_FALSE(saved.contains("encoding=")) << saved.constData();
    }
}

// Whether a packet is UTF-8 is judged over all its bytes, though the direct reading finds out as it
// reads the rows: one byte sequence that is no UTF-8, wherever it stands, makes the whole packet
// one of a single-byte code page, or refused when it holds UTF-8 characters as well.
TEST(DataPacket, OneSequenceThatIsNoUtf8AnywhereDecidesForTheWholePacket)
{
    // 300 plain ASCII rows stand between the first and the last row, so the deciding bytes come
    // long after the reader has started on the rows.
    QByteArray rows;
    for (int i = 0; i < 300; ++i)  // past the rows after which the reader sizes the table
        rows += "<ROW MemberID=\"M" + QByteArray::number(i) + "\" Name=\"Hall &amp; stairs\" Group=\"1\"/>";
    const struct
    {
        // A last row whose bytes hold a sequence that is no UTF-8.
        QByteArray last;
        bool inWindows1252;  // each byte is a character of windows-1252
    } lastRows[] = {
        {"<ROW Name=\"caf\xe9\"/>", true},               // a Latin-1 byte
        {"<ROW Name=\"a &amp; caf\xe9\"/>", true},       // ... in a value with an escape
        {"<ROW Name=\"x\" Nam\xe9=\"y\"/>", true},       // ... in the name of no field
        {"<ROW Name=\"cut \xc3\"/>", true},              // a sequence cut short by the quote
        {"<ROW Name=\"\xc0\xaf\"/>", true},              // an overlong form
        {"<ROW Name=\"\xed\xa0\x80\"/>", true},          // a surrogate
        {"<ROW Name=\"\xf4\x90\x80\x80\"/>", false},     // beyond U+10FFFF
        {"<ROW Name=\"\xf0\x9d\x84\"/>", false},         // three bytes of four
    };
    for (const auto &c : lastRows) {
        SCOPED_TRACE(c.last.constData());
        // The first row in UTF-8: the packet is refused.
        const QByteArray mixed = packet(kMemberFields, "<ROW MemberID=\"A\" Name=\"caf\xc3\xa9\"/>" + rows + c.last);
        const QString refused = readBack(mixed, false);
        EXPECT_TRUE(refused.startsWith("Ongeldig tabelbestand: het bestand noemt geen codering en mengt UTF-8-tekens"))
            << refused.toStdString();
        // Both readers must give the very same message.
        EXPECT_EQ(refused, readBack(mixed, true));

        // The first row in windows-1252: the packet is read as that code page.
        const QByteArray single = packet(kMemberFields, "<ROW MemberID=\"A\" Name=\"\x80uro\"/>" + rows + c.last);
        const QString written = readBack(single, false);
        // The DOM reader must write the same text, whether the packet is read or refused.
        EXPECT_EQ(written, readBack(single, true));
        if (c.inWindows1252) {
            EXPECT_TRUE(written.contains(s("<ROW MemberID=\"A\" Name=\"€uro\"/>"))) << written.toStdString();
            // The first row, the 300 generated rows and the last one.
            EXPECT_EQ(written.count(s("<ROW ")), 302);
        } else {
            // Bytes with no windows-1252 character make the packet refused instead.
            EXPECT_TRUE(written.contains(s(" is ook in windows-1252 geen teken"))) << written.toStdString();
        }
    }

    // A value the table refuses, read before the byte that makes the packet windows-1252: the
    // refusal is the one of the windows-1252 reading.
    const QByteArray refused = packet(kMemberFields, "<ROW Group=\"1\x80\"/><ROW Name=\"\xe9\"/>");
    // The bad Group value comes before the 0xE9 that settles the code page, yet the message shows
    // it decoded as windows-1252, as 1€.
    const QString direct = readBack(refused, false);
    EXPECT_TRUE(direct.contains(s("1€"))) << direct.toStdString();
    EXPECT_EQ(direct, readBack(refused, true));
}

// Attributes come in column order and are matched against the expected column's name first:
// a name that merely begins or ends like it, or differs in case, is another name.
TEST(DataPacket, NamesThatOnlyResembleTheExpectedColumnAreOtherNames)
{
    const QByteArray fields = "<FIELD attrname=\"Data\" fieldtype=\"string\" WIDTH=\"20\"/>"
                              "<FIELD attrname=\"DataAd\" fieldtype=\"i4\"/>"
                              "<FIELD attrname=\"DataGroupName\" fieldtype=\"string\" WIDTH=\"20\"/>";
    TClientDataSet t;
    // Row 1 gives its attributes out of column order, and row 2 holds only near-misses, which read
    // as null. Row 3 uses exact names that differ only in case.
    t.SetXMLData(packet(fields, "<ROW DataAd=\"3\" Data=\"a\"/>"
                                "<ROW Dat=\"x\" DataAdx=\"9\" DataGroupNam=\"y\" DataGroupNames=\"z\"/>"
                                "<ROW data=\"b\" DATAAD=\"4\" DataGroupName=\"long name\"/>"));
    // The empty middle entry is row 2's null.
    EXPECT_EQ(column(t, "Data"), s("a,,b"));
    EXPECT_EQ(column(t, "DataAd"), s("3,,4"));
    EXPECT_EQ(column(t, "DataGroupName"), s(",,long name"));
}

// Names are looked up without regard to case beyond ASCII too: a declared field finds its stored
// column, a row's attribute its field, and a row wider than its fields keeps what names none.
TEST(DataPacket, NamesMatchWithoutRegardToCaseBeyondAscii)
{
    const QByteArray fields = "<FIELD attrname=\"\xc3\x89t\xc3\xa9\" fieldtype=\"string\" WIDTH=\"20\"/>"
                              "<FIELD attrname=\"Stra\xc3\x9f" "e\" fieldtype=\"i4\"/>";
    TClientDataSet t;
    // The declared names differ in case from the packet's FIELD names, beyond ASCII as well.
    t.AddField(QString::fromUtf8("\xc3\xa9T\xc3\x89"), FieldType::String, 20);
    t.AddField(QString::fromUtf8("STRA\xc3\x9f" "E"), FieldType::Integer);
    // The row's two values also differ in case from their fields and are followed by 3000
    // attributes of no field.
    t.SetXMLData(packet(fields, "<ROW \xc3\xa9t\xc3\xa9=\"x\" stra\xc3\x9f" "e=\"3\"" + manyAttributes("n", 3000) + "/>"));
    // Both values land in the table's fields, found by name without regard to case.
    EXPECT_EQ(t.Field(0).AsString(), s("x"));
    EXPECT_EQ(t.Field(1).AsInteger(), 3);
    const QByteArray saved = t.XMLData();
    // Every attribute of no field is written back in its order, from n0 up to n2999 at the end of
    // the row.
    EXPECT_TRUE(saved.contains(" n0=\"0\" n1=\"1\"")) << saved.left(400).constData();
    EXPECT_TRUE(saved.contains(" n2999=\"2999\"/></ROWDATA>"));
}
