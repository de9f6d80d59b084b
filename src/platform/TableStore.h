#pragma once

// The row store behind TClientDataSet: one per table, shared by every cursor over it.
// Not part of the public interface; used by the cursor, the packet reader and writer, the tests
// and the fuzz target.
//
// Layout: one typed array per column. Booleans take a byte, integers, dates and times four bytes
// (a column moves to eight bytes when a value does not fit), date-times eight, and a text four: the
// offset of its length-prefixed UTF-8 bytes in one text arena. Cells travel as 8-byte values: an
// integer, a Boolean (0/1), a date (Julian day), a time (ms since midnight), a date-time (ms since
// the start of Julian day 0) or a text's arena offset; NullCell marks an empty value of any kind.
// A text is never stored empty: the empty text is NullCell.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "platform/FieldType.h"

namespace dvtable {

using Cell = std::int64_t;
constexpr Cell NullCell = std::numeric_limits<std::int64_t>::min();

// A value outside the store: the edit buffer, look-up keys, filter literals.
struct Value
{
    enum Kind : std::uint8_t { Null, Number, Text };
    Kind kind = Null;
    std::int64_t number = 0;
    std::string text;  // UTF-8, never empty for Kind Text

    static Value null() { return {}; }
    static Value ofNumber(std::int64_t n) { return Value{Number, n, {}}; }
    static Value ofText(std::string t)
    {
        if (t.empty())
            return {};
        return Value{Text, 0, std::move(t)};
    }
    bool isNull() const { return kind == Null; }
    bool operator==(const Value &o) const { return kind == o.kind && number == o.number && text == o.text; }
};

bool isTextType(FieldType type);
bool isIntegerType(FieldType type);
// Whether a field of type declared can present a stored column of type stored.
bool typesMatch(FieldType declared, FieldType stored);
QString typeName(FieldType type);

// Byte-wise (code point order) or case-insensitive comparison of UTF-8 texts.
int compareText(std::string_view a, std::string_view b, bool caseInsensitive);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// A column name must be usable as an XML attribute name in a ROW, and must not be RowState.
bool isValidColumnName(std::string_view name);

struct Column
{
    QString name;
    std::string nameUtf8;
    FieldType type = FieldType::String;
    int size = 0;
    // As read from a file: the fieldtype text and the FIELD element's other attributes, written
    // back unchanged. Empty for a column made from a definition: the canonical form is written.
    std::string fieldType;
    std::string extraAttributes;  // e.g. ` SUBTYPE="Text"`, each with a leading blank
};

enum RowState : std::uint8_t {
    RowUnchanged = 0,
    RowOriginal = 1,  // only in packets
    RowDeleted = 2,
    RowInserted = 4,
    RowModified = 8,
    RowDead = 0x20,  // inserted then deleted, or folded away by a merge: no longer part of anything
};

// A sort order over the live rows: key columns, each ascending or descending, texts compared with
// or without regard to case; equal keys keep stored order.
struct IndexKey
{
    std::vector<int> columns;
    bool descending = false;
    bool caseInsensitive = false;
    bool operator==(const IndexKey &o) const
    {
        return columns == o.columns && descending == o.descending && caseInsensitive == o.caseInsensitive;
    }
};

class TableStore
{
public:
    TableStore() = default;
    TableStore(const TableStore &) = delete;
    TableStore &operator=(const TableStore &) = delete;

    // --- Schema --------------------------------------------------------------------------------
    const std::vector<Column> &columns() const { return m_columns; }
    int columnCount() const { return int(m_columns.size()); }
    // Without regard to case; -1 when none. Hashed: a file may hold tens of thousands of columns,
    // and every one is looked up at least once while it is read.
    int findColumn(QStringView name) const;
    // The column of exactly this name, else the first without regard to case; -1 when none.
    int findColumnUtf8(std::string_view name) const;
    void addColumn(Column column);  // only while the store has no row

