/*
 * Keeps a table in memory column by column. Each column packs its cells in one of four kinds: text
 * offsets into a shared byte arena, flags, 32-bit numbers or 64-bit numbers. A state byte per row
 * marks it as unchanged, inserted, modified, deleted or dead. Edits go through appendRow,
 * updateRow and deleteRow, which keep the ascending list of live rows, every cached index and the
 * change count in step, and save a modified row's first cells as its original. Loaded rows come in
 * through appendLoadedRow and the setters, after which finishLoading recounts changes, rebuilds
 * the live list, sets the next AutoInc value, drops indexes and takes a fresh version. The conv
 * helpers map dates, times and date-times to the 64-bit numbers kept in cells.
 */
#include "platform/TableStore.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <QDateTime>

#include "platform/Errors.h"

namespace dvtable {

std::uint64_t TableStore::nextVersion()
{
    // One counter for every store, so a reopened table never repeats an earlier version.
    static std::atomic<std::uint64_t> counter{1};
    // Relaxed ordering is enough here: fetch_add alone keeps the handed-out values distinct, and
    // nothing else is published through the counter.
    return counter.fetch_add(1, std::memory_order_relaxed);
}

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

inline char asciiLower(char c)
{
    // Lowers only A to Z; bytes from 0x80 up, which belong to UTF-8 sequences, pass unchanged.
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

inline bool isAscii(std::string_view s)
{
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

inline int sign(std::int64_t v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

} // namespace

bool isTextType(FieldType type)
{
    return type == FieldType::String || type == FieldType::Memo;
}

bool isIntegerType(FieldType type)
{
    return type == FieldType::Integer || type == FieldType::SmallInt || type == FieldType::AutoInc;
}

// Integer, SmallInt and AutoInc count as one family, so a column declared SmallInt accepts stored
// Integer data; any other pair must match exactly.
bool typesMatch(FieldType declared, FieldType stored)
{
    if (declared == stored)
        return true;
    return isIntegerType(declared) && isIntegerType(stored);
}

QString typeName(FieldType type)
{
    switch (type) {
    case FieldType::String: return QStringLiteral("String");
    case FieldType::Integer: return QStringLiteral("Integer");
    case FieldType::SmallInt: return QStringLiteral("SmallInt");
    case FieldType::Boolean: return QStringLiteral("Boolean");
    case FieldType::Memo: return QStringLiteral("Memo");
    case FieldType::Time: return QStringLiteral("Time");
    case FieldType::Date: return QStringLiteral("Date");
    case FieldType::DateTime: return QStringLiteral("DateTime");
    case FieldType::AutoInc: return QStringLiteral("AutoInc");
    }
    // Reached only for a value outside the listed enumerators, which gets an empty name.
    return QString();
}

// Returns -1, 0 or 1. Case-sensitive, it compares bytes and then lengths, so a prefix sorts first:
// "ab" < "abc". Without case it lowers ASCII byte by byte: "abc" against "ABD" meets 'c' and 'd'
// and returns -1.
int compareText(std::string_view a, std::string_view b, bool caseInsensitive)
{
    if (!caseInsensitive) {
        const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        if (c != 0)
            return c < 0 ? -1 : 1;
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    }
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        // The first non-ASCII byte in either text hands the whole pair to Qt, including the bytes
        // already found equal.
        if ((ca | cb) >= 0x80) {
            // Beyond ASCII, Qt's case folding decides; it agrees with the ASCII path on ASCII.
            const QString qa = QString::fromUtf8(a.data(), qsizetype(a.size()));
            const QString qb = QString::fromUtf8(b.data(), qsizetype(b.size()));
            const int c = qa.compare(qb, Qt::CaseInsensitive);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        const char la = asciiLower(char(ca));
        const char lb = asciiLower(char(cb));
        if (la != lb)
            return static_cast<unsigned char>(la) < static_cast<unsigned char>(lb) ? -1 : 1;
    }
    // All shared bytes are equal, so the shorter text is the lesser.
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    // Fast path for equal-length ASCII pairs only; any other pair, ASCII pairs of different length
    // included, falls through to compareText.
    if (a.size() == b.size() && isAscii(a) && isAscii(b)) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (asciiLower(a[i]) != asciiLower(b[i]))
                return false;
        }
        return true;
    }
    return compareText(a, b, true) == 0;
}

bool isValidColumnName(std::string_view name)
{
    // RowState is refused in any case, as is the empty name.
    if (name.empty() || equalsIgnoreCase(name, "RowState"))
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A name starts with a letter, _, : or any byte from 0x80 up, and goes on with those plus
        // digits, - and . ; so "a-1" passes and "1a" does not.
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        const bool rest = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!(i == 0 ? start : rest))
            return false;
    }
    return true;
}

