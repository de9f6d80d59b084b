#include "platform/TClientDataSet.h"

#include <algorithm>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "platform/DataPacket.h"
#include "platform/Errors.h"
#include "platform/SaveFile.h"
#include "platform/TableFilter.h"
#include "platform/TableStore.h"

using namespace dvtable;

namespace {

constexpr std::uint32_t NoRow = 0xFFFFFFFFu;

// The table's name in front of a message, when it has one.
QString named(const QString &table, const QString &message)
{
    return table.isEmpty() ? message : table + QStringLiteral(": ") + message;
}

QString closedMessage()
{
    return QStringLiteral("Cannot perform this operation on a closed dataset");
}

// Field names separated by ';'. Only ASCII blanks are trimmed: a field name may hold others.
QStringList splitNames(const QString &names)
{
    QStringList out;
    for (const QString &part : names.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        qsizetype from = 0, to = part.size();
        const auto blank = [](QChar c) {
            return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
        };
        while (from < to && blank(part.at(from)))
            ++from;
        while (to > from && blank(part.at(to - 1)))
            --to;
        if (to > from)
            out.append(part.mid(from, to - from));
    }
    return out;
}

// A value as read from a field: a view, no copy.
struct Read
{
    bool null = true;
    bool text = false;
    std::int64_t number = 0;
    std::string_view chars;
};

QString truncated(const QString &text, int width)
{
    if (width <= 0 || text.size() <= width)
        return text;
    qsizetype cut = width;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

std::optional<std::int64_t> parseNumber(const QString &text)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return std::int64_t(v);
}

std::optional<bool> parseBool(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    const QChar c = t.at(0).toUpper();
    if (c == QLatin1Char('T') || c == QLatin1Char('Y') || t == QLatin1String("1"))
        return true;
    if (c == QLatin1Char('F') || c == QLatin1Char('N') || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

QDateTime parseDateTimeText(const QString &text)
{
    const QString t = text.trimmed();
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid())
        dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(t, Qt::ISODate);
        if (d.isValid())
            dt = QDateTime(d, QTime(0, 0));
    }
    if (!dt.isValid()) {
        QTime tm = QTime::fromString(t, Qt::ISODateWithMs);
        if (!tm.isValid())
            tm = QTime::fromString(t, Qt::ISODate);
        if (tm.isValid())
            dt = QDateTime(QDate(1899, 12, 30), tm);
    }
    return dt;
}

// Day zero of stored date-times: a time read as a date-time falls on it.
const QDate &dayZero()
{
    static const QDate d(1899, 12, 30);
    return d;
}

} // namespace

// =============================================================================================
// Private
// =============================================================================================

struct TClientDataSet::Private
{
    explicit Private(TClientDataSet *owner)
        : q(owner)
    {
    }

    TClientDataSet *q;
    QString name;
    std::vector<FieldDef> fieldDefs;
    std::vector<std::unique_ptr<TField>> declared;    // AddField and AddCalcField, in order
    std::vector<std::unique_ptr<TField>> autoFields;  // made at open when no data field is declared
    std::vector<TField *> fields;                     // presented, in order
    mutable QHash<QString, TField *> lookup;
    int calcCount = 0;

    std::vector<IndexDef> indexDefs;
    QString indexName;
    QString indexFieldNames;
    bool hasIndex = false;
    IndexKey activeKey;
    std::vector<IndexKey> uniqueKeys;
    std::vector<QString> uniqueNames;

    QString fileName;
    std::shared_ptr<TableStore> store;
    DataSetState state = DataSetState::Inactive;
    bool editing = false;
    bool inserting = false;
    bool modified = false;
    bool inCalc = false;
    std::vector<Value> buffer;
    std::vector<Value> calcValues;

    QString filterText;
    bool filtered = false;
    FilterOptions filterOptions = FilterOption::CaseInsensitive;
    std::unique_ptr<TableFilter> filter;

    TClientDataSet *master = nullptr;
    QStringList masterFields;
    QStringList detailFields;
    std::vector<int> detailColumns;
    std::vector<TClientDataSet *> details;
    std::vector<Value> masterKey;
    bool masterKeyValid = false;  // false: no current master row, the view is empty

    bool hasRange = false;
    QVariantList rangeStart;
    QVariantList rangeEnd;

    // The view: rows in cursor order.
    bool viewDirty = true;
    std::uint64_t viewVersion = 0;
    const std::vector<std::uint32_t> *base = nullptr;
    std::size_t lo = 0;
    std::size_t hi = 0;
    bool useOwn = false;
    std::vector<std::uint32_t> own;

    std::size_t pos = 0;
    std::uint32_t row = NoRow;

    // Bumped at every attach, so that cached column numbers are known to be stale.
    std::uint64_t binding = 0;
    QString locateNames;
    std::uint64_t locateBinding = ~0ull;
    std::vector<Value> findKeyValues;
    bool bof = true;
    bool eof = true;

    // --- helpers ------------------------------------------------------------------------------

    void checkActive() const
    {
        if (!store)
            throw TableError(closedMessage());
    }

    std::size_t viewSize() const { return useOwn ? own.size() : hi - lo; }
    std::uint32_t viewAt(std::size_t i) const { return useOwn ? own[i] : (*base)[lo + i]; }

    bool lessInOrder(std::uint32_t a, std::uint32_t b) const
    {
        if (hasIndex) {
            const int c = store->compareRows(activeKey, a, b);
            return c != 0 ? c < 0 : a < b;
        }
        return a < b;
    }

    // First view position whose row is not before row in cursor order.
    std::size_t lowerBoundOfRow(std::uint32_t r) const
    {
        std::size_t first = 0, count = viewSize();
        while (count > 0) {
            const std::size_t step = count / 2;
            const std::size_t mid = first + step;
            if (lessInOrder(viewAt(mid), r)) {
                first = mid + 1;
                count -= step + 1;
            } else {
                count = step;
            }
        }
        return first;
    }

    IndexKey keyFor(const QString &fields, IndexOptions options) const
    {
        IndexKey key;
        for (const QString &f : splitNames(fields)) {
            const int column = store->findColumn(f);
            if (column < 0)
                throw TableError(QStringLiteral("Field '%1' not found").arg(f));
            key.columns.push_back(column);
        }
        key.descending = options.testFlag(IndexOption::Descending);
        key.caseInsensitive = options.testFlag(IndexOption::CaseInsensitive);
        return key;
    }

    const IndexDef *findIndexDef(const QString &n) const
    {
        for (const IndexDef &def : indexDefs) {
            if (def.name.compare(n, Qt::CaseInsensitive) == 0)
                return &def;
        }
        return nullptr;
    }

    // Switches to a named index or an ad-hoc one; on an open cursor a failure restores the old one.
    void changeIndex(const QString &name, const QString &fields)
    {
        const QString oldName = indexName, oldFields = indexFieldNames;
        indexName = name;
        indexFieldNames = fields;
        if (!store)
            return;
        checkBrowseMode();
        try {
            resolveIndex();
        } catch (...) {
            indexName = oldName;
            indexFieldNames = oldFields;
            resolveIndex();
            throw;
        }
        viewDirty = true;
        refresh();
        fetch();
    }

