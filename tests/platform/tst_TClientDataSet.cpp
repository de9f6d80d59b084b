/*
 * Exercises TClientDataSet through its public calls. It is an in-memory table with fields,
 * filters, indexes, ranges, clones, master-detail links, a change log and XML packet files. Most
 * tests build the five-row member table with fillMembers or a keypad table with the TableTestData
 * helpers. They then compare column, which joins one field's values over the visible rows with
 * commas, against the expected ids. One test works directly on dvtable::TableStore to check that a
 * first index build agrees with the row comparison used for later inserts. The file tests use
 * QTemporaryDir and the dvtest readFile and writeFile helpers to check what Open, Close and
 * SaveToFile read, write or leave untouched.
 */
#include <unistd.h>

#include <algorithm>
#include <random>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/TClientDataSet.h"
#include "platform/TableStore.h"
#include "support/TestSupport.h"
#include "TableTestData.h"

using namespace tabletest;

namespace {

// A member table with five rows in this stored order.
void fillMembers(TClientDataSet &t)
{
    // The definitions must be in place before CreateDataSet opens the table. The rows then go in
    // through the open table, so each addMember counts as a change, and ChangeCount reads 5
    // afterwards.
    defineMembers(t);
    t.CreateDataSet();
    // The arguments are MemberID, Name, Group, Address and Version, as the filter cases bear out:
    // "Address=17 and Group=2" finds only QUV1.
    addMember(t, "QUV1", "Hall", 2, 17, "QUV_45");
    addMember(t, "REL1", "Kitchen", 1, 5, "QWT_3");
    addMember(t, "YEZ1", "Door", 2, 3, "YEZ_12");
    // quv2 differs from QUV1 in case, which lets the tests tell case-sensitive comparisons from
    // case-insensitive ones. Its Group 0 and Address 40 are the lowest and highest in their
    // columns among the first four rows.
    addMember(t, "quv2", "Garage", 0, 40, "quv_41");
    // The quote in QUV'3 tests doubled quotes in filter text. Group 15 is the largest group, so
    // this row comes last in Group order.
    addMember(t, "QUV'3", "Shed", 15, 255, "QUV_50");
}

} // namespace

// --- Field kinds, empty values, widths -----------------------------------------------------------

TEST(TClientDataSet, EveryKindStartsEmptyAndReadsAsZeroValues)
{
    TClientDataSet t(s("cdsAll"));
    // Each field kind is declared once. A String width of 5 is used later to show cutting.
    t.AddFieldDef(s("Text"), FieldType::String, 5);
    t.AddFieldDef(s("Int"), FieldType::Integer);
    t.AddFieldDef(s("Small"), FieldType::SmallInt);
    t.AddFieldDef(s("Flag"), FieldType::Boolean);
    t.AddFieldDef(s("Notes"), FieldType::Memo);
    t.AddFieldDef(s("At"), FieldType::Time);
    t.AddFieldDef(s("On"), FieldType::Date);
    t.AddFieldDef(s("Stamp"), FieldType::DateTime);
    // AutoInc numbers are given at Post, starting at 1.
    t.AddFieldDef(s("Nr"), FieldType::AutoInc);
    t.CreateDataSet();
    ASSERT_TRUE(t.Active());
    EXPECT_TRUE(t.IsEmpty());
    // Append starts an insert in which every field is null. Each As accessor then gives its kind's
    // zero value, and Value gives an invalid QVariant.
    t.Append();
    for (int i = 0; i < t.FieldCount(); ++i) {
        TField &f = t.Field(i);
        EXPECT_TRUE(f.IsNull()) << f.FieldName().toStdString();
        EXPECT_EQ(f.AsString(), QString());
        EXPECT_EQ(f.AsInteger(), 0);
        EXPECT_FALSE(f.AsBoolean());
        EXPECT_FALSE(f.Value().isValid());
    }
    // 0 is not empty.
    t.FieldByName(s("int")).SetAsInteger(0);
    // Field names are looked up regardless of case, so "int" and "INT" both reach Int.
    EXPECT_FALSE(t.FieldByName(s("INT")).IsNull());
    t.FieldByName(s("Flag")).SetAsBoolean(false);
    EXPECT_FALSE(t.FieldByName(s("Flag")).IsNull());
    // A text longer than the width is cut; the empty text is empty.
    t.FieldByName(s("Text")).SetAsString(s("abcdefgh"));
    // Width 5 keeps the first five characters: "abcdefgh" becomes "abcde".
    EXPECT_EQ(t.FieldByName(s("Text")).AsString(), s("abcde"));
    // A Memo has no width, so all 500 characters are kept.
    t.FieldByName(s("Notes")).SetAsString(QString(500, QLatin1Char('x')));
    EXPECT_EQ(t.FieldByName(s("Notes")).AsString().size(), 500);
    t.FieldByName(s("On")).SetAsDateTime(QDateTime(QDate(2017, 5, 29), QTime(0, 0)));
    // A Time field accepts text in hh:mm:ss form and reads it back as a QTime.
    t.FieldByName(s("At")).SetAsString(s("13:45:07"));
    t.FieldByName(s("Stamp")).SetValue(QDateTime(QDate(2020, 2, 29), QTime(23, 59, 58, 123)));
    // Surrounding spaces are ignored when text is turned into a SmallInt: " 42 " reads back as 42.
    t.FieldByName(s("Small")).SetAsString(s(" 42 "));
    t.Post();
    EXPECT_EQ(t.FieldByName(s("Nr")).AsInteger(), 1);
    // A Date field turns into text as yyyy-MM-dd.
    EXPECT_EQ(t.FieldByName(s("On")).AsString(), s("2017-05-29"));
    EXPECT_EQ(t.FieldByName(s("At")).AsDateTime().time(), QTime(13, 45, 7));
    // Milliseconds are kept in a DateTime, and so is the leap day.
    EXPECT_EQ(t.FieldByName(s("Stamp")).AsDateTime(), QDateTime(QDate(2020, 2, 29), QTime(23, 59, 58, 123)));
    EXPECT_EQ(t.FieldByName(s("Small")).AsInteger(), 42);
    EXPECT_TRUE(t.FieldByName(s("Text")).AsString() == s("abcde"));

    t.Append();
    // Setting the empty QString stores null rather than an empty text.
    t.FieldByName(s("Text")).SetAsString(QString());
    EXPECT_TRUE(t.FieldByName(s("Text")).IsNull());
    t.Post();
    // The second posted row takes the next AutoInc number.
    EXPECT_EQ(t.FieldByName(s("Nr")).AsInteger(), 2);

    // Survives a round trip through the packet form.
    TClientDataSet back;
    // XMLData gives the packet form. SetXMLData on a table that declares no fields takes its
    // fields and rows from the packet, and the result can be navigated at once.
    back.SetXMLData(t.XMLData());
    back.First();
    EXPECT_EQ(back.FieldByName(s("Stamp")).AsDateTime(), QDateTime(QDate(2020, 2, 29), QTime(23, 59, 58, 123)));
    EXPECT_EQ(back.FieldByName(s("On")).AsDateTime().date(), QDate(2017, 5, 29));
    EXPECT_EQ(back.FieldByName(s("At")).AsString(), s("13:45:07"));
    EXPECT_EQ(back.FieldByName(s("Int")).AsInteger(), 0);
    // A stored 0 and a stored false come back non-null, so the packet keeps null and zero apart.
    EXPECT_FALSE(back.FieldByName(s("Int")).IsNull());
    EXPECT_FALSE(back.FieldByName(s("Flag")).IsNull());
    EXPECT_TRUE(back.FieldByName(s("Notes")).AsString().startsWith(s("xxx")));
    back.Next();
    // The second row never set Int, so it is still null after the round trip.
    EXPECT_TRUE(back.FieldByName(s("Int")).IsNull());
    back.Append();
    back.Post();
    // AutoInc carries on after the loaded numbers 1 and 2, so the new row gets 3.
    EXPECT_EQ(back.FieldByName(s("Nr")).AsInteger(), 3);
}

