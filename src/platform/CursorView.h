#pragma once

// The rows one cursor shows, in its order, and where the cursor stands among them.
//
// A view follows from the shared row store and this cursor's settings: the active index (or
// stored order), the compiled filter, a master link (the detail columns and the master's current
// key) and a range on the leading fields of the index. It is rebuilt lazily: refresh compares what
// it was built from with the store's version and the master's key, and rebuilds only when one of
// them moved or the cursor said its settings changed. A row is a row number of the store; a
// position is an offset into the view.
//
// The view runs no hook and reaches no other cursor: the cursor reads its master's key and hands
// it in, and runs calculated fields and follows details after a move. So the view of one cursor
// stays whole while a hook moves another.
//
// Errors: checkRange, and refresh, throw TableError for a range bound that does not fit its field.
// The cursor checks the range whenever the index or the table changes, so refresh never should;
// if it does, the view stays stale and every later refresh reports it too. Positions passed in
// are not checked: they lie within size().
// Lifetime: owned by its cursor. Between attach and detach it points into the store the cursor
// holds, which outlives that span.
// Threads: the cursor's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QVariantList>

#include "platform/TableStore.h"

namespace dvtable {

class TableFilter;

// A master's current key as a detail's view sees it.
struct MasterKey
{
    bool linked = false;        // the cursor follows a master
    bool valid = false;         // the master shows a row; without one the view is empty
    std::vector<Value> values;  // one per detail column, in that column's kind
};

// What Locate looks for: the first row in cursor order whose columns hold the values.
struct LocateKey
{
    std::vector<int> columns;
    std::vector<Value> values;
    bool caseInsensitive = false;
    bool partial = false;  // a text matches when it begins with the value
};

class CursorView
{
public:
    static constexpr std::uint32_t NoRow = 0xFFFFFFFFu;

    CursorView();
    ~CursorView();
    CursorView(const CursorView &) = delete;
    CursorView &operator=(const CursorView &) = delete;

    // --- The store ---------------------------------------------------------------------------
    // The next refresh builds the view over store and stands on its first row.
    void attach(TableStore &store);
    // Forgets the store, the order, the filter and the position; the link's columns and the
    // range are settings and stay.
    void detach();

    // --- What decides the rows ---------------------------------------------------------------
    // A change of any of these makes the next refresh rebuild.
    void setOrder(IndexKey key);  // no columns: stored order
    bool hasIndex() const { return m_hasIndex; }
    const IndexKey &order() const { return m_order; }
    void setFilter(std::unique_ptr<TableFilter> filter);
    void setDetailColumns(std::vector<int> columns);
    const std::vector<int> &detailColumns() const { return m_detailColumns; }
    void setRange(QVariantList start, QVariantList end);
    void clearRange();
    bool hasRange() const { return m_hasRange; }
    const QVariantList &rangeStart() const { return m_rangeStart; }
    const QVariantList &rangeEnd() const { return m_rangeEnd; }
    // Throws TableError when a bound does not fit the index's leading fields.
    void checkRange(const QVariantList &start, const QVariantList &end) const;

    // Something the view cannot see changed (the cursor's master went away): the next refresh
    // rebuilds, keeping the current row while it is in view.
    void invalidate() { m_dirty = true; }
    // The next refresh rebuilds and stands on row, or on the row after its place in cursor order.
    void invalidateAround(std::uint32_t row);
    // The next refresh rebuilds and stands on the first row.
    void restart();

    // Brings the view up to date with the store and masterKey, which it takes over when it
    // rebuilds; true when the current row changed.
    bool refresh(MasterKey &masterKey);

    // --- Rows and position -------------------------------------------------------------------
    std::size_t size() const { return m_useOwn ? m_own.size() : m_hi - m_lo; }
    std::uint32_t at(std::size_t pos) const { return m_useOwn ? m_own[pos] : (*m_base)[m_lo + pos]; }
    std::uint32_t row() const { return m_row; }  // NoRow when the view is empty
    std::size_t pos() const { return m_pos; }
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }
    void moveTo(std::size_t pos);  // Bof and Eof false
    void setEdges(bool bof, bool eof);
    void standOnNoRow();  // after finding the view empty: no row, Bof and Eof

    // --- Finding -----------------------------------------------------------------------------
    std::optional<std::size_t> positionOf(std::uint32_t row) const;
    std::optional<std::size_t> find(const LocateKey &key) const;
    // The first row whose leading index fields equal values.
    std::optional<std::size_t> findKey(const std::vector<Value> &values) const;

private:
    std::vector<Value> rangeValues(const QVariantList &bound) const;
    bool stale(const MasterKey &masterKey) const;
    void rebuild(MasterKey &masterKey);
    bool narrowToMaster();
    void narrow(bool scanMaster);
    bool lessInOrder(std::uint32_t a, std::uint32_t b) const;
    bool indexLeadsWith(const std::vector<int> &columns) const;
    bool rowMatchesMaster(std::uint32_t row) const;
    bool matchesKey(const LocateKey &key, std::uint32_t row) const;
    std::size_t lowerBoundOfRow(std::uint32_t row) const;
    std::size_t lowerBoundOfKey(const std::vector<Value> &values, std::size_t count) const;
    std::size_t boundInBase(std::size_t from, std::size_t to, const std::vector<Value> &values, std::size_t count,
                            bool upper) const;

    TableStore *m_store = nullptr;

    IndexKey m_order;
    bool m_hasIndex = false;
    std::unique_ptr<TableFilter> m_filter;
    std::vector<int> m_detailColumns;
    MasterKey m_masterKey;  // the key the view was built with
    bool m_hasRange = false;
    QVariantList m_rangeStart;
    QVariantList m_rangeEnd;

    bool m_dirty = true;
    std::uint64_t m_version = 0;
    // The rows in view: m_base[m_lo, m_hi), or m_own when a filter or the master link picks rows.
    const std::vector<std::uint32_t> *m_base = nullptr;
    std::size_t m_lo = 0;
    std::size_t m_hi = 0;
    bool m_useOwn = false;
    std::vector<std::uint32_t> m_own;

    std::size_t m_pos = 0;
    std::uint32_t m_row = NoRow;
    bool m_bof = true;
    bool m_eof = true;
};

} // namespace dvtable
