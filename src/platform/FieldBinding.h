#pragma once

// The fields one cursor presents, and what binds them to a table.
//
// A cursor declares data fields (AddField) and calculated fields (AddCalcField). When it declares
// no data field it presents one made at bind for every stored column its declarations do not
// shadow, followed by its calculated fields. At bind every presented data field is tied to its
// stored column by name; every calculated field has a slot in the calculated values held here,
// emptied before each run of the cursor's OnCalcFields.
//
// Errors: bind throws TableError for a missing or mistyped field; the cursor then unbinds, so no
// field stays half bound.
// Lifetime: owned by its cursor. A declared field lives as long as the binding; the fields made at
// bind live until the next bind.
// Threads: the cursor's.

#include <cstdint>
#include <memory>
#include <vector>

#include <QHash>
#include <QString>

#include "platform/TClientDataSet.h"
#include "platform/TableStore.h"

namespace dvtable {

class FieldBinding
{
public:
    explicit FieldBinding(TClientDataSet *owner);
    FieldBinding(const FieldBinding &) = delete;
    FieldBinding &operator=(const FieldBinding &) = delete;

    // Adds a declared field; the cursor allows it only while it is closed.
    TField &declare(const QString &name, FieldType type, int size, bool calculated);
    const std::vector<std::unique_ptr<TField>> &declared() const { return m_declared; }

    // Ties the presented fields to store's columns (see above).
    void bind(const TableStore &store);
    // Unties them and empties the calculated values.
    void unbind();
    // Moves at every bind: column numbers a caller resolved earlier are stale when it moved.
    std::uint64_t generation() const { return m_generation; }

    // The presented fields, in order.
    int count() const { return int(m_fields.size()); }
    TField *at(int index) const { return m_fields[std::size_t(index)]; }
    // Without regard to case; a calculated field wins over a data field of the same name.
    TField *find(const QString &name) const;

    // The calculated values, one per calculated field (TField's slot).
    bool hasCalculated() const { return !m_calcValues.empty(); }
    Value *calcValue(const TField &f);  // nullptr for a field without a slot
    const Value *calcValue(const TField &f) const;
    void clearCalculated();

private:
    bool declaresData() const;
    void rebuildList();

    TClientDataSet *m_owner;
    std::vector<std::unique_ptr<TField>> m_declared;    // in order of declaration
    std::vector<std::unique_ptr<TField>> m_autoFields;  // made at bind when no data field is declared
    std::vector<TField *> m_fields;
    mutable QHash<QString, TField *> m_lookup;
    std::vector<Value> m_calcValues;
    std::uint64_t m_generation = 0;
};

} // namespace dvtable
