/*
 * Keeps the list of fields a cursor presents and ties them to a table's columns. Both declare and
 * bind rebuild that list: automatic fields come first, and only when no data field is declared;
 * then the declared fields in order, and each calculated field gets the next value slot. bind then
 * resolves every data field to a column by name and checks its type. find caches its hits, and
 * each rebuild empties the cache so no cached pointer outlives an automatic field.
 */
#include "platform/FieldBinding.h"

#include <utility>

#include "platform/Errors.h"

namespace dvtable {

FieldBinding::FieldBinding(TClientDataSet *owner)
    : m_owner(owner)
{
}

TField &FieldBinding::declare(const QString &name, FieldType type, int size, bool calculated)
{
    m_declared.emplace_back(new TField(m_owner, name, type, size, calculated));
    rebuildList();
    return *m_declared.back();
}

bool FieldBinding::declaresData() const
{
    for (const auto &f : m_declared) {
        if (!f->m_calculated)
            return true;
    }
    return false;
}

void FieldBinding::rebuildList()
{
    m_fields.clear();
    // Cached pointers may point at automatic fields that a new bind replaces, so the cache is
    // cleared with the list.
    m_lookup.clear();
    if (!declaresData()) {
        for (const auto &f : m_autoFields)
            m_fields.push_back(f.get());
    }
    for (const auto &f : m_declared)
        m_fields.push_back(f.get());
    int calculated = 0;
    for (TField *f : m_fields) {
        if (f->m_calculated)
            f->m_slot = calculated++;
    }
    // Slots follow list order: with calculated fields A and B, A gets slot 0 and B slot 1, and two
    // null values are held.
    m_calcValues.assign(std::size_t(calculated), Value::null());
}

void FieldBinding::bind(const TableStore &store)
{
    // The generation moves before any check, so it has moved even when this bind throws.
    ++m_generation;
    m_autoFields.clear();
    if (!declaresData()) {
        for (const Column &c : store.columns()) {
            bool shadowed = false;
            for (const auto &f : m_declared)
                shadowed = shadowed || f->m_name.compare(c.name, Qt::CaseInsensitive) == 0;
            if (!shadowed)
                m_autoFields.emplace_back(new TField(m_owner, c.name, c.type, c.type == FieldType::String ? c.size : 0, false));
        }
    }
    rebuildList();
    for (TField *f : m_fields) {
        if (f->m_calculated)
            continue;
        const int column = store.findColumn(f->m_name);
        if (column < 0)
            throw TableError(QStringLiteral("Veld '%1' niet gevonden").arg(f->m_name));
        const FieldType stored = store.columns()[std::size_t(column)].type;
        if (!typesMatch(f->m_type, stored)) {
            throw TableError(QStringLiteral("Veld '%1' heeft het verkeerde type: verwacht %2, gevonden %3")
                                 .arg(f->m_name, typeName(f->m_type), typeName(stored)));
        }
        f->m_column = column;
    }
}

void FieldBinding::unbind()
{
    clearCalculated();
    for (TField *f : m_fields) {
        if (!f->m_calculated)
            f->m_column = -1;
    }
}

TField *FieldBinding::find(const QString &name) const
{
    // Keys are the names exactly as callers pass them, so "naam" and "Naam" are cached apart; a
    // miss is never cached.
    const auto it = m_lookup.constFind(name);
    if (it != m_lookup.constEnd())
        return it.value();
    TField *found = nullptr;
    // A calculated field wins over a stored field of the same name.
    for (TField *f : m_fields) {
        if (f->m_name.compare(name, Qt::CaseInsensitive) == 0 && (!found || f->m_calculated)) {
            found = f;
            if (f->m_calculated)
                break;
        }
    }
    if (found)
        m_lookup.insert(name, found);
    return found;
}

const Value *FieldBinding::calcValue(const TField &f) const
{
    if (f.m_slot < 0 || std::size_t(f.m_slot) >= m_calcValues.size())
        return nullptr;
    return &m_calcValues[std::size_t(f.m_slot)];
}

Value *FieldBinding::calcValue(const TField &f)
{
    // Shares the const overload's bounds check.
    return const_cast<Value *>(std::as_const(*this).calcValue(f));
}

void FieldBinding::clearCalculated()
{
    for (Value &v : m_calcValues)
        v = Value::null();
}

} // namespace dvtable