TEST(TClientDataSet, ConversionsAndRefusals)
{
    TClientDataSet t;
    fillMembers(t);
    t.First();
    // Outside Edit or Insert, any assignment to a field throws.
    EXPECT_THROW(t.FieldByName(s("Name")).SetAsString(s("x")), TableError);  // not editing
    // FieldByName throws for an unknown name, while FindField returns nullptr for it.
    EXPECT_THROW(t.FieldByName(s("Nope")), TableError);
    EXPECT_EQ(t.FindField(s("Nope")), nullptr);
    t.Edit();
    // Group is numeric: text that is not a number is refused, while "7" is converted and reads
    // back as "7".
    EXPECT_THROW(t.FieldByName(s("Group")).SetAsString(s("abc")), TableError);
    t.FieldByName(s("Group")).SetAsString(s("7"));
    EXPECT_EQ(t.FieldByName(s("Group")).AsString(), s("7"));
    // A text field accepts an integer, and AsInteger reads 12 back from it.
    t.FieldByName(s("Name")).SetAsInteger(12);
    EXPECT_EQ(t.FieldByName(s("Name")).AsInteger(), 12);
    t.FieldByName(s("On_Off")).SetAsBoolean(true);
    // A Boolean true turns into the text "True".
    EXPECT_EQ(t.FieldByName(s("On_Off")).AsString(), s("True"));
    // An invalid QVariant clears the field to null.
    t.FieldByName(s("Name")).SetValue(QVariant());
    EXPECT_TRUE(t.FieldByName(s("Name")).IsNull());
    t.Post();
    // After Post, Value holds the integer 7, not the text it was set from.
    EXPECT_EQ(t.FieldByName(s("Group")).Value(), QVariant(7));
}

TEST(TClientDataSet, FieldsMadeAtOpenLiveUntilTheNextOpen)
{
    TClientDataSet t;
    defineMembers(t);
    t.CreateDataSet();
    // made refers to a field object built by CreateDataSet.
    const TField &made = t.FieldByName(s("Name"));
    t.Close();
    // A field declared with AddField while closed takes the place of the definitions at the next
    // open, which is why only one field, MemberID, exists afterwards.
    t.AddField(s("MemberID"), FieldType::String, 20);
    // The old field object is still readable after Close and AddField.
    EXPECT_EQ(made.FieldName(), s("Name"));
    t.CreateDataSet();
    // The rebuilt table has only the declared MemberID, so Name is gone.
    EXPECT_EQ(t.FieldCount(), 1);
    EXPECT_EQ(t.FindField(s("Name")), nullptr);
}

// --- Filters --------------------------------------------------------------------------------------

TEST(TClientDataSet, FilterTextsOfTheParts)
{
    TClientDataSet t;
    fillMembers(t);
    struct Case
    {
        const char *filter;
        const char *ids;
    };
    // Each case pairs a filter with the MemberIDs it leaves, in stored order; empty means no row.
    // The cases show the following. Field names and text values compare regardless of case
    // ("memberid = 'quv1'" finds QUV1, and "Name > 'h'" keeps Hall). A trailing * makes a prefix
    // match. Keywords may touch numbers or quotes. Quoted numbers work on numeric fields. A value
    // may stand on the left. "and" binds tighter than "or": Hall or (Door and Group 1) keeps only
    // Hall, since Door has Group 2.
    const Case cases[] = {
        {"Address=17 and Group=2", "QUV1"},
        {"MemberID = 'QUV1'", "QUV1"},
        {"memberid = 'quv1'", "QUV1"},
        {"MemberID = 'QUV''3'", "QUV'3"},
        {"(Version = 'QUV*') or(Version = 'YEZ*')", "QUV1,YEZ1,quv2,QUV'3"},
        {"Version='QUV*'", "QUV1,quv2,QUV'3"},
        {"Version<>'QUV*'", "REL1,YEZ1"},
        {"Group>='1'and Group<='2'", "QUV1,REL1,YEZ1"},
        {"Address>=17AND Address<=40", "QUV1,quv2"},
        {"(Group = 2)", "QUV1,YEZ1"},
        {"Group <> 2", "REL1,quv2,QUV'3"},
        {"Group < 1 OR Group > 14", "quv2,QUV'3"},
        {"not (Group = 2)", "REL1,quv2,QUV'3"},
        {"Name > 'h'", "QUV1,REL1,QUV'3"},
        {"On_Off IS NULL and Address = 3", "YEZ1"},
        {"Name = 'Hall' or Name = 'Door' and Group = 1", "QUV1"},
        {"[MemberID] = 'REL1'", "REL1"},
        {"17 = Address", "QUV1"},
        {"Address = -1", ""},
    };
    // Filtering is switched off after each case, so every filter starts from all five rows.
    for (const Case &c : cases) {
        t.SetFilter(s(c.filter));
        t.SetFiltered(true);
        const QString got = column(t, "MemberID");
        const QString expected = s(c.ids);
        EXPECT_EQ(got, expected) << c.filter;
        // RecordCount must equal the number of listed ids: "QUV1,YEZ1" splits into 2.
        EXPECT_EQ(t.RecordCount(), expected.isEmpty() ? 0 : int(expected.split(QLatin1Char(',')).size())) << c.filter;
        t.SetFiltered(false);
    }
    // With filtering off, all five rows count again.
    EXPECT_EQ(t.RecordCount(), 5);
}

TEST(TClientDataSet, BadFiltersAreTableErrorsWithAClearMessage)
{
    TClientDataSet t;
    fillMembers(t);
    // Filtering is already on, so each SetFilter parses its text at once and a bad text throws
    // there.
    t.SetFiltered(true);
    const char *bad[] = {
        "MemberID = 'QUV1",  // open quote
        "Group = ",          // no value
        "Group == 2",        //
        "(Group = 2",        // no closing parenthesis
        "Nothing = 2",       // no such field
        "Group = 'two'",     // no number
        "Group 2",           // no operator
        "and",               //
        "Group = 2 Address = 3",
    };
    // Every bad text must throw a TableError whose message contains "Filter". A text that is
    // accepted is reported as a failure.
    for (const char *f : bad) {
        try {
            t.SetFilter(s(f));
            ADD_FAILURE() << "accepted: " << f;
        } catch (const TableError &e) {
            EXPECT_TRUE(e.message().contains(s("Filter"))) << e.message().toStdString();
        }
    }
    // A refused filter changes nothing.
    EXPECT_EQ(t.Filter(), QString());
    EXPECT_EQ(t.RecordCount(), 5);
    // While off, a text that does not parse is refused when it is switched on.
    t.SetFiltered(false);
    // With filtering off the text is only stored. Switching on applies it and leaves the two Group
    // 2 rows.
    t.SetFilter(s("Group = 2"));
    t.SetFiltered(true);
    EXPECT_EQ(t.RecordCount(), 2);
}

TEST(TClientDataSet, FilterIsKeptAcrossCloseAndReopen)
{
    QTemporaryDir dir;
    TClientDataSet t;
    fillMembers(t);
    // With a file name, Close writes the rows and Open reads them back.
    t.SetFileName(dir.filePath(s("Members.xml")));
    t.SetFilter(s("Group = 2"));
    t.SetFiltered(true);
    // Close keeps both Filter and Filtered, and Open applies them to the reloaded rows.
    t.Close();
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.Filter(), s("Group = 2"));
    t.Open();
    EXPECT_EQ(column(t, "MemberID"), s("QUV1,YEZ1"));
}

// --- Indexes, navigation, look-ups ----------------------------------------------------------------