    void resolveIndex()
    {
        hasIndex = false;
        activeKey = IndexKey();
        if (!indexName.isEmpty()) {
            const IndexDef *def = findIndexDef(indexName);
            if (!def)
                throw TableError(QStringLiteral("Index '%1' not found").arg(indexName));
            activeKey = keyFor(def->fields, def->options);
            hasIndex = !activeKey.columns.empty();
        } else if (!indexFieldNames.isEmpty()) {
            activeKey = keyFor(indexFieldNames, {});
            hasIndex = !activeKey.columns.empty();
        }
        uniqueKeys.clear();
        uniqueNames.clear();
        for (const IndexDef &def : indexDefs) {
            if (def.options & (IndexOption::Unique | IndexOption::Primary)) {
                uniqueKeys.push_back(keyFor(def.fields, def.options));
                uniqueNames.push_back(def.name);
            }
        }
    }

    void compileFilter()
    {
        filter.reset();
        if (!filtered || filterText.trimmed().isEmpty() || !store)
            return;
        auto f = std::make_unique<TableFilter>(filterText);
        f->bind(*store, filterOptions.testFlag(FilterOption::CaseInsensitive),
                !filterOptions.testFlag(FilterOption::NoPartialCompare));
        filter = std::move(f);
    }

    void resolveDetailColumns()
    {
        detailColumns.clear();
        if (!master)
            return;
        for (const QString &f : detailFields) {
            const int column = store->findColumn(f);
            if (column < 0)
                throw TableError(QStringLiteral("Field '%1' not found").arg(f));
            detailColumns.push_back(column);
        }
    }

    // Converts v to the kind of the given column; false when it cannot be.
    static bool coerce(Value &v, FieldType type)
    {
        if (v.isNull())
            return true;
        if (isTextType(type)) {
            if (v.kind == Value::Number)
                v = Value::ofText(std::to_string(v.number));
            return true;
        }
        if (v.kind == Value::Text) {
            const auto n = parseNumber(QString::fromStdString(v.text));
            if (!n)
                return false;
            v = Value::ofNumber(*n);
        }
        return true;
    }

    // As fromVariant, into a value whose text buffer is reused; false when v does not fit.
    static bool assignVariant(Value &out, const QVariant &v, FieldType type)
    {
        if (isTextType(type) && v.typeId() == QMetaType::QString) {
            const QString text = v.toString();
            const qsizetype n = text.size();
            const char16_t *u = reinterpret_cast<const char16_t *>(text.utf16());
            out.text.resize(std::size_t(n));
            for (qsizetype i = 0; i < n; ++i) {
                if (u[i] >= 0x80) {
                    out.text = text.toStdString();
                    break;
                }
                out.text[std::size_t(i)] = char(u[i]);
            }
            out.kind = out.text.empty() ? Value::Null : Value::Text;
            out.number = 0;
            return true;
        }
        if (isIntegerType(type) && (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)) {
            out.kind = Value::Number;
            out.number = v.toLongLong();
            out.text.clear();
            return true;
        }
        bool ok = false;
        out = fromVariant(v, type, ok);
        return ok;
    }

    static Value fromVariant(const QVariant &v, FieldType type, bool &ok)
    {
        ok = true;
        if (!v.isValid() || v.isNull())
            return Value::null();
        switch (type) {
        case FieldType::String:
        case FieldType::Memo:
            if (v.typeId() == QMetaType::Bool)
                return Value::ofText(v.toBool() ? "True" : "False");
            return Value::ofText(v.toString().toStdString());
        case FieldType::Integer:
        case FieldType::SmallInt:
        case FieldType::AutoInc: {
            const qlonglong n = v.typeId() == QMetaType::QString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
            return Value::ofNumber(n);
        }
        case FieldType::Boolean: {
            if (v.typeId() == QMetaType::QString) {
                const auto b = parseBool(v.toString());
                ok = b.has_value();
                return Value::ofNumber(b.value_or(false) ? 1 : 0);
            }
            return Value::ofNumber(v.toBool() ? 1 : 0);
        }
        case FieldType::Date: {
            const QDate d = v.typeId() == QMetaType::QString ? parseDateTimeText(v.toString()).date() : v.toDate();
            ok = d.isValid();
            return Value::ofNumber(conv::dateToCell(d));
        }
        case FieldType::Time: {
            QTime t = v.toTime();
            if (v.typeId() == QMetaType::QString)
                t = parseDateTimeText(v.toString()).time();
            ok = t.isValid();
            return Value::ofNumber(conv::timeToCell(t));
        }
        case FieldType::DateTime: {
            const QDateTime dt = v.typeId() == QMetaType::QString ? parseDateTimeText(v.toString()) : v.toDateTime();
            ok = dt.isValid();
            return Value::ofNumber(conv::dateTimeToCell(dt));
        }
        }
        ok = false;
        return Value::null();
    }

    // The master's current value of one of its fields, by name.
    static bool masterValue(TClientDataSet *m, const QString &field, Value &out)
    {
        Private *md = m->d.get();
        if (TField *f = m->FindField(field)) {
            const Read r = md->read(*f);
            out = r.null ? Value::null() : r.text ? Value::ofText(std::string(r.chars)) : Value::ofNumber(r.number);
            return true;
        }
        const int column = md->store->findColumn(field);
        if (column < 0)
            throw TableError(QStringLiteral("Field '%1' not found").arg(field));
        out = md->row == NoRow ? Value::null() : md->store->value(md->row, column);
        return true;
    }

    // Reads master's current key; false when master shows no row.
    bool currentMasterKey(std::vector<Value> &key) const
    {
        key.clear();
        Private *md = master->d.get();
        // A master that is inserting has no current row yet.
        if (!md->store || md->row == NoRow || md->inserting)
            return false;
        for (qsizetype i = 0; i < masterFields.size() && i < qsizetype(detailColumns.size()); ++i) {
            Value v;
            masterValue(master, masterFields.at(i), v);
            if (!coerce(v, store->columns()[detailColumns[i]].type))
                return false;
            key.push_back(std::move(v));
        }
        return true;
    }

    bool rowMatchesMaster(std::uint32_t r) const
    {
        for (std::size_t i = 0; i < detailColumns.size() && i < masterKey.size(); ++i) {
            if (store->compareValueToCell(detailColumns[i], masterKey[i], store->cell(r, detailColumns[i]), false) != 0)
                return false;
        }
        return true;
    }

