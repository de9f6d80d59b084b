/*
 * Implements a cursor over a shared TableStore. TClientDataSet's public calls check the cursor's
 * state and hand the work to its Private. Private keeps the settings (index, filter, master link),
 * the pending edit buffer and the hooks. CursorView holds the range, decides which rows show and
 * where the cursor stands, and FieldBinding maps each TField to a column. Rows come from a packet
 * read from a file, a packet in memory, field definitions or another cursor's store, and always go
 * through attach(), which binds fields, index, detail columns and filter, then refreshes and
 * fetches. Every move or reshape first settles a pending edit through checkBrowseMode, refreshes
 * the view against the master's key, and ends in fetch. TFields read the edit buffer while editing
 * and the store's cells otherwise, and they write only into the buffer until Post.
 */
#include "platform/TClientDataSet.h"

#include <algorithm>

#include <QFileInfo>

#include "platform/CursorView.h"
#include "platform/DataPacket.h"
#include "platform/Errors.h"
#include "platform/FieldBinding.h"
#include "platform/FieldValues.h"
#include "platform/ReadFile.h"
#include "platform/SaveFile.h"
#include "platform/TableFilter.h"
#include "platform/TableStore.h"

using namespace dvtable;

namespace {

// The view's marker for "no current row". It is compared with view.row(), which is a store row
// number, never with a position in the view.
constexpr std::uint32_t NoRow = CursorView::NoRow;

// The table's name in front of a message, when it has one.
QString named(const QString &table, const QString &message)
{
    // Example: table "klanten" and message "x" give "klanten: x"; a table with an empty name gives
    // the message unchanged.
    return table.isEmpty() ? message : table + QStringLiteral(": ") + message;
}

QString closedMessage()
{
    // Shared by checkActive, assign and MergeChangeLog, so every refusal on a closed cursor has
    // the same text.
    return QStringLiteral("Dit kan niet op een gesloten tabel");
}

// Field names separated by ';'. Only ASCII blanks are trimmed: a field name may hold others.
QStringList splitNames(const QString &names)
{
    QStringList out;
    // SkipEmptyParts drops the empty pieces of ";;" or of a trailing ';'. A piece made only of
    // blanks survives the split and is then dropped by the to > from test below.
    for (const QString &part : names.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        qsizetype from = 0, to = part.size();
        const auto blank = [](QChar c) {
            return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
        };
        // Example: " a; b\t" gives "a" and "b". A non-breaking space around a name is kept, since
        // blank() matches only these four characters.
        while (from < to && blank(part.at(from)))
            ++from;
        while (to > from && blank(part.at(to - 1)))
            --to;
        if (to > from)
            out.append(part.mid(from, to - from));
    }
    return out;
}

} // namespace

// =============================================================================================
// Private
// =============================================================================================

// The cursor: its settings, its edit, and the hooks. Which rows it shows and where it stands is
// the view's (CursorView); which fields it presents is the binding's (FieldBinding). Hooks run
// only from here: fetch (calculated fields, then the details), AfterInsert and BeforePost.
struct TClientDataSet::Private
{
    explicit Private(TClientDataSet *owner)
        : q(owner)
        , fields(owner)
    {
    }

    // The public object this Private belongs to, used to call Post, Cancel and the hooks
    // OnCalcFields, AfterInsert and BeforePost.
    TClientDataSet *q;
    QString name;
    // Read by CreateDataSet. When it is empty, the stored (not calculated) fields declared through
    // AddField are used instead.
    std::vector<FieldDef> fieldDefs;
    FieldBinding fields;

    // Named indexes. Those marked Unique or Primary also feed uniqueKeys, which resolveIndex
    // rebuilds.
    std::vector<IndexDef> indexDefs;
    // SetIndexName clears indexFieldNames and SetIndexFieldNames clears indexName, so those
    // setters leave at most one of them non-empty.
    QString indexName;
    QString indexFieldNames;
    // Parallel to uniqueKeys: uniqueNames[i] names the index whose key is uniqueKeys[i], for the
    // duplicate-key message.
    std::vector<IndexKey> uniqueKeys;
    std::vector<QString> uniqueNames;

    // The text is kept while filtered is false. compileFilter applies it only when filtered is on,
    // the text is not blank and a store is bound.
    QString filterText;
    bool filtered = false;
    FilterOptions filterOptions = FilterOption::CaseInsensitive;

    // Not owned. The master's details list holds this cursor in turn, and unlinkMaster and both
    // destructor loops keep the two sides in step.
    TClientDataSet *master = nullptr;
    // masterFields[i] pairs with detailFields[i]; SetMasterSource refuses lists of different
    // lengths.
    QStringList masterFields;
    QStringList detailFields;
    std::vector<TClientDataSet *> details;

    // The file Open reads and Close writes back. When it is empty, Close writes nothing and Open
    // throws.
    QString fileName;
    // Shared, so that a cloned cursor works on the same rows. A null store is what makes the
    // cursor closed (Inactive).
    std::shared_ptr<TableStore> store;
    CursorView view;

    // The edit. Only beginEdit and endEdit change pending, modified and buffer; State() follows
    // from them and from inCalc.
    enum class Pending : std::uint8_t { None, Edit, Insert };
    Pending pending = Pending::None;
    bool modified = false;      // a stored field was set since beginEdit
    bool inCalc = false;        // OnCalcFields is running
    std::vector<Value> buffer;  // the row being edited: a value per stored column