// --- Schema ------------------------------------------------------------------------------------

namespace {

// A name case-folded code point by code point, as Qt's comparison without regard to case folds
// it, in UTF-8: two names get the same key when that comparison finds them equal.
std::string foldedName(QStringView name)
{
    QString folded;
    folded.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name[i].unicode();
        // A surrogate pair is joined into one code point, so a character outside the Basic
        // Multilingual Plane folds as a whole.
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), name[++i].unicode());
        const char32_t f = QChar::toCaseFolded(c);
        folded += QStringView(QChar::fromUcs4(f));
    }
    return folded.toStdString();
}

std::string foldedName(std::string_view utf8)
{
    // Non-ASCII names take the QString path, so a name stored through its UTF-8 form and one
    // looked up as a QStringView reach the same key.
    if (!isAscii(utf8))
        return foldedName(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
    std::string folded(utf8);
    for (char &c : folded)
        c = asciiLower(c);
    return folded;
}

} // namespace

int TableStore::findColumn(QStringView name) const
{
    const auto it = m_foldedNames.find(foldedName(name));
    // The key is only a way to the candidate; the comparison itself decides.
    if (it == m_foldedNames.end() || QStringView(m_columns[std::size_t(it->second)].name).compare(name, Qt::CaseInsensitive) != 0)
        return -1;
    // Returns the column's position in m_columns, or -1 when no column matches.
    return it->second;
}

int TableStore::findColumnUtf8(std::string_view name) const
{
    // An exact byte match skips the folding work; a name that differs only in case falls through
    // to the folded map.
    if (const auto it = m_exactNames.find(std::string(name)); it != m_exactNames.end())
        return it->second;
    const auto it = m_foldedNames.find(foldedName(name));
    if (it == m_foldedNames.end() || !equalsIgnoreCase(m_columns[std::size_t(it->second)].nameUtf8, name))
        return -1;
    return it->second;
}

void TableStore::addColumn(Column column)
{
    // Columns may only be added before any row exists, because each row appends one cell to every
    // column's array and a later column would have none.
    Q_ASSERT(m_states.empty());
    if (column.nameUtf8.empty())
        column.nameUtf8 = column.name.toStdString();
    ColumnData data;
    // Storage kind by type: String and Memo keep arena offsets, Boolean a flag, DateTime a 64-bit
    // number, and every other type (the integers, Date, Time) a 32-bit number.
    switch (column.type) {
    case FieldType::String:
    case FieldType::Memo: data.kind = ColumnData::Text; break;
    case FieldType::Boolean: data.kind = ColumnData::Flag; break;
    case FieldType::DateTime: data.kind = ColumnData::Wide; break;
    default: data.kind = ColumnData::Narrow; break;
    }
    m_data.push_back(std::move(data));
    // Both maps point at the position the column is about to take; emplace keeps an existing
    // entry, so of two clashing names the first column keeps the key.
    m_exactNames.emplace(column.nameUtf8, int(m_columns.size()));
    m_foldedNames.emplace(foldedName(column.nameUtf8), int(m_columns.size()));
    m_columns.push_back(std::move(column));
}

// --- Cells -------------------------------------------------------------------------------------

Cell TableStore::textCell(const char *utf8, std::size_t length)
{
    // An empty text is stored as the empty cell, so '' and NULL read back alike.
    if (length == 0)
        return NullCell;
    if (m_arena.empty())
        m_arena.push_back(0);  // offset 0 stands for the empty text
    const std::size_t offset = m_arena.size();
    // A cell keeps its offset in 32 bits and a length prefix is at most 10 bytes, so the whole
    // entry must end below 4 GiB.
    if (offset + length + 10 > 0xFFFFFFFFull)
        throw TableError(QStringLiteral("De teksten van de tabel nemen meer dan 4 GiB in"));
    char prefix[10];
    std::size_t used = 0;
    std::size_t rest = length;
    // The length goes first as a variable-length number, seven bits per byte, low bits first, with
    // the high bit set on every byte but the last: 300 becomes 0xAC then 0x02.
    while (rest >= 0x80) {
        prefix[used++] = char((rest & 0x7F) | 0x80);
        rest >>= 7;
    }
    prefix[used++] = char(rest);
    // One growth for prefix and bytes; most texts of a table are a few bytes long.
    m_arena.resize(offset + used + length);
    char *at = m_arena.data() + offset;
    std::memcpy(at, prefix, used);
    std::memcpy(at + used, utf8, length);
    // The cell is the offset where the prefix starts.
    return Cell(offset);
}