    // Whether the active index leads with exactly these columns.
    bool indexLeadsWith(const std::vector<int> &columns) const
    {
        if (!hasIndex || columns.empty() || activeKey.columns.size() < columns.size())
            return false;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (activeKey.columns[i] != columns[i])
                return false;
        }
        return true;
    }

    // [first, last) of base positions in [lo, hi) whose key prefix compares cmp-equal to values.
    std::size_t boundInBase(std::size_t from, std::size_t to, const std::vector<Value> &values, std::size_t count,
                            bool upper) const
    {
        std::size_t first = from, n = to - from;
        while (n > 0) {
            const std::size_t step = n / 2;
            const std::size_t mid = first + step;
            const int c = store->compareKeyToRow(activeKey, values, (*base)[mid], count);
            // lower: advance while row < values (c > 0); upper: while row <= values (c >= 0)
            if (upper ? c >= 0 : c > 0) {
                first = mid + 1;
                n -= step + 1;
            } else {
                n = step;
            }
        }
        return first;
    }

    std::vector<Value> rangeValues(const QVariantList &list) const
    {
        std::vector<Value> out;
        for (qsizetype i = 0; i < list.size() && i < qsizetype(activeKey.columns.size()); ++i) {
            bool ok = false;
            Value v = fromVariant(list.at(i), store->columns()[activeKey.columns[i]].type, ok);
            if (!ok)
                throw TableError(QStringLiteral("Range value '%1' does not fit field %2")
                                     .arg(list.at(i).toString(), store->columns()[activeKey.columns[i]].name));
            out.push_back(std::move(v));
        }
        return out;
    }

    void rebuildView()
    {
        viewDirty = false;
        viewVersion = store->version();
        base = hasIndex ? &store->index(activeKey) : &store->liveRows();
        lo = 0;
        hi = base->size();
        useOwn = false;
        own.clear();
        bool scanMaster = false;
        if (master) {
            masterKeyValid = currentMasterKey(masterKey);
            if (!masterKeyValid) {
                hi = lo;
                return;
            }
            if (indexLeadsWith(detailColumns)) {
                const std::size_t k = detailColumns.size();
                const std::size_t first = boundInBase(lo, hi, masterKey, k, false);
                const std::size_t last = boundInBase(first, hi, masterKey, k, true);
                lo = first;
                hi = last;
                // A case-insensitive index gives a wider range than exact equality.
                scanMaster = activeKey.caseInsensitive;
            } else {
                scanMaster = true;
            }
        }
        if (hasRange && hasIndex) {
            const std::vector<Value> start = rangeValues(rangeStart);
            const std::vector<Value> end = rangeValues(rangeEnd);
            const std::size_t first = boundInBase(lo, hi, start, start.size(), false);
            const std::size_t last = std::max(first, boundInBase(first, hi, end, end.size(), true));
            lo = first;
            hi = last;
        }
        if (scanMaster || filter) {
            useOwn = true;
            own.reserve(hi - lo);
            for (std::size_t i = lo; i < hi; ++i) {
                const std::uint32_t r = (*base)[i];
                if (scanMaster && !rowMatchesMaster(r))
                    continue;
                if (filter && !filter->matches(*store, r))
                    continue;
                own.push_back(r);
            }
        }
    }

    bool masterKeyChanged() const
    {
        if (!master)
            return false;
        std::vector<Value> key;
        const bool valid = currentMasterKey(key);
        return valid != masterKeyValid || (valid && key != masterKey);
    }

    // Brings the view up to date; true when the current row changed.
    bool refresh()
    {
        if (!store)
            return false;
        if (!viewDirty && viewVersion == store->version() && !masterKeyChanged())
            return false;
        const std::uint32_t before = row;
        rebuildView();
        const std::size_t size = viewSize();
        if (size == 0) {
            row = NoRow;
            pos = 0;
            bof = eof = true;
        } else if (row == NoRow) {
            pos = 0;
            row = viewAt(0);
            bof = true;
            eof = false;
        } else {
            pos = std::min(lowerBoundOfRow(row), size - 1);
            row = viewAt(pos);
            if (eof && bof)
                bof = eof = false;
        }
        return row != before;
    }

    void runCalc()
    {
        if (calcCount == 0 || inCalc)
            return;
        for (Value &v : calcValues)
            v = Value::null();
        if (!q->OnCalcFields || (!editing && row == NoRow))
            return;
        const DataSetState saved = state;
        inCalc = true;
        state = DataSetState::CalcFields;
        struct Restore
        {
            Private *d;
            DataSetState s;
            ~Restore()
            {
                d->inCalc = false;
                d->state = s;
            }
        } restore{this, saved};
        q->OnCalcFields(*q);
    }

    void notifyDetails()
    {
        // A detail may unlink itself while it follows: walk a copy.
        const std::vector<TClientDataSet *> list = details;
        for (TClientDataSet *detail : list) {
            if (std::find(details.begin(), details.end(), detail) != details.end())
                detail->d->followMaster();
        }
    }

    // A row was fetched: calculated fields, then the details follow.
    void fetch()
    {
        runCalc();
        notifyDetails();
    }

    void followMaster()
    {
        if (!store)
            return;
        if (editing)
            checkBrowseMode();
        viewDirty = true;
        row = NoRow;
        refresh();
        fetch();
    }

    void checkBrowseMode()
    {
        if (!editing)
            return;
        if (modified)
            q->Post();
        else
            q->Cancel();
    }

    void moveTo(std::size_t p)
    {
        pos = p;
        row = viewAt(p);
        bof = eof = false;
        fetch();
    }

    // --- fields -------------------------------------------------------------------------------

    Read read(const TField &f) const
    {
        Read r;
        if (f.m_calculated) {
            if (f.m_slot < 0 || std::size_t(f.m_slot) >= calcValues.size())
                return r;
            const Value &v = calcValues[f.m_slot];
            r.null = v.isNull();
            r.text = v.kind == Value::Text;
            r.number = v.number;
            r.chars = v.text;
            return r;
        }
        if (!store || f.m_column < 0)
            return r;
        if (editing) {
            const Value &v = buffer[f.m_column];
            r.null = v.isNull();
            r.text = isTextType(store->columns()[f.m_column].type);
            r.number = v.number;
            r.chars = v.text;
            return r;
        }
        if (row == NoRow || row >= store->rowSlots())
            return r;
        const Cell c = store->cell(row, f.m_column);
        r.null = c == NullCell;
        r.text = isTextType(store->columns()[f.m_column].type);
        if (r.text)
            r.chars = store->text(c);
        else
            r.number = c;
        return r;
    }

    FieldType storageType(const TField &f) const
    {
        if (f.m_calculated || !store || f.m_column < 0)
            return f.m_type;
        return store->columns()[f.m_column].type;
    }

    int textWidth(const TField &f) const
    {
        int width = f.m_type == FieldType::String ? f.m_size : 0;
        if (!f.m_calculated && store && f.m_column >= 0) {
            const Column &c = store->columns()[f.m_column];
            if (c.type == FieldType::String && c.size > 0 && (width <= 0 || c.size < width))
                width = c.size;
        }
        return width;
    }

    void assign(TField &f, Value v)
    {
        if (f.m_calculated) {
            if (f.m_slot >= 0 && std::size_t(f.m_slot) < calcValues.size())
                calcValues[f.m_slot] = std::move(v);
            return;
        }
        if (!store)
            throw TableError(closedMessage());
        if (f.m_column < 0)
            throw TableError(QStringLiteral("Field '%1' is not bound").arg(f.m_name));
        if (inCalc)
            throw TableError(QStringLiteral("Field '%1' cannot be modified while calculating").arg(f.m_name));
        if (!editing)
            throw TableError(QStringLiteral("Dataset not in edit or insert mode"));
        buffer[f.m_column] = std::move(v);
        modified = true;
        runCalc();
    }

    void rebuildFieldList()
    {
        fields.clear();
        lookup.clear();
        calcCount = 0;
        bool anyData = false;
        for (const auto &f : declared)
            anyData = anyData || !f->m_calculated;
        if (anyData) {
            for (const auto &f : declared)
                fields.push_back(f.get());
        } else {
            for (const auto &f : autoFields)
                fields.push_back(f.get());
            for (const auto &f : declared)
                fields.push_back(f.get());
        }
        for (TField *f : fields) {
            if (f->m_calculated)
                f->m_slot = calcCount++;
        }
        calcValues.assign(std::size_t(calcCount), Value::null());
    }

    // Binds this cursor to a store; on failure the cursor is left closed.
    void attach(std::shared_ptr<TableStore> newStore)
    {
        store = std::move(newStore);
        ++binding;
        try {
            bool anyData = false;
            for (const auto &f : declared)
                anyData = anyData || !f->m_calculated;
            if (!anyData) {
                autoFields.clear();
                for (const Column &c : store->columns()) {
                    bool shadowed = false;
                    for (const auto &f : declared)
                        shadowed = shadowed || f->m_name.compare(c.name, Qt::CaseInsensitive) == 0;
                    if (shadowed)
                        continue;
                    autoFields.emplace_back(new TField(q, c.name, c.type, c.type == FieldType::String ? c.size : 0, false));
                }
            }
            rebuildFieldList();
            for (TField *f : fields) {
                if (f->m_calculated)
                    continue;
                const int column = store->findColumn(f->m_name);
                if (column < 0)
                    throw TableError(QStringLiteral("Field '%1' not found").arg(f->m_name));
                const FieldType stored = store->columns()[column].type;
                if (!typesMatch(f->m_type, stored)) {
                    throw TableError(QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                                         .arg(f->m_name, typeName(f->m_type), typeName(stored)));
                }
                f->m_column = column;
            }
            resolveIndex();
            resolveDetailColumns();
            if (master && master->d->store) {
                for (const QString &mf : masterFields) {
                    if (!master->FindField(mf) && master->d->store->findColumn(mf) < 0)
                        throw TableError(QStringLiteral("Field '%1' not found").arg(mf));
                }
            }
            compileFilter();
        } catch (...) {
            detach();
            throw;
        }
        state = DataSetState::Browse;
        editing = false;
        inserting = false;
        modified = false;
        viewDirty = true;
        row = NoRow;
        pos = 0;
        refresh();
        fetch();
    }

    void detach()
    {
        store.reset();
        filter.reset();
        state = DataSetState::Inactive;
        editing = false;
        inserting = false;
        modified = false;
        buffer.clear();
        for (Value &v : calcValues)
            v = Value::null();
        for (TField *f : fields) {
            if (!f->m_calculated)
                f->m_column = -1;
        }
        base = nullptr;
        lo = hi = 0;
        own.clear();
        useOwn = false;
        row = NoRow;
        pos = 0;
        bof = eof = true;
        viewDirty = true;
        hasIndex = false;
    }

    bool isAncestor(TClientDataSet *candidate) const
    {
        for (TClientDataSet *m = master; m; m = m->d->master) {
            if (m == candidate)
                return true;
        }
        return false;
    }

    void unlinkMaster()
    {
        if (!master)
            return;
        auto &list = master->d->details;
        list.erase(std::remove(list.begin(), list.end(), q), list.end());
        master = nullptr;
    }

    void writeFile(const QString &target) const
    {
        const std::string packet = writePacket(*store);
        SaveFile::write(target, packet.data(), qint64(packet.size()));
    }

    // Looks a key up on the view: the first row in cursor order whose fields match.
    struct LocateKey
    {
        std::vector<int> columns;
        std::vector<Value> values;
        bool caseInsensitive = false;
        bool partial = false;
    };

    LocateKey locateKey;

    bool matchesKey(const LocateKey &key, std::uint32_t r) const
    {
        for (std::size_t i = 0; i < key.columns.size(); ++i) {
            const int column = key.columns[i];
            const Cell c = store->cell(r, column);
            const Value &v = key.values[i];
            if (v.isNull() || c == NullCell) {
                if (v.isNull() != (c == NullCell))
                    return false;
                continue;
            }
            if (isTextType(store->columns()[column].type)) {
                std::string_view t = store->text(c);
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

    std::optional<std::size_t> findInView(const LocateKey &key) const
    {
        const std::size_t size = viewSize();
        // The active index leads with the key fields: binary search, then the first exact match.
        if (!key.partial && indexLeadsWith(key.columns)
            && (!key.caseInsensitive || activeKey.caseInsensitive || !std::any_of(key.columns.begin(), key.columns.end(), [this](int c) {
                    return isTextType(store->columns()[c].type);
                }))) {
            std::size_t first = 0, n = size;
            const std::size_t k = key.columns.size();
            while (n > 0) {
                const std::size_t step = n / 2;
                const std::size_t mid = first + step;
                if (store->compareKeyToRow(activeKey, key.values, viewAt(mid), k) > 0) {
                    first = mid + 1;
                    n -= step + 1;
                } else {
                    n = step;
                }
            }
            for (std::size_t i = first; i < size; ++i) {
                const std::uint32_t r = viewAt(i);
                if (store->compareKeyToRow(activeKey, key.values, r, k) != 0)
                    break;
                if (matchesKey(key, r))
                    return i;
            }
            return std::nullopt;
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (matchesKey(key, viewAt(i)))
                return i;
        }
        return std::nullopt;
    }
};

// =============================================================================================
// TField
// =============================================================================================

TField::TField(TClientDataSet *dataSet, const QString &name, FieldType type, int size, bool calculated)
    : m_dataSet(dataSet)
    , m_name(name)
    , m_type(type)
    , m_size(size)
    , m_calculated(calculated)
{
}

bool TField::IsNull() const
{
    return m_dataSet->d->read(*this).null;
}

QString TField::AsString() const
{
    const auto *d = m_dataSet->d.get();
    const Read r = d->read(*this);
    if (r.null)
        return QString();
    if (r.text)
        return QString::fromUtf8(r.chars.data(), qsizetype(r.chars.size()));
    switch (d->storageType(*this)) {
    case FieldType::Boolean:
        return r.number ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Date:
        return conv::cellToDate(r.number).toString(Qt::ISODate);
    case FieldType::Time: {
        const QTime t = conv::cellToTime(r.number);
        return t.toString(t.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
    }
    case FieldType::DateTime: {
        const QDateTime dt = conv::cellToDateTime(r.number);
        return dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    default:
        return QString::number(r.number);
    }
}

int TField::AsInteger() const
{
    const Read r = m_dataSet->d->read(*this);
    if (r.null)
        return 0;
    if (r.text) {
        const QString t = QString::fromUtf8(r.chars.data(), qsizetype(r.chars.size()));
        bool ok = false;
        const int v = t.trimmed().toInt(&ok);
        if (!ok)
            throw TableError(QStringLiteral("'%1' is not a valid integer value for field '%2'").arg(t, m_name));
        return v;
    }
    return int(r.number);
}

bool TField::AsBoolean() const
{
    const Read r = m_dataSet->d->read(*this);
    if (r.null)
        return false;
    if (r.text) {
        const QString t = QString::fromUtf8(r.chars.data(), qsizetype(r.chars.size()));
        const auto b = parseBool(t);
        if (!b)
            throw TableError(QStringLiteral("'%1' is not a valid boolean value for field '%2'").arg(t, m_name));
        return *b;
    }
    return r.number != 0;
}

QDateTime TField::AsDateTime() const
{
    const auto *d = m_dataSet->d.get();
    const Read r = d->read(*this);
    if (r.null)
        return QDateTime();
    if (r.text) {
        const QString t = QString::fromUtf8(r.chars.data(), qsizetype(r.chars.size()));
        const QDateTime dt = parseDateTimeText(t);
        if (!dt.isValid())
            throw TableError(QStringLiteral("'%1' is not a valid date and time for field '%2'").arg(t, m_name));
        return dt;
    }
    switch (d->storageType(*this)) {
    case FieldType::Date: return QDateTime(conv::cellToDate(r.number), QTime(0, 0));
    case FieldType::Time: return QDateTime(dayZero(), conv::cellToTime(r.number));
    case FieldType::DateTime: return conv::cellToDateTime(r.number);
    default:
        throw TableError(QStringLiteral("Field '%1' holds no date or time").arg(m_name));
    }
}

QVariant TField::Value() const
{
    const auto *d = m_dataSet->d.get();
    const Read r = d->read(*this);
    if (r.null)
        return QVariant();
    if (r.text)
        return QString::fromUtf8(r.chars.data(), qsizetype(r.chars.size()));
    switch (d->storageType(*this)) {
    case FieldType::Boolean: return QVariant(r.number != 0);
    case FieldType::Date: return QVariant(conv::cellToDate(r.number));
    case FieldType::Time: return QVariant(conv::cellToTime(r.number));
    case FieldType::DateTime: return QVariant(conv::cellToDateTime(r.number));
    default: return QVariant(int(r.number));
    }
}

void TField::SetAsString(const QString &value)
{
    auto *d = m_dataSet->d.get();
    const FieldType type = d->storageType(*this);
    if (isTextType(type)) {
        d->assign(*this, dvtable::Value::ofText(truncated(value, d->textWidth(*this)).toStdString()));
        return;
    }
    if (value.trimmed().isEmpty()) {
        d->assign(*this, dvtable::Value::null());
        return;
    }
    bool ok = false;
    const dvtable::Value v = TClientDataSet::Private::fromVariant(QVariant(value), type, ok);
    if (!ok)
        throw TableError(QStringLiteral("'%1' is not a valid %2 value for field '%3'").arg(value, typeName(type), m_name));
    d->assign(*this, v);
}

void TField::SetAsInteger(int value)
{
    auto *d = m_dataSet->d.get();
    const FieldType type = d->storageType(*this);
    if (isTextType(type)) {
        SetAsString(QString::number(value));
        return;
    }
    if (type == FieldType::Boolean) {
        d->assign(*this, dvtable::Value::ofNumber(value != 0));
        return;
    }
    if (!isIntegerType(type))
        throw TableError(QStringLiteral("Field '%1' of type %2 takes no integer").arg(m_name, typeName(type)));
    d->assign(*this, dvtable::Value::ofNumber(value));
}

void TField::SetAsBoolean(bool value)
{
    auto *d = m_dataSet->d.get();
    const FieldType type = d->storageType(*this);
    if (isTextType(type)) {
        SetAsString(value ? QStringLiteral("True") : QStringLiteral("False"));
        return;
    }
    if (type != FieldType::Boolean && !isIntegerType(type))
        throw TableError(QStringLiteral("Field '%1' of type %2 takes no Boolean").arg(m_name, typeName(type)));
    d->assign(*this, dvtable::Value::ofNumber(value ? 1 : 0));
}

void TField::SetAsDateTime(const QDateTime &value)
{
    auto *d = m_dataSet->d.get();
    const FieldType type = d->storageType(*this);
    if (!value.isValid()) {
        Clear();
        return;
    }
    switch (type) {
    case FieldType::Date: d->assign(*this, dvtable::Value::ofNumber(conv::dateToCell(value.date()))); return;
    case FieldType::Time: d->assign(*this, dvtable::Value::ofNumber(conv::timeToCell(value.time()))); return;
    case FieldType::DateTime: d->assign(*this, dvtable::Value::ofNumber(conv::dateTimeToCell(value))); return;
    case FieldType::String:
    case FieldType::Memo: SetAsString(value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))); return;
    default:
        throw TableError(QStringLiteral("Field '%1' of type %2 takes no date or time").arg(m_name, typeName(type)));
    }
}

void TField::SetValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        Clear();
        return;
    }
    switch (value.typeId()) {
    case QMetaType::QString: SetAsString(value.toString()); return;
    case QMetaType::Bool: SetAsBoolean(value.toBool()); return;
    case QMetaType::QDate: SetAsDateTime(QDateTime(value.toDate(), QTime(0, 0))); return;
    case QMetaType::QTime: SetAsDateTime(QDateTime(dayZero(), value.toTime())); return;
    case QMetaType::QDateTime: SetAsDateTime(value.toDateTime()); return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        auto *d = m_dataSet->d.get();
        const FieldType type = d->storageType(*this);
        if (isIntegerType(type)) {
            d->assign(*this, dvtable::Value::ofNumber(value.toLongLong()));
            return;
        }
        SetAsInteger(value.toInt());
        return;
    }
    default: SetAsString(value.toString()); return;
    }
}

