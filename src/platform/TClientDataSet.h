#pragma once

// The in-memory table facility: typed tables held in memory, bound to XML data-packet files.
//
// A TClientDataSet is one cursor. Cursors opened from a file, created empty or cloned from
// another cursor share one row store; each cursor has its own current row, index, filter,
// master link or range, presented fields, state, calculated-field handler and hooks.
//
//     TClientDataSet cdsQUV(QStringLiteral("cdsQUV"));
//     cdsQUV.AddFieldDef(QStringLiteral("MemberID"), FieldType::String, 20);   // stored definition
//     ...
//     cdsQUV.AddField(QStringLiteral("MemberID"), FieldType::String, 20);      // presented fields
//     cdsQUV.AddCalcField(QStringLiteral("AName"), FieldType::String, 40);     // may shadow a stored column
//     cdsQUV.AddIndexDef(QStringLiteral("cdsQUVIndex1"), QStringLiteral("MemberID;ActionNr"));
//     cdsQUV.SetIndexName(QStringLiteral("cdsQUVIndex1"));
//     cdsQUV.SetMasterSource(&cdsMembers, QStringLiteral("MemberID"));
//     cdsQUV.OnCalcFields = [](TClientDataSet &ds) { ds.FieldByName("AName").SetAsString(...); };
//     cdsQUV.SetFileName(dir + QStringLiteral("QUV.xml"));
//     if (!QFile::exists(cdsQUV.FileName())) { cdsQUV.CreateDataSet(); cdsQUV.SaveToFile(); }
//     cdsQUV.Open();
//     for (cdsQUV.First(); !cdsQUV.Eof(); cdsQUV.Next())
//         if (cdsQUV.FieldByName("ActionID").IsNull()) ...
//     cdsQUV.Edit(); cdsQUV.FieldByName("DataName").SetAsString("1234"); cdsQUV.Post();
//     cdsQUV.Close();   // the close rule writes the file when the data changed
//
// Errors: TableError for everything the facility itself refuses (bad packet, missing or
// mistyped field, operation on a closed table, create without definitions, unique key, bad
// filter); FileSystemError when a file cannot be read or written; errors raised by hooks and
// handlers pass through unchanged.
//
// Values: every value may be empty (null). An empty value reads as "", 0, false or an invalid
// date. A text field stores the empty text as empty: SetAsString("") makes the field null.
// Field names match without regard to case everywhere.
//
// Threads: a table and all its cursors belong to one thread; nothing here locks.

#include <functional>
#include <memory>
#include <vector>

#include <QDateTime>
#include <QFlags>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "platform/FieldType.h"

class TClientDataSet;

namespace dvtable {
class FieldBinding;
}

enum class DataSetState { Inactive, Browse, Edit, Insert, CalcFields };