    // --- Cells ---------------------------------------------------------------------------------
    std::size_t rowSlots() const { return m_states.size(); }  // every row ever stored, dead included
    Cell cell(std::uint32_t row, int column) const
    {
        const ColumnData &d = m_data[std::size_t(column)];
        switch (d.kind) {
        case ColumnData::Text: {
            const std::uint32_t offset = d.text[row];
            return offset ? Cell(offset) : NullCell;
        }
        case ColumnData::Flag: {
            const std::uint8_t f = d.flags[row];
            return f == kNullFlag ? NullCell : Cell(f);
        }
        case ColumnData::Narrow: {
            const std::int32_t n = d.narrow[row];
            return n == kNullNarrow ? NullCell : Cell(n);
        }
        case ColumnData::Wide:
            return d.wide[row];
        }
        return NullCell;
    }
    void setCell(std::uint32_t row, int column, Cell cell)
    {
        ColumnData &d = m_data[std::size_t(column)];
        switch (d.kind) {
        case ColumnData::Text:
            d.text[row] = cell == NullCell ? 0 : std::uint32_t(cell);
            return;
        case ColumnData::Flag:
            d.flags[row] = cell == NullCell ? kNullFlag : std::uint8_t(cell != 0);
            return;
        case ColumnData::Narrow:
            if (cell == NullCell) {
                d.narrow[row] = kNullNarrow;
                return;
            }
            if (cell > kNullNarrow && cell <= std::numeric_limits<std::int32_t>::max()) {
                d.narrow[row] = std::int32_t(cell);
                return;
            }
            widen(d);
            [[fallthrough]];
        case ColumnData::Wide:
            d.wide[row] = cell;
            return;
        }
    }
    std::vector<Cell> rowValues(std::uint32_t row) const;
    std::uint8_t state(std::uint32_t row) const { return m_states[row]; }
    bool isLive(std::uint32_t row) const { return !(m_states[row] & (RowDeleted | RowDead)); }
    std::string_view text(Cell cell) const
    {
        if (cell == NullCell)
            return {};
        // A length in 7-bit groups, low group first, then the bytes.
        const unsigned char *p = reinterpret_cast<const unsigned char *>(m_arena.data()) + cell;
        std::size_t length = *p++;
        if (length & 0x80) {
            length &= 0x7F;
            int shift = 7;
            while (*p & 0x80) {
                length |= std::size_t(*p++ & 0x7F) << shift;
                shift += 7;
            }
            length |= std::size_t(*p++) << shift;
        }
        return std::string_view(reinterpret_cast<const char *>(p), length);
    }
    Value value(std::uint32_t row, int column) const;
    Value valueOfCell(Cell cell, int column) const;
    Cell makeCell(const Value &value, int column);  // stores a text in the arena

    // The original values of a modified row (nullptr for any other row).
    const std::vector<Cell> *original(std::uint32_t row) const;
    // The attributes of a row read from a packet that name no column, as ` name="value"` each
    // (value escaped); nullptr when it had none. They belong to the row whatever is done to its
    // values, and are written back with it, so a packet keeps what a peer put there.
    const std::string *extraAttributes(std::uint32_t row) const
    {
        if (m_extras.empty())
            return nullptr;
        const auto it = m_extras.find(row);
        return it == m_extras.end() ? nullptr : &it->second;
    }

    // --- Changes through cursors ---------------------------------------------------------------
    std::uint32_t appendRow(const std::vector<Value> &values);  // a pending insert
    void updateRow(std::uint32_t row, const std::vector<Value> &values);
    void deleteRow(std::uint32_t row);
    void emptyAll();  // every row gone, nothing pending
    void mergeChangeLog();
    int changeCount() const { return m_changeCount; }
    bool changedSinceLoad() const { return m_changedSinceLoad; }
    void setChangedSinceLoad(bool changed) { m_changedSinceLoad = changed; }
    std::int64_t nextAutoInc() { return m_nextAutoInc++; }
    std::int64_t peekAutoInc() const { return m_nextAutoInc; }
    void raiseAutoInc(std::int64_t next) { m_nextAutoInc = std::max(m_nextAutoInc, next); }
    // PARAMS attributes of the packet other than CHANGE_LOG and AUTOINCVALUE, written back as read.
    const std::string &paramsAttributes() const { return m_params; }
    void setParamsAttributes(std::string params) { m_params = std::move(params); }
    // What followed "<!DOCTYPE" in the packet, up to its closing '>'; empty when it had none. It
    // declares nothing (the reader refuses one that does) but may name a DTD a peer reads.
    const std::string &doctype() const { return m_doctype; }
    void setDoctype(std::string doctype) { m_doctype = std::move(doctype); }
    // Moves at every change of rows or values: cursors refresh their views when it moved. No two
    // stores, and no two states of one store, share a value within a run.
    std::uint64_t version() const { return m_version; }