void TField::Clear()
{
    m_dataSet->d->assign(*this, dvtable::Value::null());
}

// =============================================================================================
// TClientDataSet
// =============================================================================================

TClientDataSet::TClientDataSet(const QString &name)
    : d(std::make_unique<Private>(this))
{
    d->name = name;
}

TClientDataSet::~TClientDataSet()
{
    d->unlinkMaster();
    for (TClientDataSet *detail : d->details) {
        detail->d->master = nullptr;
        detail->d->viewDirty = true;  // it shows every row from now on
    }
    d->details.clear();
}

QString TClientDataSet::Name() const
{
    return d->name;
}

void TClientDataSet::SetName(const QString &name)
{
    d->name = name;
}

// --- Declarations ------------------------------------------------------------------------------

void TClientDataSet::AddFieldDef(const QString &name, FieldType type, int size)
{
    d->fieldDefs.push_back(FieldDef{name, type, type == FieldType::String ? size : 0});
}

void TClientDataSet::SetFieldDefs(const std::vector<FieldDef> &defs)
{
    d->fieldDefs = defs;
}

const std::vector<FieldDef> &TClientDataSet::FieldDefs() const
{
    return d->fieldDefs;
}

TField &TClientDataSet::AddField(const QString &name, FieldType type, int size)
{
    if (d->store)
        throw TableError(QStringLiteral("Cannot add field '%1' to an open dataset").arg(name));
    d->declared.emplace_back(new TField(this, name, type, size, false));
    d->autoFields.clear();
    d->rebuildFieldList();
    return *d->declared.back();
}