// Turns a 32-bit column into a 64-bit one in place, mapping the 32-bit empty marker to NullCell
// and reserving the old capacity so appends can go on without regrowth.
void TableStore::widen(ColumnData &d)
{
    d.wide.reserve(d.narrow.capacity());
    for (const std::int32_t n : d.narrow)
        d.wide.push_back(n == kNullNarrow ? NullCell : Cell(n));
    d.narrow = {};
    d.kind = ColumnData::Wide;
}

std::vector<Cell> TableStore::rowValues(std::uint32_t row) const
{
    std::vector<Cell> out(m_columns.size());
    for (std::size_t c = 0; c < out.size(); ++c)
        out[c] = cell(row, int(c));
    return out;
}

Value TableStore::valueOfCell(Cell cell, int column) const
{
    if (cell == NullCell)
        return Value::null();
    // Text columns give a copy of the text; every other column gives the raw number, which for
    // dates and times is the conv encoding.
    if (isTextType(m_columns[column].type)) {
        const std::string_view t = text(cell);
        return Value::ofText(std::string(t));
    }
    return Value::ofNumber(cell);
}

Value TableStore::value(std::uint32_t row, int column) const
{
    return valueOfCell(cell(row, column), column);
}

Cell TableStore::makeCell(const Value &value, int column)
{
    if (value.isNull())
        return NullCell;
    if (isTextType(m_columns[column].type)) {
        if (value.kind == Value::Text)
            return textCell(value.text.data(), value.text.size());
        // A number put into a text column is stored as its decimal digits, so 42 becomes the text
        // "42".
        const std::string digits = std::to_string(value.number);
        return textCell(digits.data(), digits.size());
    }
    if (value.kind == Value::Number)
        return value.number == NullCell ? NullCell : value.number;
    // The cursor converts texts before they get here; a stray one is empty rather than wrong.
    return NullCell;
}

const std::vector<Cell> *TableStore::original(std::uint32_t row) const
{
    const auto it = m_originals.find(row);
    return it == m_originals.end() ? nullptr : &it->second;
}

// --- Changes -----------------------------------------------------------------------------------

std::uint32_t TableStore::appendRow(const std::vector<Value> &values)
{
    // The new row starts with every cell empty; when values is shorter than the column list the
    // remaining cells stay empty, and extra values are ignored.
    const std::uint32_t row = appendLoadedRow(RowInserted);
    for (std::size_t c = 0; c < m_columns.size() && c < values.size(); ++c)
        setCell(row, int(c), makeCell(values[c], int(c)));
    // The new row has the highest number, so push_back keeps m_live ascending, which liveErase's
    // binary search relies on.
    m_live.push_back(row);
    indexInsert(row);
    ++m_changeCount;
    touch();
    return row;
}

void TableStore::updateRow(std::uint32_t row, const std::vector<Value> &values)
{
    if (!isLive(row))
        throw TableError(QStringLiteral("Rij niet gevonden: ze werd verwijderd"));
    const std::size_t n = m_columns.size();
    // Only the first edit of an unchanged row saves its cells as the original and counts as a
    // change; later edits, and edits of inserted rows, save nothing and keep the count.
    if (m_states[row] == RowUnchanged) {
        m_originals[row] = rowValues(row);
        m_states[row] = RowModified;
        ++m_changeCount;
    }
    // The row leaves every index before its cells change, because indexErase finds it through the
    // old cells; indexInsert then places it by the new ones.
    indexErase(row);
    for (std::size_t c = 0; c < n && c < values.size(); ++c) {
        // An unchanged text keeps its cell instead of growing the arena.
        const Value &v = values[c];
        const Cell old = cell(row, int(c));
        if (isTextType(m_columns[c].type) && v.kind == Value::Text && old != NullCell && text(old) == v.text)
            continue;
        setCell(row, int(c), makeCell(v, int(c)));
    }
    indexInsert(row);
    touch();
}