TEST(TClientDataSet, IndexesOrderTheCursorAndKeepStoredOrderForEqualKeys)
{
    TClientDataSet t;
    fillMembers(t);
    // Index names match regardless of case, so "indexgadesc" selects IndexGADesc. Several key
    // fields are separated by semicolons.
    t.AddIndexDef(s("IndexGA"), s("Group;Address"));
    t.AddIndexDef(s("IndexGADesc"), s("Group;Address"), IndexOption::Descending);
    t.AddIndexDef(s("IndexName"), s("MemberID"), IndexOption::CaseInsensitive);
    t.AddIndexDef(s("IndexGroup"), s("Group"));
    // Defining indexes does not make one active, so stored order remains.
    EXPECT_EQ(column(t, "MemberID"), s("QUV1,REL1,YEZ1,quv2,QUV'3"));
    t.SetIndexName(s("IndexGA"));
    // Ordered by Group, then Address: quv2 (0,40), REL1 (1,5), YEZ1 (2,3), QUV1 (2,17), QUV'3
    // (15,255).
    EXPECT_EQ(column(t, "MemberID"), s("quv2,REL1,YEZ1,QUV1,QUV'3"));
    t.SetIndexName(s("indexgadesc"));
    // Descending reverses both key fields.
    EXPECT_EQ(column(t, "MemberID"), s("QUV'3,QUV1,YEZ1,REL1,quv2"));
    t.SetIndexName(s("IndexName"));
    // Case-insensitive order puts QUV'3 before QUV1, because the quote sorts below the digit 1,
    // and quv2 between QUV1 and REL1.
    EXPECT_EQ(column(t, "MemberID"), s("QUV'3,QUV1,quv2,REL1,YEZ1"));
    t.SetIndexName(s("IndexGroup"));
    EXPECT_EQ(column(t, "MemberID"), s("quv2,REL1,QUV1,YEZ1,QUV'3"));  // QUV1 before YEZ1: stored order
    // SetIndexFieldNames sorts on the named fields without a named index and clears IndexName.
    // This order keeps case, so the lower-case quv_41 comes last.
    t.SetIndexFieldNames(s("Version"));
    EXPECT_EQ(column(t, "Version"), s("QUV_45,QUV_50,QWT_3,YEZ_12,quv_41"));
    EXPECT_EQ(t.IndexName(), QString());
    // An empty index name returns to stored order.
    t.SetIndexName(QString());
    EXPECT_EQ(column(t, "MemberID"), s("QUV1,REL1,YEZ1,quv2,QUV'3"));
    EXPECT_THROW(t.SetIndexName(s("Missing")), TableError);

    // The index follows changes.
    t.SetIndexName(s("IndexGA"));
    ASSERT_TRUE(t.Locate(s("MemberID"), s("QUV'3")));
    t.Edit();
    t.FieldByName(s("Group")).SetAsInteger(0);
    t.FieldByName(s("Address")).SetAsInteger(0);
    // Post moves the row to the place of its new key (0,0), which is first, and the cursor moves
    // with it, so RecNo is 1.
    t.Post();
    EXPECT_EQ(t.FieldByName(s("MemberID")).AsString(), s("QUV'3"));  // stands on the posted row
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(column(t, "MemberID"), s("QUV'3,quv2,REL1,YEZ1,QUV1"));
}

// An index's first build sorts by keys made once per row, while later inserts find their place by
// the row comparison: both must give one order, or inserted rows land in the wrong place. Texts
// that share long beginnings, differ only in case or length, end in NUL or go beyond ASCII; numbers
// that need eight bytes; empty values; every option.
TEST(TClientDataSet, AFirstIndexBuildOrdersAsTheRowComparison)
{
    using dvtable::Cell;
    // The texts include prefixes of each other, case twins, embedded NUL bytes and bytes beyond
    // ASCII. These are the cases where keys built once per row and a direct row comparison could
    // disagree.
    const std::vector<std::string> texts = {
        "", "a", "A", "ab", "abc", std::string("abc\0", 4), "abcdefg", std::string("abcdefg\0", 8),
        std::string("abcdefg\0x", 9), "abcdefgh", "abcdefgH", "ABCDEFGH", "abcdefghijk", "ABCDEFGHIJJ",
        "abcdefghijk ", "\x7f", "z", "caf\xc3\xa9", "CAF\xc3\x89", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89",
        "stra\xc3\x9f" "e", "STRASSE", "\xce\xa9", "\xcf\x89", "\xf0\x9d\x84\x9e", "abcdef\xc3\xa9", "ABCDEF\xc3\x89"};
    // The numbers are null, small values of both signs, and 2^40 and its negative, which do not
    // fit in four bytes.
    const std::vector<Cell> numbers = {dvtable::NullCell, -5, 0, 3, 7, Cell(1) << 40, -(Cell(1) << 40)};

    // The test drives the store directly through columns, loaded rows and cells, with no
    // TClientDataSet in between.
    dvtable::TableStore store;
    const auto addColumn = [&store](const char *name, FieldType type) {
        dvtable::Column c;
        c.name = s(name);
        c.type = type;
        store.addColumn(std::move(c));
    };
    addColumn("Name", FieldType::String);
    addColumn("Nr", FieldType::Integer);
    addColumn("Code", FieldType::String);
    addColumn("On", FieldType::Boolean);
    // A fixed seed makes the 3000 rows the same on every run.
    std::mt19937 random(5);
    for (int i = 0; i < 3000; ++i) {
        // Every 97th row (i = 0, 97, 194 and so on) is loaded as deleted. The index is compared
        // with liveRows, so it must leave those rows out.
        const std::uint32_t row = store.appendLoadedRow(i % 97 == 0 ? dvtable::RowDeleted : dvtable::RowUnchanged);
        const std::string &name = texts[random() % texts.size()];
        const std::string &code = texts[random() % texts.size()];
        store.setCell(row, 0, store.textCell(name.data(), name.size()));
        store.setCell(row, 1, numbers[random() % numbers.size()]);
        store.setCell(row, 2, store.textCell(code.data(), code.size()));
        // A third of the On values are null on average; the rest are 0 or 1.
        store.setCell(row, 3, random() % 3 == 0 ? dvtable::NullCell : Cell(random() % 2));
    }
    store.finishLoading();

    // Columns are given by position: 0 Name, 1 Nr, 2 Code, 3 On. The lists cover single keys,
    // mixed text and number keys, and all four columns.
    const std::vector<std::vector<int>> keys = {{0}, {1}, {0, 1}, {3, 0}, {1, 2, 0}, {2, 0, 1, 3}};
    for (const std::vector<int> &columns : keys) {
        // Each list runs in all four combinations of descending and case-insensitive, 24 keys in
        // all.
        for (const bool descending : {false, true}) {
            for (const bool caseInsensitive : {false, true}) {
                const dvtable::IndexKey key{columns, descending, caseInsensitive};
                // The expected order is a stable sort of the live rows by compareRows, so equal
                // keys keep row order. store.index must return exactly those row numbers.
                std::vector<std::uint32_t> expected = store.liveRows();
                std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
                    return store.compareRows(key, a, b) < 0;
                });
                EXPECT_EQ(store.index(key), expected)
                    << "columns " << columns.size() << " descending " << descending << " case " << caseInsensitive;
            }
        }
    }
}

TEST(TClientDataSet, NavigationFlags)
{
    TClientDataSet t;
    fillMembers(t);
    t.First();
    // On the first row Bof is set; Prior there stays on row 1.
    EXPECT_TRUE(t.Bof());
    EXPECT_FALSE(t.Eof());
    t.Prior();
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), 1);
    // MoveBy returns how many rows it really moved. From row 1, 3 steps reach row 4, quv2.
    EXPECT_EQ(t.MoveBy(3), 3);
    EXPECT_EQ(t.FieldByName(s("MemberID")).AsString(), s("quv2"));
    // From row 4 only one row is left, so MoveBy(10) returns 1 and sets Eof.
    EXPECT_EQ(t.MoveBy(10), 1);
    EXPECT_TRUE(t.Eof());
    // Last sets Eof at once, and Next from there stays on row 5.
    t.Last();
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecNo(), 5);
    t.Next();
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecNo(), 5);
    // From row 5, only 4 steps back are possible, so MoveBy returns -4.
    EXPECT_EQ(t.MoveBy(-10), -4);
    EXPECT_TRUE(t.Bof());

    t.SetFilter(s("Group = 99"));
    t.SetFiltered(true);
    // An empty view sets both Bof and Eof and gives RecNo 0. Fields read as null rather than
    // throwing.
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_TRUE(t.Eof());
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), 0);
    EXPECT_TRUE(t.FieldByName(s("MemberID")).IsNull());
}

