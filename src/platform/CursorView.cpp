/*
 * Settings and invalidation calls only mark the view dirty. refresh, given the master's key, asks
 * stale whether to rebuild. A rebuild picks a base: the store's index for the order, or its live
 * rows. It cuts that base to a slice [m_lo, m_hi) by binary search on the master key and the
 * range. It copies rows into m_own only when a filter, or a row-by-row master match, must choose
 * them. Finding a row or a key then binary-searches the view through partitionPoint wherever the
 * order allows, and scans it otherwise.
 */
#include "platform/CursorView.h"

#include <algorithm>

#include "platform/Errors.h"
#include "platform/FieldValues.h"
#include "platform/TableFilter.h"

namespace dvtable {

namespace {

// The first position in [first, last) at which before(position) no longer holds; it holds for a
// leading run of the positions and for none after it.
template<typename Before>
std::size_t partitionPoint(std::size_t first, std::size_t last, Before before)
{
    // A halving search over positions. Example: first 0, last 5, before true at 0 to 2. Step 2,
    // mid 2 holds, so first 3 and count 2. Step 1, mid 4 fails, so count 1. Step 0, mid 3 fails,
    // so count 0. It returns 3.
    std::size_t count = last - first;
    while (count > 0) {
        const std::size_t step = count / 2;
        const std::size_t mid = first + step;
        if (before(mid)) {
            first = mid + 1;
            count -= step + 1;
        } else {
            count = step;
        }
    }
    return first;
}

} // namespace

CursorView::CursorView() = default;
CursorView::~CursorView() = default;

// --- The store -----------------------------------------------------------------------------------

void CursorView::attach(TableStore &store)
{
    m_store = &store;
    // restart leaves the view dirty and the row at NoRow, so the first refresh builds the view and
    // stands on position 0.
    restart();
}

void CursorView::detach()
{
    m_store = nullptr;
    m_filter.reset();
    m_order = IndexKey();
    m_hasIndex = false;
    m_base = nullptr;
    m_lo = m_hi = 0;
    m_own.clear();
    m_useOwn = false;
    m_row = NoRow;
    m_pos = 0;
    m_bof = m_eof = true;
    m_dirty = true;
}

// --- What decides the rows -----------------------------------------------------------------------

void CursorView::setOrder(IndexKey key)
{
    // An empty key means stored order; the flag is read before the move empties key.
    m_hasIndex = !key.columns.empty();
    m_order = std::move(key);
    m_dirty = true;
}

void CursorView::setFilter(std::unique_ptr<TableFilter> filter)
{
    m_filter = std::move(filter);
    m_dirty = true;
}

void CursorView::setDetailColumns(std::vector<int> columns)
{
    m_detailColumns = std::move(columns);
    m_dirty = true;
}

void CursorView::setRange(QVariantList start, QVariantList end)
{
    m_hasRange = true;
    m_rangeStart = std::move(start);
    m_rangeEnd = std::move(end);
    m_dirty = true;
}

void CursorView::clearRange()
{
    m_hasRange = false;
    m_rangeStart.clear();
    m_rangeEnd.clear();
    m_dirty = true;
}

std::vector<Value> CursorView::rangeValues(const QVariantList &bound) const
{
    std::vector<Value> out;
    // Bound values past the index's column count are ignored; a shorter bound yields fewer values
    // and is searched on that many leading fields only.
    for (qsizetype i = 0; i < bound.size() && i < qsizetype(m_order.columns.size()); ++i) {
        const Column &column = m_store->columns()[std::size_t(m_order.columns[std::size_t(i)])];
        bool ok = false;
        Value v = fieldvalues::keyValue(bound.at(i), column.type, ok);
        if (!ok)
            throw TableError(QStringLiteral("Range value '%1' does not fit field %2").arg(bound.at(i).toString(), column.name));
        out.push_back(std::move(v));
    }
    return out;
}

void CursorView::checkRange(const QVariantList &start, const QVariantList &end) const
{
    // The converted values are thrown away: only the throw matters.
    rangeValues(start);
    rangeValues(end);
}

void CursorView::invalidateAround(std::uint32_t row)
{
    m_dirty = true;
    // m_row stays as the anchor: refresh stands on its lower bound in the rebuilt view, so a row
    // that left the view gives way to the next one in order.
    m_row = row;
}

void CursorView::restart()
{
    m_dirty = true;
    // NoRow makes refresh stand on position 0.
    m_row = NoRow;
    m_pos = 0;
}

// --- Rebuilding ----------------------------------------------------------------------------------

bool CursorView::stale(const MasterKey &masterKey) const
{
    // The master key counts only when linked. A change of its validity, or of its values while
    // valid, selects other detail rows.
    if (m_dirty || m_version != m_store->version())
        return true;
    return masterKey.linked
        && (masterKey.valid != m_masterKey.valid || (masterKey.valid && masterKey.values != m_masterKey.values));
}

bool CursorView::refresh(MasterKey &masterKey)
{
    // Without a store the view stays as it is and refresh reports no move.
    if (!m_store || !stale(masterKey))
        return false;
    const std::uint32_t before = m_row;
    rebuild(masterKey);
    const std::size_t count = size();
    if (count == 0) {
        m_row = NoRow;
        m_pos = 0;
        m_bof = m_eof = true;
    } else if (m_row == NoRow) {
        m_pos = 0;
        m_row = at(0);
        m_bof = true;
        m_eof = false;
    } else {
        // The old row's place in the new order, clamped to the last position. Example: stored
        // order 4, 7, 9 with old row 8 gives bound 2, row 9; old row 12 gives bound 3, clamped to
        // 2, row 9.
        m_pos = std::min(lowerBoundOfRow(m_row), count - 1);
        m_row = at(m_pos);
        // An empty view had both edges set; now that it has rows, neither holds. Otherwise the
        // edges are kept.
        if (m_eof && m_bof)
            m_bof = m_eof = false;
    }
    return m_row != before;
}

void CursorView::rebuild(MasterKey &masterKey)
{
    m_base = m_hasIndex ? &m_store->index(m_order) : &m_store->liveRows();
    m_lo = 0;
    // The whole base is the starting slice; narrowing only moves m_lo and m_hi.
    m_hi = m_base->size();
    m_useOwn = false;
    m_own.clear();
    if (!masterKey.linked) {
        narrow(false);
    } else {
        // The swap keeps the new key for stale's next comparison and hands the previous one back
        // to the caller. A master without a row leaves the slice empty.
        std::swap(m_masterKey, masterKey);
        if (m_masterKey.valid)
            narrow(narrowToMaster());
        else
            m_hi = m_lo;
    }
    // Recorded only after a build that did not throw, so a failed narrow leaves the view stale.
    m_dirty = false;
    m_version = m_store->version();
}

// Bounds the base to the master's key where the index leads with the detail columns; true when
// the rows must still be matched one by one.
bool CursorView::narrowToMaster()
{
    // An index not led by exactly the detail columns cannot be searched for the key; narrow then
    // matches every row.
    if (!indexLeadsWith(m_detailColumns))
        return true;
    const std::size_t k = m_detailColumns.size();
    // Lower bound first, then the upper bound searched from it: the slice is the rows whose first
    // k index fields equal the key.
    const std::size_t first = boundInBase(m_lo, m_hi, m_masterKey.values, k, false);
    m_hi = boundInBase(first, m_hi, m_masterKey.values, k, true);
    m_lo = first;
    // A case-insensitive index gives a wider range than exact equality.
    return m_order.caseInsensitive;
}

void CursorView::narrow(bool scanMaster)
{
    // A range applies only with an index, since the bounds are in its order.
    if (m_hasRange && m_hasIndex) {
        const std::vector<Value> start = rangeValues(m_rangeStart);
        const std::vector<Value> end = rangeValues(m_rangeEnd);
        const std::size_t first = boundInBase(m_lo, m_hi, start, start.size(), false);
        // max keeps the slice from turning negative when end sorts before start. Example: lower 5,
        // upper 3 gives lo 5, hi 5, an empty view.
        m_hi = std::max(first, boundInBase(first, m_hi, end, end.size(), true));
        m_lo = first;
    }
    // With neither a master scan nor a filter, the slice itself is the view and nothing is copied.
    if (!scanMaster && !m_filter)
        return;
    m_useOwn = true;
    m_own.reserve(m_hi - m_lo);
    for (std::size_t i = m_lo; i < m_hi; ++i) {
        // Rows are copied in base order, so m_own keeps the cursor's order.
        const std::uint32_t r = (*m_base)[i];
        if (scanMaster && !rowMatchesMaster(r))
            continue;
        if (m_filter && !m_filter->matches(*m_store, r))
            continue;
        m_own.push_back(r);
    }
}

bool CursorView::lessInOrder(std::uint32_t a, std::uint32_t b) const
{
    if (m_hasIndex) {
        const int c = m_store->compareRows(m_order, a, b);
        // Ties are broken by row number, which gives the binary searches over the view a total
        // order.
        return c != 0 ? c < 0 : a < b;
    }
    return a < b;
}

// Whether the active index leads with exactly these columns.
bool CursorView::indexLeadsWith(const std::vector<int> &columns) const
{
    // False for an empty list, so an empty key never takes a search path.
    if (!m_hasIndex || columns.empty() || m_order.columns.size() < columns.size())
        return false;
    return std::equal(columns.begin(), columns.end(), m_order.columns.begin());
}

bool CursorView::rowMatchesMaster(std::uint32_t row) const
{
    // Only columns that have a key value are compared; surplus detail columns match any row.
    for (std::size_t i = 0; i < m_detailColumns.size() && i < m_masterKey.values.size(); ++i) {
        const int column = m_detailColumns[i];
        if (m_store->compareValueToCell(column, m_masterKey.values[i], m_store->cell(row, column), false) != 0)
            return false;
    }
    return true;
}

std::size_t CursorView::lowerBoundOfRow(std::uint32_t row) const
{
    return partitionPoint(0, size(), [&](std::size_t p) { return lessInOrder(at(p), row); });
}

std::size_t CursorView::lowerBoundOfKey(const std::vector<Value> &values, std::size_t count) const
{
    // The first position whose row is not before values on their first count fields; a positive
    // comparison means the row sorts before values.
    return partitionPoint(0, size(),
                          [&](std::size_t p) { return m_store->compareKeyToRow(m_order, values, at(p), count) > 0; });
}

// The first base position in [from, to) whose key prefix is not before values; with upper, the
// first that is after them.
std::size_t CursorView::boundInBase(std::size_t from, std::size_t to, const std::vector<Value> &values,
                                    std::size_t count, bool upper) const
{
    return partitionPoint(from, to, [&](std::size_t p) {
        const int c = m_store->compareKeyToRow(m_order, values, (*m_base)[p], count);
        // With upper, equal rows count as still before, so the search ends past them.
        return upper ? c >= 0 : c > 0;
    });
}

// --- Position ------------------------------------------------------------------------------------

void CursorView::moveTo(std::size_t pos)
{
    m_pos = pos;
    m_row = at(pos);
    m_bof = m_eof = false;
}

void CursorView::setEdges(bool bof, bool eof)
{
    m_bof = bof;
    m_eof = eof;
}

void CursorView::standOnNoRow()
{
    m_row = NoRow;
    m_bof = m_eof = true;
}

// --- Finding -------------------------------------------------------------------------------------

std::optional<std::size_t> CursorView::positionOf(std::uint32_t row) const
{
    const std::size_t p = lowerBoundOfRow(row);
    // The lower bound is where row would sit; it is in view only if it stands there.
    if (p < size() && at(p) == row)
        return p;
    return std::nullopt;
}

bool CursorView::matchesKey(const LocateKey &key, std::uint32_t row) const
{
    for (std::size_t i = 0; i < key.columns.size(); ++i) {
        const int column = key.columns[i];
        const Cell c = m_store->cell(row, column);
        const Value &v = key.values[i];
        // A null matches only a null, and two nulls match whatever the column's type.
        if (v.isNull() || c == NullCell) {
            if (v.isNull() != (c == NullCell))
                return false;
            continue;
        }
        if (isTextType(m_store->columns()[std::size_t(column)].type)) {
            std::string_view t = m_store->text(c);
            // Partial matching cuts the cell text to the value's length, so "Ams" matches
            // "Amsterdam"; a cell text shorter than the value is compared whole.
            if (key.partial && t.size() > v.text.size())
                t = t.substr(0, v.text.size());
            if (compareText(t, v.text, key.caseInsensitive) != 0)
                return false;
        } else if (c != v.number) {
            return false;
        }
    }
    return true;
}

std::optional<std::size_t> CursorView::find(const LocateKey &key) const
{
    // The binary search is used only when the index order agrees with the match: the key is not
    // partial, its columns lead the index, and case-insensitive text is looked for only through a
    // case-insensitive index. Otherwise matching rows need not form one run of the index.
    const std::size_t count = size();
    const auto isText = [this](int column) { return isTextType(m_store->columns()[std::size_t(column)].type); };
    // The active index leads with the key fields: a binary search, then the first exact match.
    if (!key.partial && indexLeadsWith(key.columns)
        && (!key.caseInsensitive || m_order.caseInsensitive || std::none_of(key.columns.begin(), key.columns.end(), isText))) {
        const std::size_t k = key.columns.size();
        for (std::size_t p = lowerBoundOfKey(key.values, k); p < count; ++p) {
            const std::uint32_t r = at(p);
            if (m_store->compareKeyToRow(m_order, key.values, r, k) != 0)
                break;
            // The run of rows equal in index terms is walked, because matchesKey can be stricter,
            // for example a case-sensitive key on a case-insensitive index.
            if (matchesKey(key, r))
                return p;
        }
        return std::nullopt;
    }
    // Scanning in view order still returns the first match in cursor order.
    for (std::size_t p = 0; p < count; ++p) {
        if (matchesKey(key, at(p)))
            return p;
    }
    return std::nullopt;
}

std::optional<std::size_t> CursorView::findKey(const std::vector<Value> &values) const
{
    const std::size_t p = lowerBoundOfKey(values, values.size());
    // The key is present only if the lower bound's row equals it; an empty view gives position 0,
    // which fails the size test.
    if (p >= size() || m_store->compareKeyToRow(m_order, values, at(p), values.size()) != 0)
        return std::nullopt;
    return p;
}

} // namespace dvtable