    // Look-ups repeat with the same field names: Locate resolves them once per binding.
    QString locateNames;
    // Together with locateNames, it decides whether locateKey's columns can be reused. A binding
    // generation that differs from the one recorded forces the names to be resolved again.
    std::uint64_t locateBinding = ~0ull;
    LocateKey locateKey;
    // Kept between FindKey calls so that its storage is reused instead of being built anew each
    // call.
    std::vector<Value> findKeyValues;

    // --- State and edit -------------------------------------------------------------------------

    bool editing() const { return pending != Pending::None; }
    bool inserting() const { return pending == Pending::Insert; }

    // inCalc is tested before pending, so while OnCalcFields runs inside an edit the state is
    // CalcFields, not Edit or Insert.
    DataSetState state() const
    {
        if (!store)
            return DataSetState::Inactive;
        if (inCalc)
            return DataSetState::CalcFields;
        switch (pending) {
        case Pending::Edit: return DataSetState::Edit;
        case Pending::Insert: return DataSetState::Insert;
        case Pending::None: break;
        }
        return DataSetState::Browse;
    }

    // An insert starts from empty values, an edit from the current row's.
    void beginEdit(Pending kind)
    {
        // The buffer holds one Value per stored column, indexed by column number; read and assign
        // address it through m_column.
        const std::size_t columns = std::size_t(store->columnCount());
        if (kind == Pending::Insert) {
            buffer.assign(columns, Value::null());
        } else {
            buffer.clear();
            buffer.reserve(columns);
            for (std::size_t c = 0; c < columns; ++c)
                buffer.push_back(store->value(view.row(), int(c)));
        }
        pending = kind;
        modified = false;
    }

    // Every way out of Edit and Insert ends here: post, cancel, close, and a table let go.
    void endEdit()
    {
        pending = Pending::None;
        modified = false;
        buffer.clear();
    }

    void checkActive() const
    {
        if (!store)
            throw TableError(closedMessage());
    }

    // Before anything that moves or reshapes the view: a modified edit is posted, another cancelled.
    void checkBrowseMode()
    {
        if (!editing())
            return;
        if (modified)
            q->Post();
        else
            q->Cancel();
    }

    // A posted row may not repeat another row's key in a unique index.
    void checkUniqueKeys() const
    {
        // For each unique index, this gathers the buffer's values of the key's columns, finds by
        // binary search the first index entry not below them, then walks every entry equal to
        // them.
        for (std::size_t i = 0; i < uniqueKeys.size(); ++i) {
            const IndexKey &key = uniqueKeys[i];
            std::vector<Value> values;
            for (int column : key.columns)
                values.push_back(buffer[std::size_t(column)]);
            const auto &rows = store->index(key);
            // The searched-for 0u is never looked at. The comparator compares the buffer's key
            // values with each row, so lower_bound stops at the first row whose key is not below
            // them.
            auto it = std::lower_bound(rows.begin(), rows.end(), 0u, [&](std::uint32_t r, std::uint32_t) {
                return store->compareKeyToRow(key, values, r, values.size()) > 0;
            });
            for (; it != rows.end() && store->compareKeyToRow(key, values, *it, values.size()) == 0; ++it) {
                // While editing, the edited row's own entry is the one match allowed; while
                // inserting, any match is a duplicate. Example: editing row 7 without changing its
                // key finds only row 7 and passes.
                if (inserting() || *it != view.row())
                    throw TableError(named(name, QStringLiteral("Dubbele sleutel (index %1)").arg(uniqueNames[i])));
            }
        }
    }

    // --- Index and filter -----------------------------------------------------------------------

    IndexKey keyFor(const QString &names, IndexOptions options) const
    {
        // Names are resolved against the store's columns only. The first name that is not a column
        // throws, and no key is returned.
        IndexKey key;
        for (const QString &f : splitNames(names)) {
            const int column = store->findColumn(f);
            if (column < 0)
                throw TableError(QStringLiteral("Veld '%1' niet gevonden").arg(f));
            key.columns.push_back(column);
        }
        // An ad-hoc key built from indexFieldNames gets empty options, so it is ascending and
        // case-sensitive.
        key.descending = options.testFlag(IndexOption::Descending);
        key.caseInsensitive = options.testFlag(IndexOption::CaseInsensitive);
        return key;
    }

    // Compared without regard to case; when two definitions share a name, the first one wins.
    const IndexDef *findIndexDef(const QString &n) const
    {
        for (const IndexDef &def : indexDefs) {
            if (def.name.compare(n, Qt::CaseInsensitive) == 0)
                return &def;
        }
        return nullptr;
    }

    // Switches to a named index or an ad-hoc one; on an open cursor a failure restores the old one.
    void changeIndex(const QString &newName, const QString &newFields)
    {
        // On a closed cursor the names are only stored; attach checks them through resolveIndex.
        const QString oldName = indexName, oldFields = indexFieldNames;
        indexName = newName;
        indexFieldNames = newFields;
        if (!store)
            return;
        checkBrowseMode();
        try {
            resolveIndex();
            checkRangeFits();
        } catch (...) {
            indexName = oldName;
            indexFieldNames = oldFields;
            resolveIndex();
            throw;
        }
        // The view is brought up to date under the new order, then calculated fields and details
        // follow the row it now shows.
        refresh();
        fetch();
    }