TEST(TClientDataSet, LocateIsExactAndStaysPutWhenNothingIsFound)
{
    TClientDataSet t;
    fillMembers(t);
    t.AddIndexDef(s("ById"), s("MemberID"));
    // The same checks run without an index and with ById active. Both search paths must agree,
    // except for which partial match comes first.
    for (int indexed = 0; indexed < 2; ++indexed) {
        t.SetIndexName(indexed ? s("ById") : QString());
        ASSERT_TRUE(t.Locate(s("MemberID"), s("YEZ1")));
        EXPECT_EQ(t.FieldByName(s("Name")).AsString(), s("Door"));
        // By default Locate needs an exact match in case and length. A failed Locate leaves the
        // cursor on Door.
        EXPECT_FALSE(t.Locate(s("MemberID"), s("yez1")));  // case counts
        EXPECT_FALSE(t.Locate(s("MemberID"), s("YEZ")));   // length counts
        EXPECT_FALSE(t.Locate(s("MemberID"), s("YEZ1 ")));
        EXPECT_EQ(t.FieldByName(s("Name")).AsString(), s("Door"));  // where it was
        EXPECT_TRUE(t.Locate(s("MemberID"), s("yez1"), LocateOption::CaseInsensitive));
        EXPECT_TRUE(t.Locate(s("MemberID"), s("qu"), LocateOption::CaseInsensitive | LocateOption::PartialKey));
        // A partial match returns the first match in the current order. In stored order "qu" finds
        // QUV1; under the case-sensitive ById it finds QUV'3, which sorts before QUV1.
        EXPECT_EQ(t.FieldByName(s("MemberID")).AsString(), indexed ? s("QUV'3") : s("QUV1"));
        // Several fields named with semicolons are matched against a list of values in the same
        // order.
        EXPECT_TRUE(t.Locate(s("Group;Address"), QVariantList{2, 3}));
        EXPECT_EQ(t.FieldByName(s("MemberID")).AsString(), s("YEZ1"));
        EXPECT_TRUE(t.Locate(s("Address"), s("40")));  // a text for a number
        // Text that does not convert to the number type simply finds nothing, and the cursor stays
        // on quv2.
        EXPECT_FALSE(t.Locate(s("Address"), s("forty")));
        EXPECT_EQ(t.FieldByName(s("MemberID")).AsString(), s("quv2"));
    }
    // FindKey works on the active index.
    EXPECT_TRUE(t.FindKey({s("REL1")}));
    EXPECT_EQ(t.FieldByName(s("Name")).AsString(), s("Kitchen"));
    EXPECT_FALSE(t.FindKey({s("REL")}));
    EXPECT_EQ(t.FieldByName(s("Name")).AsString(), s("Kitchen"));
    t.SetIndexName(QString());
    // Without an active index, FindKey throws.
    EXPECT_THROW(t.FindKey({s("REL1")}), TableError);
}

TEST(TClientDataSet, TwoRowsMayShareAKeyAndLookUpsFindTheFirst)
{
    TClientDataSet t;
    fillMembers(t);
    // The second REL1 row comes after the first in stored order, so Locate stops at Kitchen.
    addMember(t, "REL1", "Second", 3, 3, "QWT_3");
    ASSERT_TRUE(t.Locate(s("MemberID"), s("REL1")));
    EXPECT_EQ(t.FieldByName(s("Name")).AsString(), s("Kitchen"));
}

TEST(TClientDataSet, UniqueIndexRefusesAPostThatBreaksIt)
{
    TClientDataSet t(s("cdsYavPeruz"));
    defineKeypad(t);
    // With Primary and Unique on MemberID;ActionNr, no two rows may share both values.
    t.AddIndexDef(s("Action"), s("MemberID;ActionNr"), IndexOption::Primary | IndexOption::Unique);
    t.SetIndexName(s("Action"));
    t.CreateDataSet();
    addLine(t, "M1", 1, "", "");
    addLine(t, "M1", 2, "", "");
    addLine(t, "M2", 1, "", "");
    t.Append();
    t.FieldByName(s("MemberID")).SetAsString(s("M1"));
    t.FieldByName(s("ActionNr")).SetAsInteger(2);
    // The new M1/2 repeats an existing key. Post throws but leaves the row in Insert, so the key
    // can be corrected and posted again.
    EXPECT_THROW(t.Post(), TableError);
    EXPECT_EQ(t.State(), DataSetState::Insert);
    t.FieldByName(s("ActionNr")).SetAsInteger(3);
    t.Post();
    EXPECT_EQ(t.RecordCount(), 4);
    // Editing a row onto another's key is refused; onto its own key it is not.
    ASSERT_TRUE(t.FindKey({s("M1"), 1}));
    t.Edit();
    t.FieldByName(s("ActionNr")).SetAsInteger(3);
    // Moving M1/1 to ActionNr 3 would clash with the M1/3 row posted above.
    EXPECT_THROW(t.Post(), TableError);
    t.FieldByName(s("ActionNr")).SetAsInteger(1);
    t.FieldByName(s("DataName")).SetAsString(s("x"));
    // A row keeping its own key passes, since it is not compared with itself.
    t.Post();
}

TEST(TClientDataSet, ARangeShowsTheRowsBetweenItsEndsAndOutlastsNoIndexItDoesNotFit)
{
    TClientDataSet t;
    fillMembers(t);
    // A range needs an active index to give its fields.
    EXPECT_THROW(t.SetRange({1}, {2}), TableError);  // no active index
    t.AddIndexDef(s("IndexGA"), s("Group;Address"));
    t.AddIndexDef(s("IndexOnOff"), s("On_Off"));
    t.SetIndexName(s("IndexGA"));
    // Ends with fewer values than the index has fields limit only the leading fields. Group 1 to 2
    // covers REL1, YEZ1 and QUV1 in index order.
    t.SetRange({1}, {2});
    EXPECT_EQ(column(t, "MemberID"), s("REL1,YEZ1,QUV1"));
    t.SetRange({2, 4}, {2, 17});
    // Group 2 with Address from 4 to 17 leaves out YEZ1, whose Address is 3.
    EXPECT_EQ(column(t, "MemberID"), s("QUV1"));
    // An end that cannot be converted throws and keeps the previous range.
    EXPECT_THROW(t.SetRange({s("two")}, {2}), TableError);
    EXPECT_EQ(column(t, "MemberID"), s("QUV1"));

    // "2" is a Group but no On_Off: the index change is refused and the range keeps its rows.
    t.SetRange({s("2")}, {s("2")});
    // Text ends are converted to the Group type, which gives all of Group 2.
    EXPECT_EQ(column(t, "MemberID"), s("YEZ1,QUV1"));
    // A new index must take the range ends as its own key values. Because it cannot, IndexGA, its
    // range and its two rows all stay.
    EXPECT_THROW(t.SetIndexName(s("IndexOnOff")), TableError);
    EXPECT_EQ(t.IndexName(), s("IndexGA"));
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(column(t, "MemberID"), s("YEZ1,QUV1"));

    // CancelRange shows all rows again in IndexGA order.
    t.CancelRange();
    EXPECT_EQ(column(t, "MemberID"), s("quv2,REL1,YEZ1,QUV1,QUV'3"));
}

// --- Editing, hooks, calculated fields --------------------------------------------------------------

TEST(TClientDataSet, BeforePostMayRefuseAndTheRowStaysInEdit)
{
    TClientDataSet t;
    fillMembers(t);
    int calls = 0;
    // BeforePost runs inside Post before the row is stored. Throwing stops the post, and
    // assignments the handler makes are stored with the row.
    t.BeforePost = [&calls](TClientDataSet &ds) {
        ++calls;
        if (ds.FieldByName(s("Group")).AsInteger() > 15)
            throw GeneralError(s("Group not in 0..15"));
        ds.FieldByName(s("Version")).SetAsString(s("set by rule"));
    };
    t.First();
    t.Edit();
    t.FieldByName(s("Group")).SetAsInteger(16);
    try {
        t.Post();
        ADD_FAILURE();
    } catch (const GeneralError &e) {
        // The handler's own exception reaches the caller unchanged.
        EXPECT_EQ(e.message(), s("Group not in 0..15"));
    }
    // The refused row stays in Edit with the value 16, ready to be corrected.
    EXPECT_EQ(t.State(), DataSetState::Edit);
    EXPECT_EQ(t.FieldByName(s("Group")).AsInteger(), 16);
    t.FieldByName(s("Group")).SetAsInteger(15);
    t.Post();
    // The handler ran twice: once for the refused post and once for the accepted one.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(t.State(), DataSetState::Browse);
    EXPECT_EQ(t.FieldByName(s("Version")).AsString(), s("set by rule"));

    t.Edit();
    t.FieldByName(s("Name")).SetAsString(s("changed"));
    t.Cancel();
    // Cancel drops the edit and brings back Hall.
    EXPECT_EQ(t.FieldByName(s("Name")).AsString(), s("Hall"));
}