TField &TClientDataSet::AddCalcField(const QString &name, FieldType type, int size)
{
    if (d->store)
        throw TableError(QStringLiteral("Cannot add field '%1' to an open dataset").arg(name));
    d->declared.emplace_back(new TField(this, name, type, size, true));
    d->rebuildFieldList();
    return *d->declared.back();
}

void TClientDataSet::AddIndexDef(const QString &name, const QString &fields, IndexOptions options)
{
    d->indexDefs.push_back(IndexDef{name, fields, options});
    if (d->store && (options & (IndexOption::Unique | IndexOption::Primary)))
        d->resolveIndex();
}

const std::vector<IndexDef> &TClientDataSet::IndexDefs() const
{
    return d->indexDefs;
}

QString TClientDataSet::IndexName() const
{
    return d->indexName;
}

void TClientDataSet::SetIndexName(const QString &name)
{
    if (!name.isEmpty() && !d->findIndexDef(name))
        throw TableError(QStringLiteral("Index '%1' not found").arg(name));
    d->changeIndex(name, QString());
}

QString TClientDataSet::IndexFieldNames() const
{
    return d->indexFieldNames;
}

void TClientDataSet::SetIndexFieldNames(const QString &fields)
{
    d->changeIndex(QString(), fields);
}

// --- File binding and life ---------------------------------------------------------------------