    void resolveIndex()
    {
        // The order is cleared first, so a throw below leaves the view with no order key.
        // uniqueKeys keep their old contents, because they are rebuilt only after the order has
        // been set.
        view.setOrder(IndexKey());
        if (!indexName.isEmpty()) {
            const IndexDef *def = findIndexDef(indexName);
            if (!def)
                throw TableError(QStringLiteral("Index '%1' niet gevonden").arg(indexName));
            view.setOrder(keyFor(def->fields, def->options));
        } else if (!indexFieldNames.isEmpty()) {
            view.setOrder(keyFor(indexFieldNames, {}));
        }
        uniqueKeys.clear();
        uniqueNames.clear();
        // Unique keys come from every Unique or Primary definition, not just the active index, so
        // Post checks all of them whatever order the view shows.
        for (const IndexDef &def : indexDefs) {
            if (def.options & (IndexOption::Unique | IndexOption::Primary)) {
                uniqueKeys.push_back(keyFor(def.fields, def.options));
                uniqueNames.push_back(def.name);
            }
        }
    }

    // A range set on another index or another table need not fit this one: such a change is refused.
    void checkRangeFits() const
    {
        if (view.hasRange())
            view.checkRange(view.rangeStart(), view.rangeEnd());
    }

    void compileFilter()
    {
        // The old filter is dropped first, so when the parse or the bind throws, the view is left
        // unfiltered. Callers then restore their old setting and compile again.
        view.setFilter({});
        if (!filtered || filterText.trimmed().isEmpty() || !store)
            return;
        auto f = std::make_unique<TableFilter>(filterText);
        // The options become two flags: compare without regard to case, and allow partial compares
        // unless NoPartialCompare is set.
        f->bind(*store, filterOptions.testFlag(FilterOption::CaseInsensitive),
                !filterOptions.testFlag(FilterOption::NoPartialCompare));
        view.setFilter(std::move(f));
    }

    // --- Master link ----------------------------------------------------------------------------

    void resolveDetailColumns()
    {
        // Without a master the list stays empty, which clears the view's detail columns.
        std::vector<int> columns;
        if (master) {
            for (const QString &f : detailFields) {
                const int column = store->findColumn(f);
                if (column < 0)
                    throw TableError(QStringLiteral("Veld '%1' niet gevonden").arg(f));
                columns.push_back(column);
            }
        }
        view.setDetailColumns(std::move(columns));
    }

    // This cursor's current value of a field, or of a stored column it does not present.
    Value currentValue(const QString &field) const
    {
        // A presented field goes through read(), so a value in the edit buffer or a calculated
        // value is seen. Any other name gives the stored value of the current row, or null on
        // NoRow.
        if (const TField *f = fields.find(field))
            return fieldvalues::toValue(read(*f));
        const int column = store->findColumn(field);
        if (column < 0)
            throw TableError(QStringLiteral("Veld '%1' niet gevonden").arg(field));
        return view.row() == NoRow ? Value::null() : store->value(view.row(), column);
    }

    // The master's current key for the view; not valid while the master shows no row.
    MasterKey masterKey() const
    {
        MasterKey key;
        // A key can be linked but not valid. That is what is returned whenever the master has no
        // usable row or one of its values does not convert.
        key.linked = master != nullptr;
        if (!master)
            return key;
        const Private &md = *master->d;
        // A master that is inserting has no current row yet.
        if (!md.store || md.view.row() == NoRow || md.inserting())
            return key;
        const std::vector<int> &columns = view.detailColumns();
        // Pairs are taken up to the shorter of masterFields and the resolved detail columns.
        for (qsizetype i = 0; i < masterFields.size() && i < qsizetype(columns.size()); ++i) {
            Value v = md.currentValue(masterFields.at(i));
            // Each master value is converted to the type of its paired detail column. A value that
            // does not convert leaves the key not valid.
            if (!fieldvalues::toColumnKind(v, store->columns()[std::size_t(columns[std::size_t(i)])].type))
                return key;
            key.values.push_back(std::move(v));
        }
        key.valid = true;
        return key;
    }

    bool isAncestor(TClientDataSet *candidate) const
    {
        // Walks up the chain of masters. Callers use it to refuse a link that would make a cycle.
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
        // Erase-remove takes every occurrence of this cursor out of the master's list.
        list.erase(std::remove(list.begin(), list.end(), q), list.end());
        master = nullptr;
        view.invalidate();
    }

    // --- Moving ---------------------------------------------------------------------------------

    // Brings the view up to date; true when the current row changed.
    bool refresh()
    {
        if (!store)
            return false;
        // The master's key is taken afresh on every refresh, so a detail always shows the rows of
        // its master's current row.
        MasterKey key = masterKey();
        return view.refresh(key);
    }

    // For a reader: brings the view up to date and fetches a row that changed under it.
    void catchUp()
    {
        if (refresh())
            fetch();
    }

    void runCalc()
    {
        // inCalc keeps a nested call from running OnCalcFields again while it is already running.
        if (!fields.hasCalculated() || inCalc)
            return;
        // Calculated values are cleared before the hook is checked. So without a hook, or on NoRow
        // outside an edit, they keep nothing from an earlier row.
        fields.clearCalculated();
        if (!q->OnCalcFields || (!editing() && view.row() == NoRow))
            return;
        inCalc = true;
        // The guard resets inCalc even when OnCalcFields throws, so State() does not stay
        // CalcFields.
        struct Restore
        {
            bool &inCalc;
            ~Restore() { inCalc = false; }
        } restore{inCalc};
        q->OnCalcFields(*q);
    }