TEST(TClientDataSet, AfterInsertRunsBeforeTheCallerSetsAField)
{
    TClientDataSet t;
    defineKeypad(t);
    t.CreateDataSet();
    QStringList seen;
    // AfterInsert sees the new row with every field null, and may fill fields before the caller
    // does.
    t.AfterInsert = [&seen](TClientDataSet &ds) {
        seen.append(ds.FieldByName(s("ActionNr")).IsNull() ? s("empty") : s("set"));
        ds.FieldByName(s("MemberID")).SetAsString(s("M7"));
    };
    t.Append();
    EXPECT_EQ(t.FieldByName(s("MemberID")).AsString(), s("M7"));
    t.FieldByName(s("ActionNr")).SetAsInteger(5);
    t.Post();
    // Insert calls AfterInsert too. Cancel then discards that row, so one row remains.
    t.Insert();
    t.Cancel();
    EXPECT_EQ(seen, QStringList({s("empty"), s("empty")}));
    EXPECT_EQ(t.RecordCount(), 1);
    // Edit on an empty view starts an insert.
    t.SetFilter(s("ActionNr = 99"));
    t.SetFiltered(true);
    // Edit with no current row acts as Insert, and AfterInsert runs a third time.
    t.Edit();
    EXPECT_EQ(t.State(), DataSetState::Insert);
    EXPECT_EQ(seen.size(), 3);
    t.Cancel();
}

TEST(TClientDataSet, MovingAwayPostsAModifiedEditAndCancelsAnUnmodifiedOne)
{
    TClientDataSet t;
    fillMembers(t);
    t.First();
    t.Edit();
    t.FieldByName(s("Name")).SetAsString(s("Hallway"));
    // Moving away from a modified edit posts it first, so First finds Hallway.
    t.Next();
    t.First();
    EXPECT_EQ(t.FieldByName(s("Name")).AsString(), s("Hallway"));
    t.Edit();
    // An Edit with no assignment is not Modified, so Next cancels it and returns to Browse.
    EXPECT_FALSE(t.Modified());
    t.Next();
    EXPECT_EQ(t.State(), DataSetState::Browse);
}

TEST(TClientDataSet, CalculatedFieldsRunAtEveryFetchAndDuringEdit)
{
    TClientDataSet t;
    defineKeypad(t);
    // AddField declares the stored fields to show. AddCalcField adds fields that are not stored
    // and are filled only by OnCalcFields.
    t.AddField(s("MemberID"), FieldType::String, 20);
    t.AddField(s("ActionID"), FieldType::String, 20);
    t.AddField(s("ActionNr"), FieldType::Integer);
    t.AddField(s("DataName"), FieldType::String, 40);
    t.AddCalcField(s("AName"), FieldType::String, 10);
    t.AddCalcField(s("Aad"), FieldType::Integer);
    int runs = 0;
    bool sawEmpty = true;
    // The handler checks that it runs in CalcFields state with its calculated fields cleared to
    // null. It then sets AName only for DATAW lines and sets Aad to twice ActionNr.
    t.OnCalcFields = [&](TClientDataSet &ds) {
        ++runs;
        sawEmpty = sawEmpty && ds.FieldByName(s("AName")).IsNull() && ds.FieldByName(s("Aad")).IsNull();
        EXPECT_EQ(ds.State(), DataSetState::CalcFields);
        if (ds.FieldByName(s("ActionID")).AsString() == s("DATAW"))
            ds.FieldByName(s("AName")).SetAsString(ds.FieldByName(s("DataName")).AsString());
        ds.FieldByName(s("Aad")).SetAsInteger(ds.FieldByName(s("ActionNr")).AsInteger() * 2);
    };
    t.CreateDataSet();
    addLine(t, "M1", 23, "DATAW", "1234");
    addLine(t, "M1", 24, "", "Front door");
    // sawEmpty stays true only if every run began with cleared calculated fields.
    EXPECT_TRUE(sawEmpty);
    t.First();
    EXPECT_EQ(t.FieldByName(s("AName")).AsString(), s("1234"));
    // ActionNr 23 times 2 gives 46; the field name matches regardless of case.
    EXPECT_EQ(t.FieldByName(s("aad")).AsInteger(), 46);
    t.Next();
    // The second line is not DATAW, so AName is left null.
    EXPECT_TRUE(t.FieldByName(s("AName")).IsNull());
    // During an edit, after each assignment.
    t.Edit();
    t.FieldByName(s("ActionID")).SetAsString(s("DATAW"));
    // Each assignment during the edit reruns the handler, so AName follows the new ActionID at
    // once.
    EXPECT_EQ(t.FieldByName(s("AName")).AsString(), s("Front door"));
    t.FieldByName(s("DataName")).SetAsString(s("A long slot name"));
    EXPECT_EQ(t.FieldByName(s("AName")).AsString(), s("A long slo"));  // cut to the calculated width
    t.FieldByName(s("ActionNr")).SetAsInteger(30);
    // 30 times 2 gives 60 before the row is posted.
    EXPECT_EQ(t.FieldByName(s("Aad")).AsInteger(), 60);
    const int before = runs;
    t.Post();
    // Post runs the handler again for the stored row.
    EXPECT_GT(runs, before);
    EXPECT_EQ(t.FieldByName(s("Aad")).AsInteger(), 60);
    // A calculated field may not write stored fields.
    t.OnCalcFields = [](TClientDataSet &ds) { ds.FieldByName(s("DataName")).SetAsString(s("x")); };
    // The handler's write to a stored field throws out of First, and the state returns to Browse
    // rather than staying in CalcFields.
    EXPECT_THROW(t.First(), TableError);
    EXPECT_EQ(t.State(), DataSetState::Browse);
}

TEST(TClientDataSet, HandlersThatMoveOtherCursorsDoNotDisturbTheFetchedOne)
{
    TClientDataSet members(s("cdsMembers"));
    fillMembers(members);
    TClientDataSet lookup(s("cdsGetMemberData"));
    // lookup is a clone of members: a second cursor over the same rows, with its own position.
    lookup.CloneCursor(members);
    members.AddIndexDef(s("GA"), s("Group;Address"));
    members.SetIndexName(s("GA"));

    TClientDataSet lines(s("cdsQUV"));
    defineKeypad(lines);
    lines.AddField(s("ActionID"), FieldType::String, 20);
    lines.AddField(s("ActionNr"), FieldType::Integer);
    lines.AddCalcField(s("AName"), FieldType::String, 40);
    // The handler moves only lookup. Locate keeps case, so the line for yez1 gets "Undefined
    // Member".
    lines.OnCalcFields = [&lookup](TClientDataSet &ds) {
        if (lookup.Locate(s("MemberID"), ds.FieldByName(s("ActionID")).AsString()))
            ds.FieldByName(s("AName")).SetAsString(lookup.FieldByName(s("Name")).AsString());
        else
            ds.FieldByName(s("AName")).SetAsString(s("Undefined Member"));
    };
    lines.CreateDataSet();
    lines.Append();
    lines.FieldByName(s("ActionID")).SetAsString(s("YEZ1"));
    lines.FieldByName(s("ActionNr")).SetAsInteger(1);
    lines.Post();
    lines.Append();
    lines.FieldByName(s("ActionID")).SetAsString(s("yez1"));
    lines.FieldByName(s("ActionNr")).SetAsInteger(2);
    lines.Post();

    members.First();
    members.Next();
    const QString current = members.FieldByName(s("MemberID")).AsString();
    EXPECT_EQ(column(lines, "AName"), s("Door,Undefined Member"));
    // Fetching the lines ran the handler, which moved only the clone, so members is still on its
    // second row.
    EXPECT_EQ(members.FieldByName(s("MemberID")).AsString(), current);
    EXPECT_EQ(lines.RecordCount(), 2);
}

TEST(TClientDataSet, TheStateFollowsTheEditWhateverAHandlerDoes)
{
    TClientDataSet t;
    defineMembers(t);
    t.AddCalcField(s("Label"), FieldType::String, 20);
    bool cancel = false;
    // When cancel is set, the handler cancels the edit from inside the recalculation that follows
    // each assignment.
    t.OnCalcFields = [&](TClientDataSet &ds) {
        if (cancel)
            ds.Cancel();
    };
    t.CreateDataSet();
    addMember(t, "QUV1", "Hall", 2, 17, "QUV_45");
    t.Edit();
    cancel = true;
    t.FieldByName(s("Name")).SetAsString(s("Porch"));  // the handler cancels the edit
    // Once the assignment returns, the table is in Browse with the old value, so the cancelled
    // edit leaves nothing behind.
    EXPECT_EQ(t.State(), DataSetState::Browse);
    EXPECT_FALSE(t.Modified());
    EXPECT_EQ(t.FieldByName(s("Name")).AsString(), s("Hall"));

    // A handler that closes the table during First leaves it Inactive, and First returns without
    // throwing.
    t.OnCalcFields = [](TClientDataSet &ds) { ds.Close(); };
    t.First();
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.State(), DataSetState::Inactive);
}

// --- Clones ---------------------------------------------------------------------------------------