QString TClientDataSet::FileName() const
{
    return d->fileName;
}

void TClientDataSet::SetFileName(const QString &fileName)
{
    d->fileName = fileName;
}

bool TClientDataSet::Active() const
{
    return bool(d->store);
}

DataSetState TClientDataSet::State() const
{
    return d->state;
}

void TClientDataSet::Open()
{
    if (d->store)
        return;
    if (d->fileName.isEmpty())
        throw TableError(named(d->name, QStringLiteral("Missing data provider or data packet")));
    QFile file(d->fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot open file \"%1\": %2")
                                  .arg(QDir::toNativeSeparators(d->fileName), file.errorString()));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("Cannot read file \"%1\": %2")
                                  .arg(QDir::toNativeSeparators(d->fileName), file.errorString()));
    }
    file.close();
    d->attach(readPacket(std::move(bytes)));
}

void TClientDataSet::Close()
{
    if (!d->store)
        return;
    if (d->editing) {
        d->editing = false;
        d->inserting = false;
        d->modified = false;
        d->buffer.clear();
        d->state = DataSetState::Browse;
    }
    if (!d->fileName.isEmpty() && (d->store->changedSinceLoad() || !QFileInfo::exists(d->fileName))) {
        d->writeFile(d->fileName);
        d->store->setChangedSinceLoad(false);
    }
    d->detach();
    d->notifyDetails();
}

void TClientDataSet::CreateDataSet()
{
    if (d->store)
        Close();
    std::vector<FieldDef> defs = d->fieldDefs;
    if (defs.empty()) {
        for (const auto &f : d->declared) {
            if (!f->m_calculated)
                defs.push_back(FieldDef{f->m_name, f->m_type, f->m_type == FieldType::String ? f->m_size : 0});
        }
    }
    if (defs.empty())
        throw TableError(named(d->name, QStringLiteral("Cannot create a dataset without field definitions")));
    auto store = std::make_shared<TableStore>();
    for (const FieldDef &def : defs) {
        if (!isValidColumnName(def.name.toStdString()) || store->findColumn(def.name) >= 0)
            throw TableError(named(d->name, QStringLiteral("Invalid or duplicate field definition '%1'").arg(def.name)));
        Column column;
        column.name = def.name;
        column.nameUtf8 = def.name.toStdString();
        column.type = def.type;
        column.size = def.type == FieldType::String ? def.size : 0;
        store->addColumn(std::move(column));
    }
    store->finishLoading();
    d->attach(std::move(store));
}

void TClientDataSet::SaveToFile(const QString &fileName)
{
    d->checkActive();
    const QString target = fileName.isEmpty() ? d->fileName : fileName;
    if (target.isEmpty())
        throw TableError(named(d->name, QStringLiteral("No file name to save to")));
    d->writeFile(target);
    if (!d->fileName.isEmpty() && QFileInfo(target).absoluteFilePath() == QFileInfo(d->fileName).absoluteFilePath())
        d->store->setChangedSinceLoad(false);
}

void TClientDataSet::LoadFromFile(const QString &fileName)
{
    Close();
    SetFileName(fileName);
    Open();
}

QByteArray TClientDataSet::XMLData() const
{
    d->checkActive();
    const std::string packet = writePacket(*d->store);
    return QByteArray(packet.data(), qsizetype(packet.size()));
}

void TClientDataSet::SetXMLData(const QByteArray &packet)
{
    std::shared_ptr<TableStore> store = readPacket(packet);
    Close();
    d->attach(std::move(store));
}

void TClientDataSet::CloneCursor(TClientDataSet &source, bool reset, bool keepSettings)
{
    if (!source.d->store)
        throw TableError(named(source.d->name, QStringLiteral("Cannot clone a closed dataset")));
    std::shared_ptr<TableStore> store = source.d->store;
    const std::uint32_t sourceRow = source.d->row;
    if (d->store) {
        const QString keep = d->fileName;
        d->fileName.clear();  // a clone replaces its rows; it does not save them
        Close();
        d->fileName = keep;
    }
    if (reset) {
        d->filterText.clear();
        d->filtered = false;
        d->indexName.clear();
        d->indexFieldNames.clear();
        d->unlinkMaster();
        d->masterFields.clear();
        d->detailFields.clear();
        d->hasRange = false;
    } else if (!keepSettings && &source != this) {
        const Private &s = *source.d;
        for (const IndexDef &def : s.indexDefs) {
            if (!d->findIndexDef(def.name))
                d->indexDefs.push_back(def);
        }
        d->indexName = s.indexName;
        d->indexFieldNames = s.indexFieldNames;
        d->filterText = s.filterText;
        d->filtered = s.filtered;
        d->filterOptions = s.filterOptions;
        d->hasRange = s.hasRange;
        d->rangeStart = s.rangeStart;
        d->rangeEnd = s.rangeEnd;
        d->unlinkMaster();
        if (s.master && s.master != this && !s.master->d->isAncestor(this)) {
            d->master = s.master;
            d->masterFields = s.masterFields;
            d->detailFields = s.detailFields;
            s.master->d->details.push_back(this);
        }
    }
    d->attach(std::move(store));
    // Start on source's row when this cursor shows it.
    if (sourceRow != NoRow && d->row != sourceRow && d->viewSize() > 0) {
        const std::size_t p = d->lowerBoundOfRow(sourceRow);
        if (p < d->viewSize() && d->viewAt(p) == sourceRow)
            d->moveTo(p);
    }
}

// --- Change log --------------------------------------------------------------------------------

int TClientDataSet::ChangeCount() const
{
    return d->store ? d->store->changeCount() : 0;
}

bool TClientDataSet::ChangedSinceLoad() const
{
    return d->store && d->store->changedSinceLoad();
}

quint64 TClientDataSet::RowsVersion() const
{
    return Active() ? d->store->version() : 0;
}

void TClientDataSet::MergeChangeLog()
{
    if (!d->store)
        throw TableError(named(d->name, closedMessage()));
    d->checkBrowseMode();
    d->store->mergeChangeLog();
}

// --- Fields ------------------------------------------------------------------------------------

int TClientDataSet::FieldCount() const
{
    return int(d->fields.size());
}

TField &TClientDataSet::Field(int index) const
{
    if (index < 0 || std::size_t(index) >= d->fields.size())
        throw TableError(named(d->name, QStringLiteral("Field index %1 out of range").arg(index)));
    return *d->fields[std::size_t(index)];
}