    void notifyDetails()
    {
        // A detail may unlink itself while it follows: walk a copy.
        const std::vector<TClientDataSet *> list = details;
        // A detail that has left the live list during the walk is skipped, so it is not made to
        // follow a master it no longer has.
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
        // A closed detail ignores its master. An open one settles its edit and restarts its view
        // before refreshing with the new key.
        if (!store)
            return;
        checkBrowseMode();
        view.restart();
        refresh();
        fetch();
    }

    void moveTo(std::size_t pos)
    {
        view.moveTo(pos);
        fetch();
    }

    void moveToEnd(bool last)
    {
        checkActive();
        checkBrowseMode();
        refresh();
        const std::size_t count = view.size();
        // On an empty view the cursor stands on no row, and calculated fields and details still
        // follow; the edges are left as they are.
        if (count == 0) {
            view.standOnNoRow();
            fetch();
            return;
        }
        moveTo(last ? count - 1 : 0);
        // setEdges takes (bof, eof), as in MoveBy. Example: First on 5 rows moves to position 0
        // and sets bof; Last moves to 4 and sets eof.
        view.setEdges(!last, last);
    }

    // --- Fields ---------------------------------------------------------------------------------

    FieldRead read(const TField &f) const
    {
        // A default FieldRead stands for no value. It is returned when a calculated field has no
        // slot, the cursor is closed, the field is unbound or no row is current.
        FieldRead r;
        if (f.m_calculated) {
            const Value *v = fields.calcValue(f);
            if (!v)
                return r;
            r.null = v->isNull();
            r.text = v->kind == Value::Text;
            r.number = v->number;
            r.chars = v->text;
            return r;
        }
        if (!store || f.m_column < 0)
            return r;
        const bool text = isTextType(store->columns()[std::size_t(f.m_column)].type);
        // During an edit every stored field reads the buffer instead of the store, so values not
        // yet posted are seen.
        if (editing()) {
            const Value &v = buffer[std::size_t(f.m_column)];
            r.null = v.isNull();
            r.text = text;
            r.number = v.number;
            r.chars = v.text;
            return r;
        }
        const std::uint32_t row = view.row();
        // The rowSlots bound makes a row number the store does not hold read as no value.
        if (row == NoRow || row >= store->rowSlots())
            return r;
        const Cell c = store->cell(row, f.m_column);
        r.null = c == NullCell;
        r.text = text;
        // A text cell is handed to store->text() to get its characters; for any other type the
        // cell is the number itself.
        if (text)
            r.chars = store->text(c);
        else
            r.number = c;
        return r;
    }

    FieldType storageType(const TField &f) const
    {
        // The store's column type takes the place of the declared type, so conversions follow what
        // is actually stored.
        if (f.m_calculated || !store || f.m_column < 0)
            return f.m_type;
        return store->columns()[std::size_t(f.m_column)].type;
    }

    int textWidth(const TField &f) const
    {
        // The result is the smaller positive size of a declared String field and its String
        // column, or 0 when neither gives one. Example: declared 40 over a column of 30 gives 30;
        // declared 0 over 30 gives 30.
        int width = f.m_type == FieldType::String ? f.m_size : 0;
        if (!f.m_calculated && store && f.m_column >= 0) {
            const Column &c = store->columns()[std::size_t(f.m_column)];
            if (c.type == FieldType::String && c.size > 0 && (width <= 0 || c.size < width))
                width = c.size;
        }
        return width;
    }

    void assign(TField &f, Value v)
    {
        // A calculated field is set only when it has a slot. That needs no edit and does not mark
        // the cursor modified, so OnCalcFields can fill it.
        if (f.m_calculated) {
            if (Value *slot = fields.calcValue(f))
                *slot = std::move(v);
            return;
        }
        if (!store)
            throw TableError(closedMessage());
        if (f.m_column < 0)
            throw TableError(QStringLiteral("Veld '%1' is niet aan de tabel gebonden").arg(f.m_name));
        if (inCalc)
            throw TableError(QStringLiteral("Veld '%1' kan niet gewijzigd worden tijdens het berekenen").arg(f.m_name));
        if (!editing())
            throw TableError(QStringLiteral("De tabel wordt niet bewerkt of aangevuld"));
        // runCalc follows each stored change, so calculated fields reflect the buffer at once.
        buffer[std::size_t(f.m_column)] = std::move(v);
        modified = true;
        runCalc();
    }

    // --- Binding --------------------------------------------------------------------------------

    // Binds this cursor to a store; on failure the cursor is left closed.
    void attach(std::shared_ptr<TableStore> newStore)
    {
        // The store is set before anything is bound, so detach in the catch can undo a partial
        // binding and leave the cursor closed.
        store = std::move(newStore);
        view.attach(*store);
        try {
            fields.bind(*store);
            resolveIndex();
            checkRangeFits();
            resolveDetailColumns();
            // Master fields are checked only while the master is open. Each may name a presented
            // field or a stored column of the master.
            if (master && master->d->store) {
                for (const QString &mf : masterFields) {
                    if (!master->FindField(mf) && master->d->store->findColumn(mf) < 0)
                        throw TableError(QStringLiteral("Veld '%1' niet gevonden").arg(mf));
                }
            }
            compileFilter();
        } catch (...) {
            detach();
            throw;
        }
        refresh();
        fetch();
    }