TEST(TClientDataSet, ClonesShareRowsAndHaveTheirOwnSettings)
{
    TClientDataSet t(s("cdsMembers"));
    fillMembers(t);
    t.AddIndexDef(s("GA"), s("Group;Address"));
    t.SetIndexName(s("GA"));
    t.SetFilter(s("Group = 2"));
    t.SetFiltered(true);

    // The clone declares its own fields before CloneCursor. Only these three are shown, and the
    // SmallInt Group reads the integer column.
    TClientDataSet clone(s("cdsIncoming"));
    clone.AddField(s("MemberID"), FieldType::String, 20);
    clone.AddField(s("Group"), FieldType::SmallInt);  // 16-bit over a 32-bit column
    clone.AddField(s("Name"), FieldType::String, 100);
    clone.CloneCursor(t);
    // The clone starts with no index and no filter, whatever the source uses, so it sees all five
    // rows.
    EXPECT_EQ(clone.IndexName(), QString());
    EXPECT_FALSE(clone.Filtered());
    EXPECT_EQ(clone.RecordCount(), 5);
    EXPECT_EQ(clone.FieldCount(), 3);
    EXPECT_EQ(clone.FindField(s("Version")), nullptr);

    // A change through one is seen by the other at its next fetch.
    ASSERT_TRUE(clone.Locate(s("MemberID"), s("REL1")));
    clone.Edit();
    clone.FieldByName(s("Group")).SetAsInteger(2);
    clone.Post();
    // REL1 now has Group 2 and passes the source's filter. In GA order it falls between YEZ1
    // (Address 3) and QUV1 (17), since its Address is 5.
    EXPECT_EQ(column(t, "MemberID"), s("YEZ1,REL1,QUV1"));
    ASSERT_TRUE(t.Locate(s("MemberID"), s("REL1")));
    t.Edit();
    t.FieldByName(s("Name")).SetAsString(s("Relay"));
    t.Post();
    ASSERT_TRUE(clone.Locate(s("MemberID"), s("REL1")));
    EXPECT_EQ(clone.FieldByName(s("Name")).AsString(), s("Relay"));
    // Both cursors report the same change count over their shared rows.
    EXPECT_EQ(t.ChangeCount(), clone.ChangeCount());

    // Cloning a closed table is a table error.
    TClientDataSet closed;
    TClientDataSet other;
    EXPECT_THROW(other.CloneCursor(closed), TableError);
}

TEST(TClientDataSet, ClonesOutliveTheCloseOfTheirSourceUntilClonedAgain)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(s("Members.xml"));
    TClientDataSet t(s("cdsMembers"));
    fillMembers(t);
    t.SetFileName(file);
    // SaveToFile with no argument writes to the table's FileName.
    t.SaveToFile();

    TClientDataSet clone;
    clone.CloneCursor(t);
    // Closing the source leaves the clone open over the rows it already had.
    t.Close();
    EXPECT_FALSE(t.Active());
    EXPECT_TRUE(clone.Active());
    EXPECT_EQ(clone.RecordCount(), 5);
    clone.Last();
    clone.Edit();
    clone.FieldByName(s("Name")).SetAsString(s("only in the old rows"));
    clone.Post();
    clone.Close();  // a clone has no file of its own: nothing is written
    // The file holds only what the source saved.
    EXPECT_FALSE(dvtest::readFile(file).contains("only in the old rows"));

    t.Open();
    // Reopening reads the file again, and a new CloneCursor puts the clone on those rows, where
    // the Shed row never changed.
    clone.CloneCursor(t);
    EXPECT_TRUE(clone.Locate(s("Name"), s("Shed")));
}

TEST(TClientDataSet, ASecondCursorKeepsTheMasterRangeWhileDroppingTheFilter)
{
    TClientDataSet members;
    fillMembers(members);
    TClientDataSet quv(s("cdsQUV"));
    defineKeypad(quv);
    quv.AddIndexDef(s("cdsQUVIndex1"), s("MemberID;ActionNr"));
    quv.SetIndexName(s("cdsQUVIndex1"));
    quv.CreateDataSet();
    // There are ten QUV1 lines, ActionNr 30 down to 21, each with its number as DataName, and one
    // REL1 line.
    for (int nr = 30; nr >= 21; --nr)
        addLine(quv, "QUV1", nr, "DATAW", QByteArray::number(nr).constData());
    addLine(quv, "REL1", 24, "DATAW", "other");
    // quv shows only the lines whose MemberID equals the current members row.
    quv.SetMasterSource(&members, s("MemberID"));
    members.First();
    // Quoted numbers work on the integer ActionNr, which leaves 23 and 24.
    quv.SetFilter(s("ActionNr>='23'and ActionNr<='24'"));
    quv.SetFiltered(true);
    EXPECT_EQ(column(quv, "DataName"), s("23,24"));

    TClientDataSet names;
    names.CloneCursor(quv, false, false);
    // The clone made with both flags false keeps quv's master link.
    EXPECT_EQ(names.MasterSource(), &members);
    names.SetFiltered(false);
    // With the filter off, the clone still sees only the ten QUV1 lines; the REL1 line stays
    // outside the master range.
    EXPECT_EQ(names.RecordCount(), 10);
    ASSERT_TRUE(names.Locate(s("ActionNr"), 26));
    EXPECT_EQ(names.FieldByName(s("DataName")).AsString(), s("26"));
    EXPECT_FALSE(names.Locate(s("DataName"), s("other")));
    // The main cursor is neither moved nor changed.
    EXPECT_EQ(quv.RecordCount(), 2);
    EXPECT_EQ(quv.FieldByName(s("ActionNr")).AsInteger(), 24);
}

// --- Master-detail ----------------------------------------------------------------------------------

TEST(TClientDataSet, DetailsFollowTheirMasterThroughAChain)
{
    // Pages -> buttons (Screen) -> actions (master Name to detail Button).
    TClientDataSet nav(s("cdsMTNav"));
    nav.AddFieldDef(s("Screen"), FieldType::Integer);
    nav.CreateDataSet();
    TClientDataSet but(s("cdsMTBut"));
    but.AddFieldDef(s("Screen"), FieldType::Integer);
    but.AddFieldDef(s("Name"), FieldType::String, 20);
    but.AddFieldDef(s("Indexer"), FieldType::Integer);
    but.AddIndexDef(s("cdsMTButIndex1"), s("Screen;Indexer"));
    but.SetIndexName(s("cdsMTButIndex1"));
    but.CreateDataSet();
    TClientDataSet act(s("cdsMTAct"));
    act.AddFieldDef(s("Button"), FieldType::String, 20);
    act.AddFieldDef(s("Register"), FieldType::Integer);
    act.CreateDataSet();

    auto page = [&](int screen) {
        nav.Append();
        nav.FieldByName(s("Screen")).SetAsInteger(screen);
        nav.Post();
    };
    auto button = [&](int screen, const char *name, int indexer) {
        but.Append();
        but.FieldByName(s("Screen")).SetAsInteger(screen);
        but.FieldByName(s("Name")).SetAsString(s(name));
        but.FieldByName(s("Indexer")).SetAsInteger(indexer);
        but.Post();
    };
    auto action = [&](const char *b, int reg) {
        act.Append();
        act.FieldByName(s("Button")).SetAsString(s(b));
        act.FieldByName(s("Register")).SetAsInteger(reg);
        act.Post();
    };
    page(1);
    page(2);
    page(3);
    button(1, "b1", 2);
    button(1, "a1", 1);
    button(2, "c2", 1);
    action("a1", 10);
    action("c2", 20);
    action("b1", 30);
    action("a1", 11);

    // With one field name, the link uses the same field on both sides: but shows the rows whose
    // Screen equals nav's current Screen.
    but.SetMasterSource(&nav, s("Screen"));
    // A third argument names the detail's field when it differs: act.Button follows but.Name.
    act.SetMasterSource(&but, s("Name"), s("Button"));
    nav.First();
    // Page 1's buttons come in Screen;Indexer order: a1 (Indexer 1) before b1 (2).
    EXPECT_EQ(column(but, "Name"), s("a1,b1"));
    but.First();
    // Only a1's actions, 10 and 11, follow the first button.
    EXPECT_EQ(column(act, "Register"), s("10,11"));
    nav.Next();  // cascades: buttons of page 2, then actions of its first button
    EXPECT_EQ(but.FieldByName(s("Name")).AsString(), s("c2"));
    EXPECT_EQ(but.RecordCount(), 1);
    // Page 2's only button, c2, has the one action 20.
    EXPECT_EQ(column(act, "Register"), s("20"));
    nav.Next();
    // Page 3 has no buttons, so both levels are empty.
    EXPECT_TRUE(but.IsEmpty());
    EXPECT_TRUE(act.IsEmpty());
    // With no current master row the detail is empty.
    nav.EmptyDataSet();
    EXPECT_TRUE(but.IsEmpty());
    nav.Close();
    EXPECT_TRUE(but.IsEmpty());
    EXPECT_TRUE(act.IsEmpty());
    // Unlinked, the detail shows everything again.
    but.SetMasterSource(nullptr, QString());
    // With no link, all three buttons show again.
    EXPECT_EQ(but.RecordCount(), 3);
    // Making but a detail of act would close a loop back to itself, so it throws.
    EXPECT_THROW(but.SetMasterSource(&act, s("Button"), s("Name")), TableError);  // a circle
}