void TableStore::deleteRow(std::uint32_t row)
{
    // Deleting a row that is not live does nothing.
    if (!isLive(row))
        return;
    indexErase(row);
    liveErase(row);
    // An inserted row simply vanishes and takes its change back; a modified row was counted
    // already; an unchanged row becomes a new change.
    switch (m_states[row]) {
    case RowInserted:
        m_states[row] = RowDead;
        --m_changeCount;
        break;
    case RowModified:
        m_states[row] = RowDeleted;
        break;
    default:
        m_states[row] = RowDeleted;
        ++m_changeCount;
        break;
    }
    touch();
}

void TableStore::emptyAll()
{
    // Row numbers are never reused while the store lives, so a cursor that still names an old
    // row reads a dead row, never another one.
    std::fill(m_states.begin(), m_states.end(), std::uint8_t(RowDead));
    m_originals.clear();
    m_extras.clear();
    m_live.clear();
    // Indexes stay cached with their keys but hold no rows, so rows appended later go into them.
    for (auto &index : m_indexes)
        index->rows.clear();
    m_changeCount = 0;
    touch();
}

void TableStore::mergeChangeLog()
{
    // Accepts every change: deleted and dead rows become dead, all others unchanged; originals go
    // and the store takes a new version, while extra attributes stay.
    for (auto &s : m_states) {
        if (s & (RowDeleted | RowDead))
            s = RowDead;
        else
            s = RowUnchanged;
    }
    m_originals.clear();
    m_changeCount = 0;
    m_version = nextVersion();
}

// --- Loading -----------------------------------------------------------------------------------

void TableStore::reserve(std::size_t rows, std::size_t textBytes)
{
    // Only room-making before a load: each column's array gets room for rows cells and the arena
    // for textBytes bytes.
    for (ColumnData &d : m_data) {
        switch (d.kind) {
        case ColumnData::Text: d.text.reserve(rows); break;
        case ColumnData::Flag: d.flags.reserve(rows); break;
        case ColumnData::Narrow: d.narrow.reserve(rows); break;
        case ColumnData::Wide: d.wide.reserve(rows); break;
        }
    }
    m_states.reserve(rows);
    m_arena.reserve(textBytes);
}

std::uint32_t TableStore::appendLoadedRow(std::uint8_t state)
{
    // Refuses a new row once the count has reached 0xFFFFFFF0, so row numbers stay within 32 bits.
    if (m_states.size() >= 0xFFFFFFF0u)
        throw TableError(QStringLiteral("De tabel bevat te veel rijen"));
    for (ColumnData &d : m_data) {
        switch (d.kind) {
        // New cells are empty: offset 0 in text columns and the null markers elsewhere.
        case ColumnData::Text: d.text.push_back(0); break;
        case ColumnData::Flag: d.flags.push_back(kNullFlag); break;
        case ColumnData::Narrow: d.narrow.push_back(kNullNarrow); break;
        case ColumnData::Wide: d.wide.push_back(NullCell); break;
        }
    }
    m_states.push_back(state);
    return std::uint32_t(m_states.size() - 1);
}

namespace {

// Shrinking copies the whole array: worth it only for room well beyond what the packet reader's
// estimate of a large table leaves (a few per cent).
template<typename T>
void shrinkWhenRoomy(std::vector<T> &v)
{
    // Shrinks when the spare room exceeds a quarter of the size: 1000 elements in room for 1300
    // shrink (300 > 250), while in room for 1200 they do not.
    if (v.capacity() - v.size() > v.size() / 4)
        v.shrink_to_fit();
}

} // namespace

void TableStore::shrinkToFit()
{
    for (ColumnData &d : m_data) {
        shrinkWhenRoomy(d.text);
        shrinkWhenRoomy(d.flags);
        shrinkWhenRoomy(d.narrow);
        shrinkWhenRoomy(d.wide);
    }
    shrinkWhenRoomy(m_states);
    shrinkWhenRoomy(m_arena);
}

void TableStore::setOriginal(std::uint32_t row, std::vector<Cell> cells)
{
    m_originals[row] = std::move(cells);
}