    // --- Loading (the packet reader) -----------------------------------------------------------
    void reserve(std::size_t rows, std::size_t textBytes);
    // Appends a row of NullCells with the given state; setCell fills it.
    std::uint32_t appendLoadedRow(std::uint8_t state);
    void shrinkToFit();
    std::size_t arenaSize() const { return m_arena.size(); }
    Cell textCell(const char *utf8, std::size_t length);  // stores a text; NullCell when empty
    void setOriginal(std::uint32_t row, std::vector<Cell> cells);
    void setExtraAttributes(std::uint32_t row, std::string attributes);
    void setRowState(std::uint32_t row, std::uint8_t state);
    void finishLoading();  // counts changes, sets the auto-number, clears the changed flag

    // --- Order ---------------------------------------------------------------------------------
    // Live rows in stored order.
    const std::vector<std::uint32_t> &liveRows() const { return m_live; }
    // Live rows in the order of key; built at first use, kept up to date afterwards.
    const std::vector<std::uint32_t> &index(const IndexKey &key);
    // -1, 0, 1: row a against row b under key (its columns from the from-th on), ignoring the
    // stored-order tie-break.
    int compareRows(const IndexKey &key, std::uint32_t a, std::uint32_t b, std::size_t from = 0) const;
    // -1, 0, 1: two cells of a column in ascending order; the empty value comes first.
    int compareCells(int column, Cell a, Cell b, bool caseInsensitive) const;
    // A key prefix (values for the first values.size() key columns) against a row.
    int compareKeyToRow(const IndexKey &key, const std::vector<Value> &values, std::uint32_t row,
                        std::size_t count) const;
    int compareValueToCell(int column, const Value &value, Cell cell, bool caseInsensitive) const;

    std::size_t memoryBytes() const;

private:
    static constexpr std::uint8_t kNullFlag = 2;
    static constexpr std::int32_t kNullNarrow = std::numeric_limits<std::int32_t>::min();

    struct ColumnData
    {
        enum Kind : std::uint8_t { Text, Flag, Narrow, Wide };
        Kind kind = Text;
        std::vector<std::uint32_t> text;  // arena offsets; 0 is empty
        std::vector<std::uint8_t> flags;  // 0, 1, kNullFlag
        std::vector<std::int32_t> narrow;
        std::vector<std::int64_t> wide;
    };
    void widen(ColumnData &d);

    struct Index
    {
        IndexKey key;
        std::vector<std::uint32_t> rows;
    };
    bool lessInIndex(const IndexKey &key, std::uint32_t a, std::uint32_t b) const;
    static constexpr std::uint64_t kWholeText = 9;
    std::uint64_t orderKey(int column, std::uint32_t row, bool caseInsensitive) const;
    template<std::size_t N>
    std::vector<std::uint32_t> sortedLiveRows(const IndexKey &key) const;
    void indexInsert(std::uint32_t row);
    void indexErase(std::uint32_t row);
    void liveErase(std::uint32_t row);
    void touch() { m_version = nextVersion(); m_changedSinceLoad = true; }
    static std::uint64_t nextVersion();

    std::vector<Column> m_columns;
    // The first column of each name, as it is and case-folded (see findColumn).
    std::unordered_map<std::string, int> m_exactNames;
    std::unordered_map<std::string, int> m_foldedNames;
    std::vector<ColumnData> m_data;
    std::vector<std::uint8_t> m_states;
    std::vector<char> m_arena;
    std::unordered_map<std::uint32_t, std::vector<Cell>> m_originals;
    std::unordered_map<std::uint32_t, std::string> m_extras;
    std::vector<std::uint32_t> m_live;
    std::vector<std::unique_ptr<Index>> m_indexes;
    int m_changeCount = 0;
    bool m_changedSinceLoad = false;
    std::int64_t m_nextAutoInc = 1;
    std::string m_params;
    std::string m_doctype;
    std::uint64_t m_version = nextVersion();
};

// Conversions between field values and cells' kinds, shared by the cursor and the packet code.
namespace conv {
std::int64_t dateToCell(const QDate &date);
QDate cellToDate(std::int64_t cell);
std::int64_t timeToCell(const QTime &time);
QTime cellToTime(std::int64_t cell);
std::int64_t dateTimeToCell(const QDateTime &dt);
QDateTime cellToDateTime(std::int64_t cell);
} // namespace conv

} // namespace dvtable
