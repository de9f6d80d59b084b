/*
 * Converts field values between the Qt types callers use and the store's Value and cells. Readers
 * take a FieldRead and return its text as it is when it is stored as text; otherwise they
 * interpret its number by the field type through conv. Writers go the other way, and most of their
 * inputs pass through fromString or keyValue, so setters and look-up keys share one text parser. A
 * time without a date is put on dayZero both when read from a cell and when parsed from text, so
 * the two paths agree. Reader and setter errors throw TableError, while the key functions report a
 * misfit through ok or their result.
 */
#include "platform/FieldValues.h"

#include <optional>
#include <string>

#include "platform/Errors.h"

namespace dvtable::fieldvalues {

namespace {

// Cuts in UTF-16 units, not bytes. A width of 0 or less means no cut. If the cut would split a
// surrogate pair, it falls one unit earlier: with width 5 and a high surrogate at index 4, the
// result keeps 4 units.
QString truncated(const QString &text, int width)
{
    if (width <= 0 || text.size() <= width)
        return text;
    qsizetype cut = width;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

// Used by toColumnKind to turn a stored text into a number. Surrounding white space is ignored,
// and anything else that is not a whole number gives nothing.
std::optional<std::int64_t> parseNumber(const QString &text)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return std::int64_t(v);
}

// Only the first letter decides, so "yes", "True" and "t" read as true, and "no", "False" and
// "nope" read as false. "1" and "0" count only as the whole text, so "10" gives nothing, as do an
// empty text and any other first letter.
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

// Day zero of stored date-times: a time read as a date-time falls on it.
const QDate &dayZero()
{
    static const QDate d(1899, 12, 30);
    return d;
}

// Tries the forms in a fixed order: ISO with milliseconds, then space-separated with and without
// milliseconds, then a date alone at midnight, then a time alone on dayZero. The first valid
// result wins, and an invalid QDateTime means no form fitted.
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
            dt = QDateTime(dayZero(), tm);
    }
    return dt;
}

QString textOf(const FieldRead &r)
{
    // The viewed bytes are read as UTF-8 and copied into a new QString, so the result outlives the
    // view.
    return QString::fromUtf8(r.chars.data(), qsizetype(r.chars.size()));
}

} // namespace

// --- Reading -----------------------------------------------------------------------------------