void TableStore::setExtraAttributes(std::uint32_t row, std::string attributes)
{
    // An empty attribute text removes the row's entry instead of storing it.
    if (attributes.empty())
        m_extras.erase(row);
    else
        m_extras[row] = std::move(attributes);
}

void TableStore::setRowState(std::uint32_t row, std::uint8_t state)
{
    // Sets the byte without touching m_live or the change count; finishLoading derives both from
    // the states.
    m_states[row] = state;
}

void TableStore::finishLoading()
{
    m_live.clear();
    m_live.reserve(m_states.size());
    m_changeCount = 0;
    for (std::uint32_t row = 0; row < m_states.size(); ++row) {
        const std::uint8_t s = m_states[row];
        // Each inserted, modified or deleted row counts once, whatever other bits it has.
        if (s & (RowInserted | RowModified | RowDeleted))
            ++m_changeCount;
        if (isLive(row))
            m_live.push_back(row);
    }
    // The next AutoInc value is one past the largest value in any AutoInc column, or 1 when there
    // is none or every value is below 1.
    std::int64_t maxAuto = 0;
    for (std::size_t c = 0; c < m_columns.size(); ++c) {
        if (m_columns[c].type != FieldType::AutoInc)
            continue;
        for (std::uint32_t row = 0; row < m_states.size(); ++row) {
            const Cell v = cell(row, int(c));
            if (v != NullCell)
                maxAuto = std::max(maxAuto, v);
        }
    }
    m_nextAutoInc = maxAuto + 1;
    // Cached indexes are dropped and built again on first request.
    m_indexes.clear();
    shrinkToFit();
    m_live.shrink_to_fit();
    m_changedSinceLoad = false;
    m_version = nextVersion();
}

// --- Order -------------------------------------------------------------------------------------

int TableStore::compareValueToCell(int column, const Value &value, Cell cell, bool caseInsensitive) const
{
    const bool valueNull = value.isNull();
    const bool cellNull = cell == NullCell;
    // Empty sorts before any value and equals only empty.
    if (valueNull || cellNull)
        return valueNull == cellNull ? 0 : (valueNull ? -1 : 1);
    if (isTextType(m_columns[column].type)) {
        if (value.kind == Value::Text)
            return compareText(value.text, text(cell), caseInsensitive);
        // Against a text column a number compares by its decimal digits.
        return compareText(std::to_string(value.number), text(cell), caseInsensitive);
    }
    if (value.kind != Value::Number)
        return 1;
    return value.number < cell ? -1 : (value.number > cell ? 1 : 0);
}

int TableStore::compareCells(int column, Cell a, Cell b, bool caseInsensitive) const
{
    // Identical cells are equal before any text is read; then an empty cell sorts first, numbers
    // compare as numbers and texts through compareText.
    if (a == b)
        return 0;
    if (a == NullCell || b == NullCell)
        return a == NullCell ? -1 : 1;
    if (isTextType(m_columns[column].type))
        return compareText(text(a), text(b), caseInsensitive);
    return sign(a < b ? -1 : 1);
}

int TableStore::compareRows(const IndexKey &key, std::uint32_t a, std::uint32_t b, std::size_t from) const
{
    // Starts at key column from, which lets sortedLiveRows skip the columns it has already
    // compared; descending flips each column's result.
    for (std::size_t i = from; i < key.columns.size(); ++i) {
        const int column = key.columns[i];
        const int c = compareCells(column, cell(a, column), cell(b, column), key.caseInsensitive);
        if (c != 0)
            return key.descending ? -c : c;
    }
    return 0;
}

int TableStore::compareKeyToRow(const IndexKey &key, const std::vector<Value> &values, std::uint32_t row,
                                std::size_t count) const
{
    // Compares only the first count key columns, so a lookup can use a leading part of the key.
    for (std::size_t i = 0; i < count && i < key.columns.size() && i < values.size(); ++i) {
        const int column = key.columns[i];
        const int c = compareValueToCell(column, values[i], cell(row, column), key.caseInsensitive);
        if (c != 0)
            return key.descending ? -c : c;
    }
    return 0;
}

bool TableStore::lessInIndex(const IndexKey &key, std::uint32_t a, std::uint32_t b) const
{
    const int c = compareRows(key, a, b);
    // Equal keys fall back to the row number, so no two rows tie and the binary searches in
    // indexInsert and indexErase each find one exact place.
    return c != 0 ? c < 0 : a < b;
}