TField *TClientDataSet::FindField(const QString &name) const
{
    const auto it = d->lookup.constFind(name);
    if (it != d->lookup.constEnd())
        return it.value();
    TField *found = nullptr;
    // A calculated field wins over a stored field of the same name.
    for (TField *f : d->fields) {
        if (f->m_name.compare(name, Qt::CaseInsensitive) == 0 && (!found || f->m_calculated)) {
            found = f;
            if (f->m_calculated)
                break;
        }
    }
    if (found)
        d->lookup.insert(name, found);
    return found;
}

TField &TClientDataSet::FieldByName(const QString &name) const
{
    if (TField *f = FindField(name))
        return *f;
    throw TableError(named(d->name, QStringLiteral("Field '%1' not found").arg(name)));
}

// --- Filters, master links and ranges ----------------------------------------------------------

QString TClientDataSet::Filter() const
{
    return d->filterText;
}

void TClientDataSet::SetFilter(const QString &filter)
{
    if (d->filterText == filter)
        return;
    if (d->store && d->filtered) {
        d->checkBrowseMode();
        const QString old = d->filterText;
        d->filterText = filter;
        try {
            d->compileFilter();
        } catch (...) {
            d->filterText = old;
            d->compileFilter();
            throw;
        }
        d->viewDirty = true;
        First();
        return;
    }
    if (d->filtered && !filter.trimmed().isEmpty())
        TableFilter check(filter);  // a text that does not parse is refused at once
    d->filterText = filter;
}

bool TClientDataSet::Filtered() const
{
    return d->filtered;
}

void TClientDataSet::SetFiltered(bool on)
{
    if (d->filtered == on)
        return;
    if (!d->store) {
        d->filtered = on;
        return;
    }
    d->checkBrowseMode();
    d->filtered = on;
    try {
        d->compileFilter();
    } catch (...) {
        d->filtered = !on;
        d->compileFilter();
        throw;
    }
    d->viewDirty = true;
    First();
}

FilterOptions TClientDataSet::GetFilterOptions() const
{
    return d->filterOptions;
}

void TClientDataSet::SetFilterOptions(FilterOptions options)
{
    if (d->filterOptions == options)
        return;
    const FilterOptions old = d->filterOptions;
    d->filterOptions = options;
    if (!d->store || !d->filtered)
        return;
    d->checkBrowseMode();
    try {
        d->compileFilter();
    } catch (...) {
        d->filterOptions = old;
        d->compileFilter();
        throw;
    }
    d->viewDirty = true;
    First();
}

void TClientDataSet::SetMasterSource(TClientDataSet *master, const QString &masterFields, const QString &detailFields)
{
    if (master == this || (master && master->d->isAncestor(this)))
        throw TableError(named(d->name, QStringLiteral("Circular master link")));
    const QStringList mf = splitNames(masterFields);
    const QStringList df = detailFields.isEmpty() ? mf : splitNames(detailFields);
    if (master && (mf.isEmpty() || mf.size() != df.size()))
        throw TableError(named(d->name, QStringLiteral("Master and detail fields do not pair up")));
    if (d->store)
        d->checkBrowseMode();
    d->unlinkMaster();
    d->masterFields = master ? mf : QStringList();
    d->detailFields = master ? df : QStringList();
    if (master) {
        d->master = master;
        master->d->details.push_back(this);
    }
    if (!d->store)
        return;
    try {
        d->resolveDetailColumns();
    } catch (...) {
        d->unlinkMaster();
        d->masterFields.clear();
        d->detailFields.clear();
        d->detailColumns.clear();
        d->viewDirty = true;
        First();
        throw;
    }
    d->viewDirty = true;
    First();
}

TClientDataSet *TClientDataSet::MasterSource() const
{
    return d->master;
}

QString TClientDataSet::MasterFields() const
{
    return d->masterFields.join(QLatin1Char(';'));
}

QString TClientDataSet::DetailFields() const
{
    return d->detailFields.join(QLatin1Char(';'));
}

void TClientDataSet::SetRange(const QVariantList &startValues, const QVariantList &endValues)
{
    d->checkActive();
    if (!d->hasIndex)
        throw TableError(named(d->name, QStringLiteral("A range needs an active index")));
    d->checkBrowseMode();
    d->rangeValues(startValues);  // refuse values that do not fit before changing anything
    d->rangeValues(endValues);
    d->hasRange = true;
    d->rangeStart = startValues;
    d->rangeEnd = endValues;
    d->viewDirty = true;
    First();
}

void TClientDataSet::CancelRange()
{
    if (!d->hasRange)
        return;
    d->hasRange = false;
    d->rangeStart.clear();
    d->rangeEnd.clear();
    if (!d->store)
        return;
    d->checkBrowseMode();
    d->viewDirty = true;
    First();
}

// --- Navigation --------------------------------------------------------------------------------

void TClientDataSet::First()
{
    d->checkActive();
    d->checkBrowseMode();
    d->refresh();
    if (d->viewSize() == 0) {
        d->row = NoRow;
        d->bof = d->eof = true;
        d->fetch();
        return;
    }
    d->moveTo(0);
    d->bof = true;
}

void TClientDataSet::Last()
{
    d->checkActive();
    d->checkBrowseMode();
    d->refresh();
    if (d->viewSize() == 0) {
        d->row = NoRow;
        d->bof = d->eof = true;
        d->fetch();
        return;
    }
    d->moveTo(d->viewSize() - 1);
    d->eof = true;
}

void TClientDataSet::Next()
{
    MoveBy(1);
}

void TClientDataSet::Prior()
{
    MoveBy(-1);
}

int TClientDataSet::MoveBy(int distance)
{
    d->checkActive();
    d->checkBrowseMode();
    d->refresh();
    const std::size_t size = d->viewSize();
    if (size == 0) {
        d->bof = d->eof = true;
        return 0;
    }
    if (distance == 0)
        return 0;
    const std::int64_t from = std::int64_t(d->pos);
    std::int64_t to = from + distance;
    bool hitEnd = false, hitStart = false;
    if (to >= std::int64_t(size)) {
        to = std::int64_t(size) - 1;
        hitEnd = true;
    } else if (to < 0) {
        to = 0;
        hitStart = true;
    }
    if (to != from)
        d->moveTo(std::size_t(to));
    d->eof = hitEnd;
    d->bof = hitStart;
    return int(to - from);
}

bool TClientDataSet::Eof() const
{
    if (d->refresh())
        d->fetch();
    return d->eof;
}

bool TClientDataSet::Bof() const
{
    if (d->refresh())
        d->fetch();
    return d->bof;
}

int TClientDataSet::RecordCount() const
{
    if (!d->store)
        return 0;
    if (d->refresh())
        d->fetch();
    return int(d->viewSize());
}

int TClientDataSet::RecNo() const
{
    if (!d->store)
        return 0;
    if (d->refresh())
        d->fetch();
    return d->row == NoRow ? 0 : int(d->pos) + 1;
}

bool TClientDataSet::IsEmpty() const
{
    return RecordCount() == 0;
}