    void detach()
    {
        endEdit();
        store.reset();
        view.detach();
        fields.unbind();
    }

    void writeFile(const QString &target) const
    {
        // The packet is built from the whole store. SaveFile writes it beside the target and
        // renames it into place, so a failed write leaves the old file as it was.
        const std::string packet = writePacket(*store);
        SaveFile::write(target, packet.data(), qint64(packet.size()));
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
    // Conversions use the storage type, so text is formatted by what the column holds rather than
    // by what the field declared.
    return fieldvalues::toString(d->read(*this), d->storageType(*this));
}

int TField::AsInteger() const
{
    // The field's name goes along so that a failed conversion can name the field.
    return fieldvalues::toInteger(m_dataSet->d->read(*this), m_name);
}

bool TField::AsBoolean() const
{
    return fieldvalues::toBoolean(m_dataSet->d->read(*this), m_name);
}

QDateTime TField::AsDateTime() const
{
    const auto *d = m_dataSet->d.get();
    return fieldvalues::toDateTime(d->read(*this), d->storageType(*this), m_name);
}

QVariant TField::Value() const
{
    const auto *d = m_dataSet->d.get();
    return fieldvalues::toVariant(d->read(*this), d->storageType(*this));
}

void TField::SetAsString(const QString &value)
{
    auto *d = m_dataSet->d.get();
    // Each setter converts to the storage type and text width before assign. Any throw from the
    // conversion therefore comes before the buffer changes.
    d->assign(*this, fieldvalues::fromString(value, d->storageType(*this), d->textWidth(*this), m_name));
}

void TField::SetAsInteger(int value)
{
    auto *d = m_dataSet->d.get();
    d->assign(*this, fieldvalues::fromInteger(value, d->storageType(*this), d->textWidth(*this), m_name));
}

void TField::SetAsBoolean(bool value)
{
    auto *d = m_dataSet->d.get();
    d->assign(*this, fieldvalues::fromBoolean(value, d->storageType(*this), d->textWidth(*this), m_name));
}

void TField::SetAsDateTime(const QDateTime &value)
{
    auto *d = m_dataSet->d.get();
    d->assign(*this, fieldvalues::fromDateTime(value, d->storageType(*this), d->textWidth(*this), m_name));
}

void TField::SetValue(const QVariant &value)
{
    auto *d = m_dataSet->d.get();
    d->assign(*this, fieldvalues::fromVariant(value, d->storageType(*this), d->textWidth(*this), m_name));
}

void TField::Clear()
{
    // Stores a null Value through the same checks as any other setter.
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
    // Leaves its own master first, then lets every detail go. Each detail keeps its store but
    // loses its link.
    d->unlinkMaster();
    for (TClientDataSet *detail : d->details) {
        detail->d->master = nullptr;
        detail->d->view.invalidate();  // it shows every row from now on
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
    // The size is kept only for String definitions; other types get 0.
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
        throw TableError(QStringLiteral("Veld '%1' kan niet aan een open tabel toegevoegd worden").arg(name));
    // Fields can be declared only on a closed cursor, because binding happens in attach.
    return d->fields.declare(name, type, size, false);
}

TField &TClientDataSet::AddCalcField(const QString &name, FieldType type, int size)
{
    if (d->store)
        throw TableError(QStringLiteral("Veld '%1' kan niet aan een open tabel toegevoegd worden").arg(name));
    return d->fields.declare(name, type, size, true);
}

void TClientDataSet::AddIndexDef(const QString &name, const QString &fields, IndexOptions options)
{
    d->indexDefs.push_back(IndexDef{name, fields, options});
    // An index added while open takes effect at once only when it is Unique or Primary.
    // resolveIndex then rebuilds the unique keys and also the order, from the current names.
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
    // An unknown name is refused before changeIndex, even on a closed cursor; an empty name drops
    // the named index.
    if (!name.isEmpty() && !d->findIndexDef(name))
        throw TableError(QStringLiteral("Index '%1' niet gevonden").arg(name));
    d->changeIndex(name, QString());
}

QString TClientDataSet::IndexFieldNames() const
{
    return d->indexFieldNames;
}

void TClientDataSet::SetIndexFieldNames(const QString &fields)
{
    // An empty list leaves the view with no order key.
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
    return d->state();
}

void TClientDataSet::Open()
{
    // Calling this on an open cursor does nothing; the file is not read again.
    if (d->store)
        return;
    if (d->fileName.isEmpty())
        throw TableError(named(d->name, QStringLiteral("Geen bestand om de tabel uit te openen")));
    // If reading or parsing throws, attach is never reached and the cursor stays closed.
    d->attach(readPacket(ReadFile::readAll(d->fileName)));
}

void TClientDataSet::Close()
{
    if (!d->store)
        return;
    // A pending edit is dropped, not posted.
    d->endEdit();
    // The file is written when rows changed since loading, or when it does not exist yet (as after
    // CreateDataSet with a file name set).
    if (!d->fileName.isEmpty() && (d->store->changedSinceLoad() || !QFileInfo::exists(d->fileName))) {
        d->writeFile(d->fileName);
        // The flag is cleared only after the write succeeded. A throw from the write leaves the
        // cursor open with the flag still set.
        d->store->setChangedSinceLoad(false);
    }
    d->detach();
    // Details are told after the store is gone. Open details then refresh against a master with no
    // row.
    d->notifyDetails();
}

void TClientDataSet::CloseWithoutWriting()
{
    if (!d->store)
        return;
    d->endEdit();
    d->detach();
    d->notifyDetails();
}

void TClientDataSet::CreateDataSet()
{
    if (d->store)
        Close();
    // Explicit field definitions win; when there are none, the stored fields declared with
    // AddField make the columns.
    std::vector<FieldDef> defs = d->fieldDefs;
    if (defs.empty()) {
        for (const auto &f : d->fields.declared()) {
            if (!f->m_calculated)
                defs.push_back(FieldDef{f->m_name, f->m_type, f->m_type == FieldType::String ? f->m_size : 0});
        }
    }
    if (defs.empty())
        throw TableError(named(d->name, QStringLiteral("Een tabel zonder velddefinities kan niet aangemaakt worden")));
    auto store = std::make_shared<TableStore>();
    for (const FieldDef &def : defs) {
        // Each name must be a valid column name and must not already be a column of the store
        // being built.
        if (!isValidColumnName(def.name.toStdString()) || store->findColumn(def.name) >= 0)
            throw TableError(named(d->name, QStringLiteral("Ongeldige of dubbele velddefinitie '%1'").arg(def.name)));
        Column column;
        column.name = def.name;
        column.nameUtf8 = def.name.toStdString();
        column.type = def.type;
        column.size = def.type == FieldType::String ? def.size : 0;
        store->addColumn(std::move(column));
    }
    store->finishLoading();
    // If attach throws, the new store is dropped and the cursor stays closed.
    d->attach(std::move(store));
}

void TClientDataSet::SaveToFile(const QString &fileName)
{
    d->checkActive();
    // An empty argument saves to the cursor's own file.
    const QString target = fileName.isEmpty() ? d->fileName : fileName;
    if (target.isEmpty())
        throw TableError(named(d->name, QStringLiteral("Geen bestandsnaam om de tabel in te bewaren")));
    d->writeFile(target);
    // Only a save to the cursor's own file, compared by absolute path, clears the changed flag.
    // After a save elsewhere, Close still writes its own file.
    if (!d->fileName.isEmpty() && QFileInfo(target).absoluteFilePath() == QFileInfo(d->fileName).absoluteFilePath())
        d->store->setChangedSinceLoad(false);
}

void TClientDataSet::LoadFromFile(const QString &fileName)
{
    // Close first writes back the previous file when its rows changed.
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
    // The packet is parsed before Close, so a packet that fails to parse leaves the old rows open.
    std::shared_ptr<TableStore> store = readPacket(packet);
    Close();
    d->attach(std::move(store));
}

void TClientDataSet::CloneCursor(TClientDataSet &source, bool reset, bool keepSettings)
{
    if (!source.d->store)
        throw TableError(named(source.d->name, QStringLiteral("Een gesloten tabel kan niet gekloond worden")));
    // The store is shared, not copied: edits through either cursor change the same rows.
    std::shared_ptr<TableStore> store = source.d->store;
    const std::uint32_t sourceRow = source.d->view.row();
    if (d->store) {
        const QString keep = d->fileName;
        d->fileName.clear();  // a clone replaces its rows; it does not save them
        Close();
        d->fileName = keep;
    }
    // reset clears this cursor's filter, index, master link and range. keepSettings keeps its own.
    // Otherwise the source's settings are copied.
    if (reset) {
        d->filterText.clear();
        d->filtered = false;
        d->indexName.clear();
        d->indexFieldNames.clear();
        d->unlinkMaster();
        d->masterFields.clear();
        d->detailFields.clear();
        d->view.clearRange();
    } else if (!keepSettings && &source != this) {
        const Private &s = *source.d;
        // The source's index definitions are added by name; one this cursor already has keeps its
        // own fields.
        for (const IndexDef &def : s.indexDefs) {
            if (!d->findIndexDef(def.name))
                d->indexDefs.push_back(def);
        }
        d->indexName = s.indexName;
        d->indexFieldNames = s.indexFieldNames;
        d->filterText = s.filterText;
        d->filtered = s.filtered;
        d->filterOptions = s.filterOptions;
        if (s.view.hasRange())
            d->view.setRange(s.view.rangeStart(), s.view.rangeEnd());
        else
            d->view.clearRange();
        d->unlinkMaster();
        // The source's master is taken only when that would not make this cursor its own master or
        // close a cycle.
        if (s.master && s.master != this && !s.master->d->isAncestor(this)) {
            d->master = s.master;
            d->masterFields = s.masterFields;
            d->detailFields = s.detailFields;
            s.master->d->details.push_back(this);
        }
    }
    d->attach(std::move(store));
    // Start on source's row when this cursor shows it.
    if (sourceRow != NoRow && d->view.row() != sourceRow) {
        // positionOf gives nothing when this cursor's filter, range or master hides the source's
        // row; the cursor then keeps the position attach gave it.
        if (const auto p = d->view.positionOf(sourceRow))
            d->moveTo(*p);
    }
}

// --- Change log --------------------------------------------------------------------------------

int TClientDataSet::ChangeCount() const
{
    // A closed cursor reports no changes rather than throwing.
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
    return d->fields.count();
}

TField &TClientDataSet::Field(int index) const
{
    if (index < 0 || index >= d->fields.count())
        throw TableError(named(d->name, QStringLiteral("Veldnummer %1 bestaat niet").arg(index)));
    return *d->fields.at(index);
}

TField *TClientDataSet::FindField(const QString &name) const
{
    return d->fields.find(name);
}

TField &TClientDataSet::FieldByName(const QString &name) const
{
    if (TField *f = FindField(name))
        return *f;
    throw TableError(named(d->name, QStringLiteral("Veld '%1' niet gevonden").arg(name)));
}

// --- Filters, master links and ranges ----------------------------------------------------------

QString TClientDataSet::Filter() const
{
    return d->filterText;
}

void TClientDataSet::SetFilter(const QString &filter)
{
    // Setting an unchanged text does nothing, not even a check of its syntax.
    if (d->filterText == filter)
        return;
    // Only an active filter is recompiled now. A failed compile brings back the old text and its
    // filter before rethrowing.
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
        First();
        return;
    }
    // On a closed or unfiltered cursor the text is only stored. When filtered is on, it is parsed
    // once so that bad syntax is refused; field names are checked only when the filter is bound.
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
    First();
}

void TClientDataSet::SetMasterSource(TClientDataSet *master, const QString &masterFields, const QString &detailFields)
{
    // A master may not be this cursor, nor any cursor that has this one above it in its chain of
    // masters.
    if (master == this || (master && master->d->isAncestor(this)))
        throw TableError(named(d->name, QStringLiteral("Kringverwijzing in de hoofdtabellen")));
    const QStringList mf = splitNames(masterFields);
    // An empty detail list means the detail fields have the master fields' names. Example:
    // "Nr;Jaar" with "" gives the pairs Nr-Nr and Jaar-Jaar.
    const QStringList df = detailFields.isEmpty() ? mf : splitNames(detailFields);
    // Unlinking with a null master ignores both lists.
    if (master && (mf.isEmpty() || mf.size() != df.size()))
        throw TableError(named(d->name, QStringLiteral("De velden van hoofd- en detailtabel vormen geen paren")));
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
        d->view.setDetailColumns({});
        First();
        throw;
    }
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
    if (!d->view.hasIndex())
        throw TableError(named(d->name, QStringLiteral("A range needs an active index")));
    d->checkBrowseMode();
    d->view.checkRange(startValues, endValues);  // before anything changes
    d->view.setRange(startValues, endValues);
    First();
}