enum class IndexOption {
    Primary = 0x1,
    Unique = 0x2,
    Descending = 0x4,
    CaseInsensitive = 0x8,
};
Q_DECLARE_FLAGS(IndexOptions, IndexOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(IndexOptions)

enum class LocateOption {
    CaseInsensitive = 0x1,
    PartialKey = 0x2,
};
Q_DECLARE_FLAGS(LocateOptions, LocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(LocateOptions)

enum class FilterOption {
    CaseInsensitive = 0x1,   // the default: filters compare texts without regard to case
    NoPartialCompare = 0x2,  // a trailing * in a literal is a plain character
};
Q_DECLARE_FLAGS(FilterOptions, FilterOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(FilterOptions)

// One column of a table's stored definition.
struct FieldDef
{
    QString name;
    FieldType type = FieldType::String;
    int size = 0;  // width of a String field; 0 for the other kinds
};

// One index of a cursor. fields lists field names separated by ';'.
struct IndexDef
{
    QString name;
    QString fields;
    IndexOptions options;
};

// A field a cursor presents: a stored column bound by name at open, or a calculated field.
// Owned by its cursor; a declared field lives as long as the cursor. The fields a cursor makes for
// itself when it declares none live until the cursor opens again.
class TField
{
public:
    TField(const TField &) = delete;
    TField &operator=(const TField &) = delete;

    QString FieldName() const { return m_name; }
    FieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    bool IsCalculated() const { return m_calculated; }
    TClientDataSet &DataSet() const { return *m_dataSet; }

    bool IsNull() const;
    QString AsString() const;
    int AsInteger() const;
    bool AsBoolean() const;
    QDateTime AsDateTime() const;  // Date gives midnight; Time falls on 1899-12-30, day zero
    QVariant Value() const;        // a null QVariant when empty

    // Writing a stored field needs Edit or Insert state; a calculated field can be written in any
    // state. A text longer than the width is cut to the width. A text that is no number for a
    // numeric field is a TableError.
    void SetAsString(const QString &value);
    void SetAsInteger(int value);
    void SetAsBoolean(bool value);
    void SetAsDateTime(const QDateTime &value);
    void SetValue(const QVariant &value);  // a null or invalid QVariant clears
    void Clear();

private:
    friend class TClientDataSet;
    friend class dvtable::FieldBinding;
    TField(TClientDataSet *dataSet, const QString &name, FieldType type, int size, bool calculated);

    TClientDataSet *m_dataSet;
    QString m_name;
    FieldType m_type;
    int m_size;
    bool m_calculated;
    int m_column = -1;  // stored column while open; -1 for a calculated field or when closed
    int m_slot = -1;    // position of a calculated field's value in the cursor's calculated values
};

class TClientDataSet
{
public:
    using NotifyEvent = std::function<void(TClientDataSet &)>;

    explicit TClientDataSet(const QString &name = QString());
    ~TClientDataSet();

    TClientDataSet(const TClientDataSet &) = delete;
    TClientDataSet &operator=(const TClientDataSet &) = delete;

    // The component name used in log lines ("cdsQUV").
    QString Name() const;
    void SetName(const QString &name);

    // --- Declarations -----------------------------------------------------------------------
    // The stored definition: the columns in their order, used by CreateDataSet.
    void AddFieldDef(const QString &name, FieldType type, int size = 0);
    void SetFieldDefs(const std::vector<FieldDef> &defs);
    const std::vector<FieldDef> &FieldDefs() const;

    // The presented fields. A cursor that declares no data field presents every stored column.
    // Declaring is allowed only while the cursor is closed (TableError otherwise).
    TField &AddField(const QString &name, FieldType type, int size = 0);
    TField &AddCalcField(const QString &name, FieldType type, int size = 0);

    // Indexes of this cursor; the active one orders it. Rows with equal keys keep stored order.
    void AddIndexDef(const QString &name, const QString &fields, IndexOptions options = {});
    const std::vector<IndexDef> &IndexDefs() const;
    QString IndexName() const;
    void SetIndexName(const QString &name);  // empty: stored order; unknown name: TableError
    QString IndexFieldNames() const;
    void SetIndexFieldNames(const QString &fields);  // an ad-hoc ascending index; empty: none

    // --- Hooks --------------------------------------------------------------------------------
    // Run at every fetch of a row (open, move, filter or index change, master move, post) with the
    // calculated values emptied first, and during Edit and Insert after each field assignment.
    NotifyEvent OnCalcFields;
    // After Insert or Append, before the caller sets a field.
    NotifyEvent AfterInsert;
    // Before a row is posted; may set fields or throw to refuse (the row then stays in Edit or
    // Insert with its values and the error reaches the caller of Post).
    NotifyEvent BeforePost;

    // --- File binding and life ----------------------------------------------------------------
    QString FileName() const;
    void SetFileName(const QString &fileName);  // kept even when a later load fails

    bool Active() const;
    DataSetState State() const;

    // An open cursor: nothing. Otherwise loads FileName and binds the declared fields by name
    // (TableError for a missing or mistyped field, a bad packet, or no file name; FileSystemError
    // when the file cannot be read). On failure the cursor stays closed and the file untouched.
    void Open();
    // The close rule: a cursor with a file name writes it when the data changed since it was
    // loaded or the file no longer exists. A pending edit is cancelled. Releases this cursor's
    // share of the rows; filter, index and master settings are kept. A failed write throws and
    // leaves the cursor open.
    void Close();
    // Closes as Close does, but without its write: whatever changed since the load is lost. The
    // file name stays.
    void CloseWithoutWriting();
    // An empty open table from FieldDefs (or, when none, from the declared data fields).
    // TableError when there is no definition.
    void CreateDataSet();
    // Writes the packet to fileName, or to FileName when empty, atomically. Unmerged changes are
    // written as a change log. Writing to FileName counts as bringing the file up to date.
    void SaveToFile(const QString &fileName = QString());
    // Sets the file name and opens.
    void LoadFromFile(const QString &fileName);
    // The packet as bytes, and opening from bytes: an open cursor is closed first (close rule),
    // a packet that does not read changes nothing, and the file name is left as it is.
    QByteArray XMLData() const;
    void SetXMLData(const QByteArray &packet);

    // Makes this cursor a clone of source: it shares source's rows and change log, with its own
    // current row (source's, when visible). reset true starts with no index,
    // filter, master link or range; reset false with keepSettings false takes over source's index
    // (and index definitions), filter, master link and range; keepSettings true keeps this
    // cursor's own. The clone presents its declared fields, or every stored column. TableError
    // when source is closed. The clone keeps the rows alive after source closes, until it is
    // cloned again or closed. A clone has no file name of its own unless one is set.
    void CloneCursor(TClientDataSet &source, bool reset = true, bool keepSettings = false);

    // --- Change log ---------------------------------------------------------------------------
    int ChangeCount() const;  // rows with a pending change; 0 on a closed table
    bool ChangedSinceLoad() const;
    // Moves whenever the rows this cursor shares may have changed: any change of rows or values,
    // and every load (a reopened table never repeats an earlier value). Clones of one table share
    // it; 0 while closed. Lets a reader keep something derived from the rows and rebuild it only
    // when this moved.
    quint64 RowsVersion() const;
    // Posts a modified pending edit or cancels an unmodified one, then folds every change into
    // the rows. TableError on a closed table.
    void MergeChangeLog();

    // --- Fields -------------------------------------------------------------------------------
    int FieldCount() const;
    TField &Field(int index) const;
    TField *FindField(const QString &name) const;
    TField &FieldByName(const QString &name) const;  // TableError "Veld 'X' niet gevonden"

    // --- Filters, master links and ranges -----------------------------------------------------
    QString Filter() const;
    void SetFilter(const QString &filter);  // TableError when it does not parse (while filtered)
    bool Filtered() const;
    void SetFiltered(bool on);
    FilterOptions GetFilterOptions() const;
    void SetFilterOptions(FilterOptions options);

    // This cursor shows the rows whose detailFields equal master's masterFields on master's
    // current row (names separated by ';'; detailFields empty means the same names). nullptr
    // removes the link.
    void SetMasterSource(TClientDataSet *master, const QString &masterFields,
                         const QString &detailFields = QString());
    TClientDataSet *MasterSource() const;
    QString MasterFields() const;
    QString DetailFields() const;

    // A range on the leading fields of the active index, ends included. Bounds that do not fit
    // those fields are a TableError, and so is a later index change or open that they do not fit.
    void SetRange(const QVariantList &startValues, const QVariantList &endValues);
    void CancelRange();

    // --- Navigation ---------------------------------------------------------------------------
    // Moving away from a pending edit posts it when modified and cancels it otherwise.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);  // returns the distance moved
    bool Eof() const;
    bool Bof() const;
    int RecordCount() const;  // rows in view: filter, master link and range applied
    int RecNo() const;        // 1-based position in view, 0 when empty
    bool IsEmpty() const;

    // The first row in cursor order whose fields (';'-separated) equal values (a QVariantList
    // for several fields). Without options texts compare exactly (case and length count). Not
    // found: false, and the cursor stays where it was.
    bool Locate(const QString &fieldNames, const QVariant &values, LocateOptions options = {});
    // Exact look-up on the leading fields of the active index; TableError without an index.
    bool FindKey(const QVariantList &keyValues);

    // --- Editing ------------------------------------------------------------------------------
    void Insert();
    void Append();
    void Edit();    // on an empty view starts an Insert
    void Post();    // in Browse state: nothing; stands on the posted row afterwards
    void Cancel();
    void Delete();  // TableError on an empty view
    void EmptyDataSet();
    bool Modified() const;  // a field was set since Edit or Insert

    // Bytes held by the rows this cursor shares (values, text, order and index arrays); 0 closed.
    std::size_t memoryUsage() const;

private:
    friend class TField;
    struct Private;
    std::unique_ptr<Private> d;
};