bool TClientDataSet::Locate(const QString &fieldNames, const QVariant &values, LocateOptions options)
{
    d->checkActive();
    d->checkBrowseMode();
    Private::LocateKey &key = d->locateKey;
    // Look-ups repeat with the same field names: resolve them once per binding.
    if (fieldNames != d->locateNames || d->locateBinding != d->binding) {
        const QStringList names = splitNames(fieldNames);
        if (names.isEmpty())
            throw TableError(named(d->name, QStringLiteral("Locate needs a field")));
        std::vector<int> columns;
        for (const QString &name : names) {
            TField *f = FindField(name);
            if (f && f->m_calculated)
                throw TableError(named(d->name, QStringLiteral("Locate on the calculated field '%1' is not supported").arg(name)));
            int column = f ? f->m_column : -1;
            if (column < 0)
                column = d->store->findColumn(name);
            if (column < 0)
                throw TableError(named(d->name, QStringLiteral("Field '%1' not found").arg(name)));
            columns.push_back(column);
        }
        key.columns = std::move(columns);
        key.values.resize(key.columns.size());
        d->locateNames = fieldNames;
        d->locateBinding = d->binding;
    }
    key.caseInsensitive = options.testFlag(LocateOption::CaseInsensitive);
    key.partial = options.testFlag(LocateOption::PartialKey);
    const std::size_t count = key.columns.size();
    if (count == 1) {
        if (!Private::assignVariant(key.values[0], values, d->store->columns()[std::size_t(key.columns[0])].type))
            return false;
    } else {
        const QVariantList list = values.toList();
        if (std::size_t(list.size()) != count)
            throw TableError(named(d->name, QStringLiteral("Locate needs one value per field")));
        for (std::size_t i = 0; i < count; ++i) {
            if (!Private::assignVariant(key.values[i], list.at(qsizetype(i)), d->store->columns()[std::size_t(key.columns[i])].type))
                return false;
        }
    }
    d->refresh();
    const auto found = d->findInView(key);
    if (!found)
        return false;
    d->moveTo(*found);
    return true;
}

bool TClientDataSet::FindKey(const QVariantList &keyValues)
{
    d->checkActive();
    d->checkBrowseMode();
    if (!d->hasIndex)
        throw TableError(named(d->name, QStringLiteral("FindKey needs an active index")));
    if (keyValues.isEmpty() || std::size_t(keyValues.size()) > d->activeKey.columns.size())
        throw TableError(named(d->name, QStringLiteral("FindKey takes one to %1 values").arg(d->activeKey.columns.size())));
    std::vector<Value> &values = d->findKeyValues;
    values.resize(std::size_t(keyValues.size()));
    for (qsizetype i = 0; i < keyValues.size(); ++i) {
        if (!Private::assignVariant(values[std::size_t(i)], keyValues.at(i),
                                    d->store->columns()[std::size_t(d->activeKey.columns[std::size_t(i)])].type))
            return false;
    }
    d->refresh();
    const std::size_t size = d->viewSize();
    const std::size_t k = values.size();
    std::size_t first = 0, n = size;
    while (n > 0) {
        const std::size_t step = n / 2;
        const std::size_t mid = first + step;
        if (d->store->compareKeyToRow(d->activeKey, values, d->viewAt(mid), k) > 0) {
            first = mid + 1;
            n -= step + 1;
        } else {
            n = step;
        }
    }
    if (first >= size || d->store->compareKeyToRow(d->activeKey, values, d->viewAt(first), k) != 0)
        return false;
    d->moveTo(first);
    return true;
}

// --- Editing -----------------------------------------------------------------------------------

void TClientDataSet::Insert()
{
    d->checkActive();
    d->checkBrowseMode();
    d->refresh();
    d->buffer.assign(std::size_t(d->store->columnCount()), Value::null());
    d->editing = true;
    d->modified = false;
    d->state = DataSetState::Insert;
    d->inserting = true;
    d->fetch();
    if (AfterInsert)
        AfterInsert(*this);
}

void TClientDataSet::Append()
{
    Insert();
}

void TClientDataSet::Edit()
{
    d->checkActive();
    if (d->editing)
        return;
    if (d->refresh())
        d->fetch();
    if (d->row == NoRow) {
        Insert();
        return;
    }
    d->buffer.clear();
    d->buffer.reserve(std::size_t(d->store->columnCount()));
    for (int c = 0; c < d->store->columnCount(); ++c)
        d->buffer.push_back(d->store->value(d->row, c));
    d->editing = true;
    d->modified = false;
    d->state = DataSetState::Edit;
}

void TClientDataSet::Post()
{
    d->checkActive();
    if (!d->editing)
        return;
    if (BeforePost)
        BeforePost(*this);
    if (!d->editing)
        return;  // the hook cancelled
    const bool inserting = d->inserting;
    TableStore &store = *d->store;

    for (std::size_t i = 0; i < d->uniqueKeys.size(); ++i) {
        const IndexKey &key = d->uniqueKeys[i];
        std::vector<Value> values;
        for (int column : key.columns)
            values.push_back(d->buffer[std::size_t(column)]);
        const auto &rows = store.index(key);
        auto it = std::lower_bound(rows.begin(), rows.end(), 0u, [&](std::uint32_t r, std::uint32_t) {
            return store.compareKeyToRow(key, values, r, values.size()) > 0;
        });
        for (; it != rows.end() && store.compareKeyToRow(key, values, *it, values.size()) == 0; ++it) {
            if (inserting || *it != d->row)
                throw TableError(named(d->name, QStringLiteral("Key violation (index %1)").arg(d->uniqueNames[i])));
        }
    }

    if (inserting) {
        for (int c = 0; c < store.columnCount(); ++c) {
            if (store.columns()[std::size_t(c)].type == FieldType::AutoInc && d->buffer[std::size_t(c)].isNull())
                d->buffer[std::size_t(c)] = Value::ofNumber(store.nextAutoInc());
            else if (store.columns()[std::size_t(c)].type == FieldType::AutoInc)
                store.raiseAutoInc(d->buffer[std::size_t(c)].number + 1);
        }
        d->row = store.appendRow(d->buffer);
    } else {
        store.updateRow(d->row, d->buffer);
    }
    d->editing = false;
    d->inserting = false;
    d->modified = false;
    d->buffer.clear();
    d->state = DataSetState::Browse;
    d->viewDirty = true;
    d->refresh();
    d->fetch();
}

void TClientDataSet::Cancel()
{
    if (!d->editing)
        return;
    d->editing = false;
    d->inserting = false;
    d->modified = false;
    d->buffer.clear();
    d->state = DataSetState::Browse;
    d->refresh();
    d->fetch();
}

void TClientDataSet::Delete()
{
    d->checkActive();
    if (d->inserting) {
        Cancel();
        return;
    }
    Cancel();
    d->refresh();
    if (d->row == NoRow)
        throw TableError(named(d->name, QStringLiteral("Cannot perform this operation on an empty dataset")));
    d->store->deleteRow(d->row);
    d->refresh();
    d->fetch();
}

void TClientDataSet::EmptyDataSet()
{
    d->checkActive();
    Cancel();
    d->store->emptyAll();
    d->refresh();
    d->fetch();
}

bool TClientDataSet::Modified() const
{
    return d->modified;
}

std::size_t TClientDataSet::memoryUsage() const
{
    return d->store ? d->store->memoryBytes() : 0;
}