void TClientDataSet::CancelRange()
{
    if (!d->view.hasRange())
        return;
    d->view.clearRange();
    if (!d->store)
        return;
    d->checkBrowseMode();
    First();
}

// --- Navigation --------------------------------------------------------------------------------

void TClientDataSet::First()
{
    d->moveToEnd(false);
}

void TClientDataSet::Last()
{
    d->moveToEnd(true);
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
    const std::size_t size = d->view.size();
    // An empty view sets both edges and ignores the distance.
    if (size == 0) {
        d->view.setEdges(true, true);
        return 0;
    }
    if (distance == 0)
        return 0;
    const std::int64_t from = std::int64_t(d->view.pos());
    std::int64_t to = from + distance;
    bool hitEnd = false, hitStart = false;
    // Example: at position 3 of 5, MoveBy(4) stops at 4, sets eof and returns 1; MoveBy(-10) stops
    // at 0, sets bof and returns -3.
    if (to >= std::int64_t(size)) {
        to = std::int64_t(size) - 1;
        hitEnd = true;
    } else if (to < 0) {
        to = 0;
        hitStart = true;
    }
    if (to != from)
        d->moveTo(std::size_t(to));
    d->view.setEdges(hitStart, hitEnd);
    return int(to - from);
}

bool TClientDataSet::Eof() const
{
    // Const readers still catch up, so a change made through a clone or by the master is seen
    // here.
    d->catchUp();
    return d->view.eof();
}

