#pragma once

// The conversions between a field's values as callers see them (QString, int, bool, QDateTime,
// QVariant) and as the row store keeps them (dvtable::Value and cells; see TableStore.h): what the
// TField getters return, what its setters store, and how look-up keys, range bounds and a master's
// key are brought to a column's kind.
//
// Errors: a conversion the field cannot take throws TableError naming the field and the value;
// the key conversions report a misfit through their result instead, because a key that cannot be
// a column's value simply finds nothing.
// Lifetime: stateless functions; a FieldRead views memory it does not own (see there).
// Threads: any; nothing here is shared.

#include <cstdint>
#include <string_view>

#include <QDateTime>
#include <QString>
#include <QVariant>

#include "platform/FieldType.h"
#include "platform/TableStore.h"

namespace dvtable {

// A field's value as read, without a copy. chars views the store's text arena, the edit buffer or
// the calculated values, and is valid until the next change of any of them.
struct FieldRead
{
    bool null = true;
    bool text = false;  // chars holds the value; otherwise number does
    std::int64_t number = 0;
    std::string_view chars;
};

namespace fieldvalues {

// Reading a field whose values are stored as type. The empty value reads as "", 0, false, an
// invalid date or a null QVariant.
QString toString(const FieldRead &r, FieldType type);
int toInteger(const FieldRead &r, const QString &field);
bool toBoolean(const FieldRead &r, const QString &field);
QDateTime toDateTime(const FieldRead &r, FieldType type, const QString &field);
QVariant toVariant(const FieldRead &r, FieldType type);
Value toValue(const FieldRead &r);

// What a setter stores in a field whose values are stored as type. width cuts a text (0: no
// width); the empty value clears.
Value fromString(const QString &text, FieldType type, int width, const QString &field);
Value fromInteger(int value, FieldType type, int width, const QString &field);
Value fromBoolean(bool value, FieldType type, int width, const QString &field);
Value fromDateTime(const QDateTime &value, FieldType type, int width, const QString &field);
Value fromVariant(const QVariant &value, FieldType type, int width, const QString &field);

// A key value for a column of type: texts as they are, numbers as integers, dates and times as
// their cells. ok is false when v cannot be such a value.
Value keyValue(const QVariant &v, FieldType type, bool &ok);
// As keyValue, into out, whose text buffer is reused: look-ups repeat. False when v does not fit.
bool assignKey(Value &out, const QVariant &v, FieldType type);
// Brings v to the kind of a column of type (a number to text, a numeric text to a number); false
// when a text is no number.
bool toColumnKind(Value &v, FieldType type);

} // namespace fieldvalues
} // namespace dvtable