const std::vector<std::uint32_t> &TableStore::index(const IndexKey &key)
{
    // Indexes are cached per key in a list scanned linearly.
    for (const auto &index : m_indexes) {
        if (index->key == key)
            return index->rows;
    }
    auto index = std::make_unique<Index>();
    index->key = key;
    // A key without columns gives the live rows in stored order. Keys of more than two columns
    // sort by the first two order keys and then by compareRows on the rest.
    if (key.columns.empty())
        index->rows = m_live;
    else
        index->rows = key.columns.size() == 1 ? sortedLiveRows<1>(key) : sortedLiveRows<2>(key);
    m_indexes.push_back(std::move(index));
    return m_indexes.back()->rows;
}

// A row's place in an index, as far as one unsigned number can tell it (see sortedLiveRows).
// A number: its value with the sign bit flipped, so that the empty value (the smallest) is 0.
// A text: its first seven bytes (folded to lower case when the index ignores case), then a tag
// byte: the length up to 8, or kWholeText when only the whole texts can decide; an empty value is
// 0. Two texts of up to seven bytes compare as their keys do; a text of eight bytes or more whose
// key equals the other's may still differ further on.
std::uint64_t TableStore::orderKey(int column, std::uint32_t row, bool caseInsensitive) const
{
    const Cell c = cell(row, column);
    if (!isTextType(m_columns[std::size_t(column)].type))
        return std::uint64_t(c) ^ (std::uint64_t(1) << 63);
    if (c == NullCell)
        return 0;
    const std::string_view t = text(c);
    std::uint64_t key = 0;
    const std::size_t n = std::min<std::size_t>(t.size(), 7);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(t[i]);
        if (caseInsensitive) {
            // Beyond ASCII, Qt's case folding decides (compareText): the key cannot.
            if (b >= 0x80)
                return kWholeText;
            b = static_cast<unsigned char>(asciiLower(char(b)));
        }
        key |= std::uint64_t(b) << (8 * (7 - i));
    }
    // Case-insensitive "Ab" puts 0x61 and 0x62 in the top two bytes and tag 2 in the lowest:
    // 0x6162000000000002.
    return key | std::min<std::uint64_t>(t.size(), 8);
}

// Sorts the live rows by the first N key columns' order keys, and by the cells themselves only
// where the keys cannot tell (long texts with equal beginnings, texts beyond ASCII in an index
// that ignores case, equal keys with more key columns). The result is the order lessInIndex gives;
// keys read once per row instead of at every comparison make the first build of a large index
// several times faster.
template<std::size_t N>
std::vector<std::uint32_t> TableStore::sortedLiveRows(const IndexKey &key) const
{
    struct Entry
    {
        std::uint64_t keys[N];
        std::uint32_t row;
    };
    bool text[N];
    for (std::size_t k = 0; k < N; ++k)
        text[k] = isTextType(m_columns[std::size_t(key.columns[k])].type);
    // Order keys are read once per live row, with the row number kept alongside.
    std::vector<Entry> entries(m_live.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].row = m_live[i];
        for (std::size_t k = 0; k < N; ++k)
            entries[i].keys[k] = orderKey(key.columns[k], m_live[i], key.caseInsensitive);
    }
    const auto compareAt = [&](std::size_t k, const Entry &a, const Entry &b) {
        const std::uint64_t ka = a.keys[k], kb = b.keys[k];
        if (text[k]) {
            // Equal keys decide only for texts under eight bytes, which they hold whole; different
            // keys decide unless either side gave up with kWholeText. "abcdefgh" and "abcdefgz"
            // share one key and go to compareCells.
            const bool keysTell = ka == kb ? (ka & 0xFF) < 8 : (ka & 0xFF) != kWholeText && (kb & 0xFF) != kWholeText;
            if (!keysTell) {
                const int column = key.columns[k];
                return compareCells(column, cell(a.row, column), cell(b.row, column), key.caseInsensitive);
            }
        }
        return ka == kb ? 0 : (ka < kb ? -1 : 1);
    };
    std::sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
        for (std::size_t k = 0; k < N; ++k) {
            // The per-column results are flipped here for descending; compareRows below flips its
            // own.
            if (const int c = compareAt(k, a, b))
                return key.descending ? c > 0 : c < 0;
        }
        // Key columns past the first N compare by their cells.
        if (const int c = compareRows(key, a.row, b.row, N))
            return c < 0;
        return a.row < b.row;  // equal keys keep stored order
    });
    std::vector<std::uint32_t> rows(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        rows[i] = entries[i].row;
    return rows;
}