TEST(TClientDataSet, DetailLinkFieldIsFilledByTheTablesOwnRule)
{
    TClientDataSet members;
    fillMembers(members);
    TClientDataSet quv(s("cdsQUV"));
    defineKeypad(quv);
    quv.AddIndexDef(s("cdsQUVIndex1"), s("MemberID;ActionNr"));
    quv.SetIndexName(s("cdsQUVIndex1"));
    quv.CreateDataSet();
    quv.SetMasterSource(&members, s("MemberID"));
    // AfterInsert copies the current member's id into each new line, so the posted line falls
    // inside the master's range.
    quv.AfterInsert = [&members](TClientDataSet &ds) {
        ds.FieldByName(s("MemberID")).SetAsString(members.FieldByName(s("MemberID")).AsString());
    };
    members.First();
    EXPECT_TRUE(quv.IsEmpty());
    quv.Append();
    quv.FieldByName(s("ActionNr")).SetAsInteger(23);
    quv.Post();
    members.Next();
    // members is now on REL1, which has no lines yet; the line appended next becomes its only one.
    EXPECT_TRUE(quv.IsEmpty());
    quv.Append();
    quv.FieldByName(s("ActionNr")).SetAsInteger(1);
    quv.Post();
    EXPECT_EQ(quv.RecordCount(), 1);
    members.First();
    EXPECT_EQ(column(quv, "ActionNr"), s("23"));
    // A text link compares exactly: "quv2" has no lines of "QUV1".
    ASSERT_TRUE(members.Locate(s("MemberID"), s("quv2")));
    EXPECT_TRUE(quv.IsEmpty());
}

TEST(TClientDataSet, AnInsertingOrVanishedMasterLeavesTheDetailConsistent)
{
    TClientDataSet lines;
    defineKeypad(lines);
    lines.CreateDataSet();
    addLine(lines, "QUV1", 1, "", "");
    addLine(lines, "REL1", 1, "", "");
    {
        TClientDataSet members;
        fillMembers(members);
        lines.SetMasterSource(&members, s("MemberID"));
        members.First();
        EXPECT_EQ(lines.RecordCount(), 1);
        members.Append();  // no current master row while it is being inserted
        EXPECT_TRUE(lines.IsEmpty());
        members.Cancel();
        // Cancel brings back the current master row and its one line.
        EXPECT_EQ(lines.RecordCount(), 1);
    }
    // Destroying the master clears the link, and both lines show again.
    EXPECT_EQ(lines.MasterSource(), nullptr);
    EXPECT_EQ(lines.RecordCount(), 2);
}

// --- Change log and merge -------------------------------------------------------------------------

TEST(TClientDataSet, ChangeCountAndMerge)
{
    TClientDataSet t;
    EXPECT_EQ(t.ChangeCount(), 0);
    // MergeChangeLog on a closed table throws.
    EXPECT_THROW(t.MergeChangeLog(), TableError);
    fillMembers(t);
    // Each appended row counts as one change.
    EXPECT_EQ(t.ChangeCount(), 5);
    // Merging accepts the changes and resets the count to 0.
    t.MergeChangeLog();
    EXPECT_EQ(t.ChangeCount(), 0);
    t.First();
    t.Edit();
    t.FieldByName(s("Name")).SetAsString(s("pending"));
    t.MergeChangeLog();  // posts the modified edit
    EXPECT_EQ(t.State(), DataSetState::Browse);
    EXPECT_EQ(t.FieldByName(s("Name")).AsString(), s("pending"));
    EXPECT_EQ(t.ChangeCount(), 0);
    t.Edit();
    // An unmodified edit is cancelled and adds no change.
    t.MergeChangeLog();  // cancels the unmodified edit
    EXPECT_EQ(t.State(), DataSetState::Browse);
    EXPECT_EQ(t.ChangeCount(), 0);
    // Delete removes the current row and counts one change, and the cursor lands on the next row,
    // REL1.
    t.Delete();
    EXPECT_EQ(t.ChangeCount(), 1);
    EXPECT_EQ(t.RecordCount(), 4);
    EXPECT_EQ(t.FieldByName(s("MemberID")).AsString(), s("REL1"));
    t.Last();
    t.Delete();
    // Deleting the last row leaves the cursor on the new last row, quv2.
    EXPECT_EQ(t.FieldByName(s("MemberID")).AsString(), s("quv2"));
    t.Close();
    // Once closed, the count is 0. Calls that need an open table throw, while RecordCount simply
    // gives 0.
    EXPECT_EQ(t.ChangeCount(), 0);
    EXPECT_THROW(t.Delete(), TableError);
    EXPECT_THROW(t.First(), TableError);
    EXPECT_THROW(t.Edit(), TableError);
    EXPECT_THROW(t.SaveToFile(s("/tmp/x.xml")), TableError);
    EXPECT_EQ(t.RecordCount(), 0);
}

// --- File binding ---------------------------------------------------------------------------------

TEST(TClientDataSet, CreateWithoutDefinitionsIsATableError)
{
    TClientDataSet t;
    // With neither definitions nor declared fields, there is nothing to create the table from.
    EXPECT_THROW(t.CreateDataSet(), TableError);
    EXPECT_FALSE(t.Active());
    // Declared data fields serve as the definition.
    t.AddField(s("A"), FieldType::Integer);
    t.CreateDataSet();
    EXPECT_TRUE(t.Active());
    // The packet writes an Integer field as i4.
    EXPECT_TRUE(t.XMLData().contains("<FIELD attrname=\"A\" fieldtype=\"i4\"/>"));
}

TEST(TClientDataSet, OpenWithoutFileOrWithAMissingFile)
{
    QTemporaryDir dir;
    TClientDataSet t;
    // Open without a file name is a TableError. A missing file gives FileSystemError instead and
    // keeps the name.
    EXPECT_THROW(t.Open(), TableError);
    t.SetFileName(dir.filePath(s("Missing.xml")));
    EXPECT_THROW(t.Open(), FileSystemError);
    EXPECT_EQ(t.FileName(), dir.filePath(s("Missing.xml")));
}

TEST(TClientDataSet, TheCloseRule)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(s("QUV.xml"));
    TClientDataSet t(s("cdsQUV"));
    defineKeypad(t);
    t.SetFileName(file);
    t.CreateDataSet();
    // Saving before Close makes sure the file exists for the reopen.
    t.SaveToFile();
    t.Close();
    ASSERT_TRUE(QFile::exists(file));

    // Unchanged data: the file stays untouched (a hand-formatted file keeps its form).
    QByteArray handWritten = dvtest::readFile(file);
    // A newline is inserted before ROWDATA, so any rewrite by Close would show as a difference.
    handWritten.replace("<ROWDATA>", "\n  <ROWDATA>");
    dvtest::writeFile(file, handWritten);
    t.Open();
    t.Open();  // an open table: nothing
    t.First();
    t.Close();
    // Opening and moving without changes leaves the bytes as they were written.
    EXPECT_EQ(dvtest::readFile(file), handWritten);

    // Changed data: written.
    t.Open();
    addLine(t, "M1", 23, "DATAW", "1234");
    t.Close();
    // The added line is a change, so Close writes the file.
    EXPECT_TRUE(dvtest::readFile(file).contains("DataName=\"1234\""));

    // A missing file: written again.
    t.Open();
    QFile::remove(file);
    t.Close();
    // The data is unchanged since the reopen, yet Close writes because the file is gone.
    EXPECT_TRUE(dvtest::readFile(file).contains("DataName=\"1234\""));

    // Settings survive close and reopen.
    t.AddIndexDef(s("I"), s("MemberID;ActionNr"));
    t.SetIndexName(s("I"));
    t.SetFilter(s("ActionNr = 23"));
    t.SetFiltered(true);
    t.Close();
    t.Open();
    // The index and filter set while open are kept through Close and Open, and one line matches
    // ActionNr 23.
    EXPECT_EQ(t.IndexName(), s("I"));
    EXPECT_EQ(t.RecordCount(), 1);

    // A save brings the file up to date: the close then leaves it alone.
    t.First();
    t.Edit();
    t.FieldByName(s("DataName")).SetAsString(s("5678"));
    t.Post();
    // After merging and saving, the file is up to date. The newline appended by hand shows that
    // Close did not rewrite it.
    t.MergeChangeLog();
    t.SaveToFile();
    const QByteArray saved = dvtest::readFile(file);
    dvtest::writeFile(file, saved + "\n");
    t.Close();
    EXPECT_EQ(dvtest::readFile(file), saved + "\n");
}