bool TClientDataSet::Bof() const
{
    d->catchUp();
    return d->view.bof();
}

int TClientDataSet::RecordCount() const
{
    if (!d->store)
        return 0;
    d->catchUp();
    return int(d->view.size());
}

int TClientDataSet::RecNo() const
{
    if (!d->store)
        return 0;
    d->catchUp();
    // Counted from 1; 0 when no row is current.
    return d->view.row() == NoRow ? 0 : int(d->view.pos()) + 1;
}

bool TClientDataSet::IsEmpty() const
{
    return RecordCount() == 0;
}

bool TClientDataSet::Locate(const QString &fieldNames, const QVariant &values, LocateOptions options)
{
    d->checkActive();
    d->checkBrowseMode();
    LocateKey &key = d->locateKey;
    // Names are resolved again only when the text or the binding's generation has changed; options
    // and values are set on every call.
    if (fieldNames != d->locateNames || d->locateBinding != d->fields.generation()) {
        const QStringList names = splitNames(fieldNames);
        if (names.isEmpty())
            throw TableError(named(d->name, QStringLiteral("Zoeken heeft een veld nodig")));
        std::vector<int> columns;
        for (const QString &name : names) {
            TField *f = FindField(name);
            if (f && f->m_calculated)
                throw TableError(named(d->name, QStringLiteral("Zoeken op het berekende veld '%1' kan niet").arg(name)));
            // A presented field gives its bound column; any other name may still be a stored
            // column.
            int column = f ? f->m_column : -1;
            if (column < 0)
                column = d->store->findColumn(name);
            if (column < 0)
                throw TableError(named(d->name, QStringLiteral("Veld '%1' niet gevonden").arg(name)));
            columns.push_back(column);
        }
        key.columns = std::move(columns);
        key.values.resize(key.columns.size());
        d->locateNames = fieldNames;
        d->locateBinding = d->fields.generation();
    }
    key.caseInsensitive = options.testFlag(LocateOption::CaseInsensitive);
    key.partial = options.testFlag(LocateOption::PartialKey);
    const std::size_t count = key.columns.size();
    const auto columnType = [&](std::size_t i) { return d->store->columns()[std::size_t(key.columns[i])].type; };
    if (count == 1) {
        // When assignKey refuses a value, Locate returns false without moving.
        if (!fieldvalues::assignKey(key.values[0], values, columnType(0)))
            return false;
    } else {
        // Several fields need a list with exactly one value per field.
        const QVariantList list = values.toList();
        if (std::size_t(list.size()) != count)
            throw TableError(named(d->name, QStringLiteral("Zoeken heeft één waarde per veld nodig")));
        for (std::size_t i = 0; i < count; ++i) {
            if (!fieldvalues::assignKey(key.values[i], list.at(qsizetype(i)), columnType(i)))
                return false;
        }
    }
    d->refresh();
    const auto found = d->view.find(key);
    if (!found)
        return false;
    d->moveTo(*found);
    return true;
}