void TableStore::indexInsert(std::uint32_t row)
{
    for (auto &index : m_indexes) {
        auto &rows = index->rows;
        // upper_bound finds the first row that sorts after the new one; with row numbers breaking
        // ties, that is its single place.
        const auto it = std::upper_bound(rows.begin(), rows.end(), row, [this, &index](std::uint32_t a, std::uint32_t b) {
            return lessInIndex(index->key, a, b);
        });
        rows.insert(it, row);
    }
}

void TableStore::indexErase(std::uint32_t row)
{
    for (auto &index : m_indexes) {
        auto &rows = index->rows;
        const auto it = std::lower_bound(rows.begin(), rows.end(), row, [this, &index](std::uint32_t a, std::uint32_t b) {
            return lessInIndex(index->key, a, b);
        });
        // When the binary search does not land on the row, a linear scan still removes it.
        if (it != rows.end() && *it == row) {
            rows.erase(it);
        } else {
            const auto found = std::find(rows.begin(), rows.end(), row);
            if (found != rows.end())
                rows.erase(found);
        }
    }
}

void TableStore::liveErase(std::uint32_t row)
{
    // m_live is ascending by row number, so a binary search finds the row.
    const auto it = std::lower_bound(m_live.begin(), m_live.end(), row);
    if (it != m_live.end() && *it == row)
        m_live.erase(it);
}

std::size_t TableStore::memoryBytes() const
{
    // An estimate built from capacities; each original and each extra-attribute entry adds a flat
    // 32 bytes for its map node.
    std::size_t bytes = m_states.capacity() + m_arena.capacity() + m_live.capacity() * sizeof(std::uint32_t);
    for (const ColumnData &d : m_data) {
        bytes += d.text.capacity() * sizeof(std::uint32_t) + d.flags.capacity()
            + d.narrow.capacity() * sizeof(std::int32_t) + d.wide.capacity() * sizeof(std::int64_t);
    }
    for (const auto &index : m_indexes)
        bytes += index->rows.capacity() * sizeof(std::uint32_t);
    for (const auto &o : m_originals)
        bytes += o.second.capacity() * sizeof(Cell) + 32;
    for (const auto &e : m_extras)
        bytes += e.second.capacity() + 32;
    return bytes;
}

// --- Conversions -------------------------------------------------------------------------------

namespace conv {

std::int64_t dateToCell(const QDate &date)
{
    // Dates are stored as Julian day numbers; an invalid date becomes NullCell.
    return date.isValid() ? date.toJulianDay() : NullCell;
}

QDate cellToDate(std::int64_t cell)
{
    return cell == NullCell ? QDate() : QDate::fromJulianDay(cell);
}

std::int64_t timeToCell(const QTime &time)
{
    // Times are milliseconds since midnight, from 0 to 86399999; an invalid time becomes NullCell.
    return time.isValid() ? time.msecsSinceStartOfDay() : NullCell;
}

QTime cellToTime(std::int64_t cell)
{
    if (cell == NullCell)
        return QTime();
    // The double modulo brings any cell into one day, negatives included: -1 becomes 86399999,
    // which is 23:59:59.999.
    return QTime::fromMSecsSinceStartOfDay(int(((cell % kMsPerDay) + kMsPerDay) % kMsPerDay));
}

std::int64_t dateTimeToCell(const QDateTime &dt)
{
    if (!dt.isValid())
        return NullCell;
    // Julian day times milliseconds per day plus milliseconds into the day: noon on day 2 gives 2
    // * 86400000 + 43200000 = 216000000.
    return dt.date().toJulianDay() * kMsPerDay + dt.time().msecsSinceStartOfDay();
}

QDateTime cellToDateTime(std::int64_t cell)
{
    if (cell == NullCell)
        return QDateTime();
    // Division truncates toward zero, so a negative remainder moves one day back: cell -1 gives
    // day -1 at 23:59:59.999.
    std::int64_t day = cell / kMsPerDay;
    std::int64_t ms = cell % kMsPerDay;
    if (ms < 0) {
        ms += kMsPerDay;
        --day;
    }
    return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

} // namespace conv

} // namespace dvtable