TEST(TClientDataSet, CloseWhoseWriteFailsThrowsAFileSystemErrorAndStaysOpen)
{
    QTemporaryDir dir;
    TClientDataSet t;
    defineMembers(t);
    // The folder does not exist, so every write fails.
    t.SetFileName(dir.filePath(s("missing-folder/Members.xml")));
    t.CreateDataSet();
    EXPECT_THROW(t.SaveToFile(), FileSystemError);
    EXPECT_TRUE(t.Active());
    // A failed Close throws and keeps the table Active, so its rows stay in memory.
    EXPECT_THROW(t.Close(), FileSystemError);
    EXPECT_TRUE(t.Active());
}

TEST(TClientDataSet, ABadFileLeavesTheTableClosedAndTheFileUntouched)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(s("Members.xml"));
    TClientDataSet t(s("cdsMembers"));
    t.AddField(s("MemberID"), FieldType::String, 20);
    t.AddField(s("Selectable"), FieldType::Integer);
    // The packet has no Selectable column, although the table declares it.
    const QByteArray lacking = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                               "<FIELD attrname=\"MemberID\" fieldtype=\"string\" WIDTH=\"20\"/></FIELDS><PARAMS/>"
                               "</METADATA><ROWDATA><ROW MemberID=\"A\"/></ROWDATA></DATAPACKET>\n";
    dvtest::writeFile(file, lacking);
    t.SetFileName(file);
    try {
        t.Open();
        ADD_FAILURE();
    } catch (const TableError &e) {
        // The exact message text, which names the missing field, is checked.
        EXPECT_EQ(e.message(), s("Veld 'Selectable' niet gevonden"));
    }
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.FileName(), file);
    t.Close();
    // Close on a table that never opened writes nothing, so the file keeps its bytes.
    EXPECT_EQ(dvtest::readFile(file), lacking);

    QByteArray mistyped = lacking;
    // A boolean column where an Integer is declared is refused.
    mistyped.replace("</FIELDS>", "<FIELD attrname=\"Selectable\" fieldtype=\"boolean\"/></FIELDS>");
    dvtest::writeFile(file, mistyped);
    EXPECT_THROW(t.Open(), TableError);
    EXPECT_FALSE(t.Active());

    // 16-bit where 32-bit is declared: matching.
    QByteArray narrow = lacking;
    // An i2 column satisfies a declared Integer, and the column name matches regardless of case.
    narrow.replace("</FIELDS>", "<FIELD attrname=\"selectable\" fieldtype=\"i2\"/></FIELDS>");
    dvtest::writeFile(file, narrow);
    t.Open();
    EXPECT_TRUE(t.Active());
    // The row has no Selectable value, so the field reads null.
    EXPECT_TRUE(t.FieldByName(s("Selectable")).IsNull());

    dvtest::writeFile(file, "<DATAPACKET><METADATA><FIELDS>");
    t.Close();
    dvtest::writeFile(file, "<DATAPACKET><METADATA><FIELDS>");
    // A cut-off packet fails to parse. Open throws a TableError and leaves the file's bytes as
    // they were.
    EXPECT_THROW(t.Open(), TableError);
    EXPECT_EQ(dvtest::readFile(file), QByteArray("<DATAPACKET><METADATA><FIELDS>"));
}

TEST(TClientDataSet, RoundTripWithAShadowedAndAnUnpresentedColumn)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(s("Members.xml"));
    // The packet has four columns. Secret is not declared, ScreenAddress is declared below as
    // calculated, Group is stored as i2, and row B has neither ScreenAddress nor Secret.
    const QByteArray packet = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                              "<FIELD attrname=\"MemberID\" fieldtype=\"string\" WIDTH=\"20\"/>"
                              "<FIELD attrname=\"ScreenAddress\" fieldtype=\"i4\"/>"
                              "<FIELD attrname=\"Secret\" fieldtype=\"string\" WIDTH=\"30\"/>"
                              "<FIELD attrname=\"Group\" fieldtype=\"i2\"/>"
                              "</FIELDS><PARAMS/></METADATA><ROWDATA>"
                              "<ROW MemberID=\"A\" ScreenAddress=\"77\" Secret=\"kept &amp; safe\" Group=\"1\"/>"
                              "<ROW MemberID=\"B\" Group=\"2\"/>"
                              "</ROWDATA></DATAPACKET>\n";
    dvtest::writeFile(file, packet);

    TClientDataSet t(s("cdsMembers"));
    t.AddField(s("MemberID"), FieldType::String, 20);
    t.AddField(s("Group"), FieldType::Integer);
    // The calculated ScreenAddress takes the name of a stored column. The stored values stay in
    // the rows but are not shown.
    t.AddCalcField(s("ScreenAddress"), FieldType::Integer);
    t.OnCalcFields = [](TClientDataSet &ds) { ds.FieldByName(s("ScreenAddress")).SetAsInteger(ds.FieldByName(s("Group")).AsInteger() * 10); };
    t.SetFileName(file);
    t.Open();
    EXPECT_EQ(t.FindField(s("Secret")), nullptr);
    // Row A has Group 1, and 1 times 10 gives 10 rather than the stored 77.
    EXPECT_EQ(t.FieldByName(s("screenaddress")).AsInteger(), 10);
    EXPECT_TRUE(t.FieldByName(s("ScreenAddress")).IsCalculated());
    t.Edit();
    t.FieldByName(s("ScreenAddress")).SetAsInteger(5);  // reaches the calculated field
    t.FieldByName(s("Group")).SetAsInteger(3);
    t.Post();
    // Group 3 times 10 gives 30 after Post.
    EXPECT_EQ(t.FieldByName(s("ScreenAddress")).AsInteger(), 30);
    t.Close();

    const QByteArray written = dvtest::readFile(file);
    // Writing keeps each column's stored type and the values of the columns that are not shown;
    // only Group changed.
    EXPECT_TRUE(written.contains("<FIELD attrname=\"Group\" fieldtype=\"i2\"/>"));  // as read
    EXPECT_TRUE(written.contains("Secret=\"kept &amp; safe\""));
    EXPECT_TRUE(written.contains("ScreenAddress=\"77\""));  // the stored value is kept as it was
    EXPECT_TRUE(written.contains("Group=\"3\""));

    // A table that declares no fields presents whatever its file holds.
    TClientDataSet all;
    all.SetFileName(file);
    all.Open();
    // With no declared fields, every column in the file becomes a field, of the type it has in the
    // file.
    EXPECT_EQ(all.FieldCount(), 4);
    all.First();
    EXPECT_EQ(all.FieldByName(s("Secret")).AsString(), s("kept & safe"));
    EXPECT_EQ(all.FieldByName(s("ScreenAddress")).AsInteger(), 77);
    EXPECT_EQ(all.FieldByName(s("Group")).DataType(), FieldType::SmallInt);
}

TEST(TClientDataSet, WritesAreAtomic)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(s("Members.xml"));
    TClientDataSet t;
    fillMembers(t);
    t.SaveToFile(file);
    const QByteArray before = dvtest::readFile(file);
    // The old file, held open: a writer that truncated the file in place would change it.
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    t.First();
    t.Edit();
    t.FieldByName(s("Name")).SetAsString(s("changed"));
    t.Post();
    t.SaveToFile(file);
    EXPECT_TRUE(dvtest::readFile(file).contains("changed"));
    // The old handle still reads the earlier bytes, so the save replaced the file rather than
    // rewriting it in place.
    EXPECT_EQ(old.readAll(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{s("Members.xml")}); // no temporary file left
}