bool TClientDataSet::FindKey(const QVariantList &keyValues)
{
    d->checkActive();
    d->checkBrowseMode();
    if (!d->view.hasIndex())
        throw TableError(named(d->name, QStringLiteral("Zoeken op sleutel heeft een actieve index nodig")));
    const IndexKey &order = d->view.order();
    // Takes one value up to as many as the index has columns. Example: an index on A;B;C takes 1
    // to 3 values.
    if (keyValues.isEmpty() || std::size_t(keyValues.size()) > order.columns.size())
        throw TableError(named(d->name, QStringLiteral("Zoeken op sleutel neemt één tot %1 waarden").arg(order.columns.size())));
    std::vector<Value> &values = d->findKeyValues;
    values.resize(std::size_t(keyValues.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!fieldvalues::assignKey(values[i], keyValues.at(qsizetype(i)), d->store->columns()[std::size_t(order.columns[i])].type))
            return false;
    }
    d->refresh();
    const auto found = d->view.findKey(values);
    if (!found)
        return false;
    d->moveTo(*found);
    return true;
}

// --- Editing -----------------------------------------------------------------------------------

void TClientDataSet::Insert()
{
    d->checkActive();
    d->checkBrowseMode();
    d->refresh();
    // The buffer starts empty. Post adds the row with appendRow whatever position the view stood
    // on, and Append is the same call.
    d->beginEdit(Private::Pending::Insert);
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
    if (d->editing())
        return;
    d->catchUp();
    // An edit with no current row becomes an insert.
    if (d->view.row() == NoRow) {
        Insert();
        return;
    }
    d->beginEdit(Private::Pending::Edit);
}

void TClientDataSet::Post()
{
    d->checkActive();
    if (!d->editing())
        return;
    if (BeforePost)
        BeforePost(*this);
    if (!d->editing())
        return;  // the hook cancelled
    // Unique keys are checked after BeforePost, so values the hook sets are checked too.
    d->checkUniqueKeys();
    TableStore &store = *d->store;
    std::uint32_t row = d->view.row();
    if (d->inserting()) {
        for (int c = 0; c < store.columnCount(); ++c) {
            // For AutoInc columns, a null value gets the next number, and a given number raises
            // the counter. Example: posting 10 calls raiseAutoInc with 11.
            if (store.columns()[std::size_t(c)].type != FieldType::AutoInc)
                continue;
            Value &v = d->buffer[std::size_t(c)];
            if (v.isNull())
                v = Value::ofNumber(store.nextAutoInc());
            else
                store.raiseAutoInc(v.number + 1);
        }
        row = store.appendRow(d->buffer);
    } else {
        store.updateRow(row, d->buffer);
    }
    d->endEdit();
    d->view.invalidateAround(row);
    d->refresh();
    d->fetch();
}

void TClientDataSet::Cancel()
{
    if (!d->editing())
        return;
    d->endEdit();
    d->refresh();
    d->fetch();
}

void TClientDataSet::Delete()
{
    d->checkActive();
    // Deleting an insert that was never posted just cancels it.
    if (d->inserting()) {
        Cancel();
        return;
    }
    // A pending edit is cancelled, not posted, before the current row is removed.
    Cancel();
    d->refresh();
    if (d->view.row() == NoRow)
        throw TableError(named(d->name, QStringLiteral("Dit kan niet op een lege tabel")));
    d->store->deleteRow(d->view.row());
    d->refresh();
    d->fetch();
}

void TClientDataSet::EmptyDataSet()
{
    d->checkActive();
    Cancel();
    // The store is shared, so every cursor on it loses its rows.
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