QString toString(const FieldRead &r, FieldType type)
{
    // A null QString, which is empty, as the header promises.
    if (r.null)
        return QString();
    // A value stored as text is returned as it is, whatever the field type.
    if (r.text)
        return textOf(r);
    switch (type) {
    case FieldType::Boolean:
        // The same texts that fromBoolean stores in a text field.
        return r.number ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Date:
        return conv::cellToDate(r.number).toString(Qt::ISODate);
    case FieldType::Time: {
        const QTime t = conv::cellToTime(r.number);
        // Milliseconds appear only when they are not zero, so a cell of 14:23:38 with 500 ms reads
        // "14:23:38.500" and one with 0 ms reads "14:23:38".
        return t.toString(t.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
    }
    case FieldType::DateTime: {
        const QDateTime dt = conv::cellToDateTime(r.number);
        return dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    default:
        // Integer types, and any other type, read as the decimal number.
        return QString::number(r.number);
    }
}

int toInteger(const FieldRead &r, const QString &field)
{
    if (r.null)
        return 0;
    // A stored number is returned directly; only a stored text is parsed.
    if (!r.text)
        return int(r.number);
    const QString t = textOf(r);
    bool ok = false;
    // White space around the number is ignored, so " 42 " gives 42.
    const int v = t.trimmed().toInt(&ok);
    if (!ok)
        throw TableError(QStringLiteral("'%1' is not a valid integer value for field '%2'").arg(t, field));
    return v;
}

bool toBoolean(const FieldRead &r, const QString &field)
{
    if (r.null)
        return false;
    // Any non-zero number is true.
    if (!r.text)
        return r.number != 0;
    const QString t = textOf(r);
    // Uses the same letter rules as parseBool, so "Y" and "no" are accepted.
    const auto b = parseBool(t);
    if (!b)
        throw TableError(QStringLiteral("'%1' is not a valid boolean value for field '%2'").arg(t, field));
    return *b;
}

QDateTime toDateTime(const FieldRead &r, FieldType type, const QString &field)
{
    if (r.null)
        return QDateTime();
    // A text read as a date-time accepts the same forms as keys and setters do, through
    // parseDateTimeText.
    if (r.text) {
        const QString t = textOf(r);
        const QDateTime dt = parseDateTimeText(t);
        if (!dt.isValid())
            throw TableError(QStringLiteral("'%1' is not a valid date and time for field '%2'").arg(t, field));
        return dt;
    }
    switch (type) {
    case FieldType::Date: return QDateTime(conv::cellToDate(r.number), QTime(0, 0));
    case FieldType::Time: return QDateTime(dayZero(), conv::cellToTime(r.number));
    case FieldType::DateTime: return conv::cellToDateTime(r.number);
    // Integer, Boolean and text types have no date reading and throw.
    default: throw TableError(QStringLiteral("Field '%1' holds no date or time").arg(field));
    }
}

QVariant toVariant(const FieldRead &r, FieldType type)
{
    if (r.null)
        return QVariant();
    if (r.text)
        return textOf(r);
    if (type == FieldType::Boolean)
        return QVariant(r.number != 0);
    if (type == FieldType::Date)
        return QVariant(conv::cellToDate(r.number));
    if (type == FieldType::Time)
        return QVariant(conv::cellToTime(r.number));
    if (type == FieldType::DateTime)
        return QVariant(conv::cellToDateTime(r.number));
    // Integer types fall through to an int QVariant.
    return QVariant(int(r.number));
}

Value toValue(const FieldRead &r)
{
    if (r.null)
        return Value::null();
    // The text is copied into an owned std::string, so the Value stays valid after the view it was
    // read from changes.
    return r.text ? Value::ofText(std::string(r.chars)) : Value::ofNumber(r.number);
}

// --- Writing -----------------------------------------------------------------------------------

Value fromString(const QString &text, FieldType type, int width, const QString &field)
{
    // Text types keep the text, cut to width, without parsing it.
    if (isTextType(type))
        return Value::ofText(truncated(text, width).toStdString());
    // A blank or all-white-space text clears a non-text field instead of failing to parse.
    if (text.trimmed().isEmpty())
        return Value::null();
    bool ok = false;
    // Parses through keyValue, so a setter accepts exactly the texts a look-up key does. The
    // thrown error names the type through typeName.
    Value v = keyValue(QVariant(text), type, ok);
    if (!ok)
        throw TableError(QStringLiteral("'%1' is not a valid %2 value for field '%3'").arg(text, typeName(type), field));
    return v;
}

Value fromInteger(int value, FieldType type, int width, const QString &field)
{
    if (isTextType(type))
        return fromString(QString::number(value), type, width, field);
    if (type == FieldType::Boolean)
        return Value::ofNumber(value != 0);
    if (!isIntegerType(type))
        throw TableError(QStringLiteral("Field '%1' of type %2 takes no integer").arg(field, typeName(type)));
    return Value::ofNumber(value);
}

Value fromBoolean(bool value, FieldType type, int width, const QString &field)
{
    if (isTextType(type))
        return fromString(value ? QStringLiteral("True") : QStringLiteral("False"), type, width, field);
    if (type != FieldType::Boolean && !isIntegerType(type))
        throw TableError(QStringLiteral("Field '%1' of type %2 takes no Boolean").arg(field, typeName(type)));
    return Value::ofNumber(value ? 1 : 0);
}

Value fromDateTime(const QDateTime &value, FieldType type, int width, const QString &field)
{
    // An invalid value clears the field before the type is checked, so it never throws, even for
    // an integer field.
    if (!value.isValid())
        return Value::null();
    switch (type) {
    case FieldType::Date: return Value::ofNumber(conv::dateToCell(value.date()));
    case FieldType::Time: return Value::ofNumber(conv::timeToCell(value.time()));
    case FieldType::DateTime: return Value::ofNumber(conv::dateTimeToCell(value));
    case FieldType::String:
    // Written without milliseconds.
    case FieldType::Memo: return fromString(value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), type, width, field);
    default:
        // Integer and Boolean fields take no date or time.
        throw TableError(QStringLiteral("Field '%1' of type %2 takes no date or time").arg(field, typeName(type)));
    }
}

Value fromVariant(const QVariant &value, FieldType type, int width, const QString &field)
{
    if (!value.isValid() || value.isNull())
        return Value::null();
    switch (value.typeId()) {
    case QMetaType::QString: return fromString(value.toString(), type, width, field);
    case QMetaType::Bool: return fromBoolean(value.toBool(), type, width, field);
    // A QDate becomes a date-time at midnight and a QTime one on dayZero, so the toDateTime
    // readers give the same values back.
    case QMetaType::QDate: return fromDateTime(QDateTime(value.toDate(), QTime(0, 0)), type, width, field);
    case QMetaType::QTime: return fromDateTime(QDateTime(dayZero(), value.toTime()), type, width, field);
    case QMetaType::QDateTime: return fromDateTime(value.toDateTime(), type, width, field);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // An integer field keeps the full 64-bit value. Other fields go through fromInteger, which
        // takes an int.
        if (isIntegerType(type))
            return Value::ofNumber(value.toLongLong());
        return fromInteger(value.toInt(), type, width, field);
    // Any other kind, a double for one, is passed on as its text.
    default: return fromString(value.toString(), type, width, field);
    }
}

// --- Keys --------------------------------------------------------------------------------------

Value keyValue(const QVariant &v, FieldType type, bool &ok)
{
    // A null QVariant gives a null key with ok still true: an empty key is no misfit.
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
        // Text is trimmed before parsing; any other variant converts directly. Either way the
        // conversion sets ok.
        const qlonglong n = v.typeId() == QMetaType::QString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
        return Value::ofNumber(n);
    }
    case FieldType::Boolean: {
        if (v.typeId() == QMetaType::QString) {
            const auto b = parseBool(v.toString());
            ok = b.has_value();
            // An unreadable text sets ok to false and still gives 0.
            return Value::ofNumber(b.value_or(false) ? 1 : 0);
        }
        return Value::ofNumber(v.toBool() ? 1 : 0);
    }
    case FieldType::Date: {
        // A text key is reduced to its date part, so "yyyy-MM-dd HH:mm:ss" matches the day.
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
    // Reached only for a type the switch does not list.
    ok = false;
    return Value::null();
}

bool assignKey(Value &out, const QVariant &v, FieldType type)
{
    // Works like keyValue but writes into out in place, so repeated look-ups reuse its buffer;
    // resize keeps the capacity the string already has.
    if (isTextType(type) && v.typeId() == QMetaType::QString) {
        // The common look-up by an ASCII text: copied into the reused buffer without a conversion.
        const QString text = v.toString();
        const qsizetype n = text.size();
        const char16_t *u = reinterpret_cast<const char16_t *>(text.utf16());
        out.text.resize(std::size_t(n));
        // Each UTF-16 unit below 0x80 is copied as one byte. At the first unit of 0x80 or above,
        // the whole buffer is replaced by the UTF-8 conversion and the loop stops.
        for (qsizetype i = 0; i < n; ++i) {
            if (u[i] >= 0x80) {
                out.text = text.toStdString();
                break;
            }
            out.text[std::size_t(i)] = char(u[i]);
        }
        // An empty text counts as a null key.
        out.kind = out.text.empty() ? Value::Null : Value::Text;
        out.number = 0;
        return true;
    }
    // Int and LongLong keys for an integer column skip keyValue.
    if (isIntegerType(type) && (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)) {
        out.kind = Value::Number;
        out.number = v.toLongLong();
        out.text.clear();
        return true;
    }
    bool ok = false;
    // Every other pairing takes the general path, and its ok becomes the result.
    out = keyValue(v, type, ok);
    return ok;
}

bool toColumnKind(Value &v, FieldType type)
{
    // A null value fits any column.
    if (v.isNull())
        return true;
    if (isTextType(type)) {
        // A number in a text column becomes its decimal text, so 42 becomes "42".
        if (v.kind == Value::Number)
            v = Value::ofText(std::to_string(v.number));
        return true;
    }
    if (v.kind == Value::Text) {
        // A text in a numeric column must be a whole number, with white space allowed around it: "
        // 42 " becomes 42. "4x" returns false and leaves v unchanged.
        const auto n = parseNumber(QString::fromStdString(v.text));
        if (!n)
            return false;
        v = Value::ofNumber(*n);
    }
    // A number in a non-text column is left as it is.
    return true;
}

} // namespace dvtable::fieldvalues
