#include "platform/DataPacket.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include <QDateTime>
#include <QString>

#include <pugixml.hpp>

#include "platform/Errors.h"
#include "platform/TableStore.h"

namespace dvtable {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw TableError(message);
}

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

bool isValidUtf8(const char *data, std::size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *end = p + size;
    while (p < end) {
        // Eight ASCII bytes at a time: the common case.
        if (end - p >= 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, p, 8);
            if (!(chunk & 0x8080808080808080ull)) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

// The encoding to parse with: a byte-order mark or UTF-16/32 layout lets pugixml decide; a Latin-1
// declaration, or bytes that are no UTF-8, are read as Latin-1; everything else is UTF-8.
pugi::xml_encoding chooseEncoding(const char *data, std::size_t size)
{
    const auto *u = reinterpret_cast<const unsigned char *>(data);
    if (size >= 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE)))
        return pugi::encoding_auto;
    if (size >= 4 && (u[0] == 0 || u[1] == 0))
        return pugi::encoding_auto;
    if (size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        return pugi::encoding_utf8;
    if (size > 5 && std::memcmp(data, "<?xml", 5) == 0) {
        const std::size_t limit = std::min<std::size_t>(size, 200);
        const std::string_view head(data, limit);
        const std::size_t end = head.find("?>");
        const std::string_view decl = head.substr(0, end);
        const std::size_t at = decl.find("encoding");
        if (at != std::string_view::npos) {
            std::string name;
            for (std::size_t i = at + 8; i < decl.size(); ++i) {
                const char c = decl[i];
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
                    name += char(std::tolower(static_cast<unsigned char>(c)));
                else if (!name.empty())
                    break;
            }
            if (name == "iso-8859-1" || name == "latin1" || name == "latin-1" || name == "windows-1252"
                || name == "cp1252" || name == "iso8859-1") {
                return pugi::encoding_latin1;
            }
        }
    }
    return isValidUtf8(data, size) ? pugi::encoding_utf8 : pugi::encoding_latin1;
}

struct TypeInfo
{
    FieldType type;
    bool canonical;  // the written form is the one this reader maps to the type
};

TypeInfo mapFieldType(std::string_view fieldType, std::string_view subType)
{
    const bool textSub = equalsIgnoreCase(subType, "Text") || equalsIgnoreCase(subType, "WideText");
    if (fieldType == "string")
        return {FieldType::String, subType.empty()};
    if (fieldType == "i4") {
        if (equalsIgnoreCase(subType, "Autoinc"))
            return {FieldType::AutoInc, true};
        return {FieldType::Integer, subType.empty()};
    }
    if (fieldType == "i2")
        return {FieldType::SmallInt, subType.empty()};
    if (fieldType == "boolean")
        return {FieldType::Boolean, subType.empty()};
    if (fieldType == "bin.hex" && textSub)
        return {FieldType::Memo, equalsIgnoreCase(subType, "Text")};
    if (fieldType == "date")
        return {FieldType::Date, subType.empty()};
    if (fieldType == "time")
        return {FieldType::Time, subType.empty()};
    if (fieldType == "dateTime")
        return {FieldType::DateTime, subType.empty()};
    if (fieldType == "i1" || fieldType == "ui1" || fieldType == "ui2" || fieldType == "ui4" || fieldType == "i8")
        return {FieldType::Integer, false};
    // string.uni, r8, fixed, blobs and the rest: their text is kept as it is.
    return {FieldType::String, false};
}

bool parseInteger(std::string_view text, std::int64_t &out)
{
    const char *b = text.data();
    const char *e = b + text.size();
    if (b != e && *b == '+')
        ++b;
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e && b != e && out != NullCell;
}

bool digits(std::string_view s, std::size_t at, std::size_t count, int &out)
{
    if (at + count > s.size())
        return false;
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// YYYYMMDD or YYYY-MM-DD.
bool parseDate(std::string_view s, QDate &date, std::size_t &used)
{
    int y, m, d;
    if (digits(s, 0, 4, y) && s.size() >= 10 && s[4] == '-' && digits(s, 5, 2, m) && s[7] == '-'
        && digits(s, 8, 2, d)) {
        used = 10;
    } else if (digits(s, 0, 4, y) && digits(s, 4, 2, m) && digits(s, 6, 2, d)) {
        used = 8;
    } else {
        return false;
    }
    date = QDate(y, m, d);
    return date.isValid();
}

// HH:MM:SS, then optionally mmm or .mmm (the platform writes 14:23:38000).
bool parseTime(std::string_view s, QTime &time)
{
    int h, m, sec = 0, ms = 0;
    if (!digits(s, 0, 2, h) || s.size() < 5 || s[2] != ':' || !digits(s, 3, 2, m))
        return false;
    std::size_t at = 5;
    if (s.size() > at) {
        if (s[at] != ':' || !digits(s, at + 1, 2, sec))
            return false;
        at += 3;
        if (s.size() > at && (s[at] == '.' || s[at] == ','))
            ++at;
        if (s.size() > at) {
            const std::size_t n = s.size() - at;
            if (n > 3 || !digits(s, at, n, ms))
                return false;
            for (std::size_t i = n; i < 3; ++i)
                ms *= 10;
        }
    }
    time = QTime(h, m, sec, ms);
    return time.isValid();
}

bool parseValue(FieldType type, std::string_view text, Cell &cell)
{
    switch (type) {
    case FieldType::Integer:
    case FieldType::SmallInt:
    case FieldType::AutoInc:
        return parseInteger(text, cell);
    case FieldType::Boolean:
        if (equalsIgnoreCase(text, "TRUE") || text == "1") {
            cell = 1;
            return true;
        }
        if (equalsIgnoreCase(text, "FALSE") || text == "0") {
            cell = 0;
            return true;
        }
        return false;
    case FieldType::Date: {
        QDate d;
        std::size_t used;
        if (!parseDate(text, d, used) || used != text.size())
            return false;
        cell = conv::dateToCell(d);
        return true;
    }
    case FieldType::Time: {
        QTime t;
        if (!parseTime(text, t))
            return false;
        cell = conv::timeToCell(t);
        return true;
    }
    case FieldType::DateTime: {
        QDate d;
        std::size_t used;
        if (!parseDate(text, d, used))
            return false;
        QTime t(0, 0);
        if (used < text.size()) {
            if (text[used] != 'T' && text[used] != ' ')
                return false;
            if (!parseTime(text.substr(used + 1), t))
                return false;
        }
        cell = conv::dateTimeToCell(QDateTime(d, t));
        return true;
    }
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    return false;
}

struct LoadedColumn
{
    bool text;
    FieldType type;
};

struct ChangeEntry
{
    std::uint32_t original = 0;  // 1-based packet row this row modifies; 0 for none
    std::uint8_t kind = 0;
};

class Reader
{
public:
    std::shared_ptr<TableStore> read(QByteArray &bytes)
    {
        char *data = bytes.data();
        const std::size_t size = std::size_t(bytes.size());
        if (size == 0)
            fail(QStringLiteral("Invalid data packet: the file is empty"));
        const unsigned flags = pugi::parse_escapes | pugi::parse_wconv_attribute;
        const pugi::xml_parse_result result =
            m_doc.load_buffer_inplace(data, size, flags, chooseEncoding(data, size));
        if (!result) {
            fail(QStringLiteral("Invalid data packet: %1 at offset %2")
                     .arg(q(result.description()))
                     .arg(qlonglong(result.offset)));
        }
        const pugi::xml_node root = m_doc.document_element();
        if (std::strcmp(root.name(), "DATAPACKET") != 0)
            fail(QStringLiteral("Invalid data packet: the root element is not DATAPACKET"));
        const pugi::xml_node metadata = root.child("METADATA");
        if (!metadata)
            fail(QStringLiteral("Invalid data packet: METADATA missing"));
        const pugi::xml_node fields = metadata.child("FIELDS");
        if (!fields)
            fail(QStringLiteral("Invalid data packet: FIELDS missing"));

        m_store = std::make_shared<TableStore>();
        readFields(fields);
        readParams(metadata.child("PARAMS"));
        readRows(root.child("ROWDATA"), size);
        if (m_changeLogged)
            resolveChangeLog();
        m_store->finishLoading();
        m_store->raiseAutoInc(m_autoIncValue);
        return std::move(m_store);
    }

private:
    void readFields(const pugi::xml_node &fields)
    {
        for (pugi::xml_node field = fields.first_child(); field; field = field.next_sibling()) {
            if (field.type() != pugi::node_element)
                continue;
            if (std::strcmp(field.name(), "FIELD") != 0)
                fail(QStringLiteral("Invalid data packet: unexpected element %1 in FIELDS").arg(q(field.name())));
            Column column;
            std::string_view subType;
            bool hasName = false, hasType = false;
            for (pugi::xml_attribute a = field.first_attribute(); a; a = a.next_attribute()) {
                const std::string_view name = a.name();
                if (name == "attrname") {
                    column.nameUtf8 = a.value();
                    hasName = true;
                } else if (name == "fieldtype") {
                    column.fieldType = a.value();
                    hasType = true;
                } else if (name == "WIDTH") {
                    std::int64_t width;
                    if (!parseInteger(a.value(), width) || width < 0 || width > 1000000000)
                        fail(QStringLiteral("Invalid data packet: bad WIDTH \"%1\"").arg(q(a.value())));
                    column.size = int(width);
                } else {
                    if (name == "SUBTYPE")
                        subType = a.value();
                    column.extraAttributes += ' ';
                    column.extraAttributes += name;
                    column.extraAttributes += "=\"";
                    appendEscaped(column.extraAttributes, a.value());
                    column.extraAttributes += '"';
                }
            }
            if (!hasName || column.nameUtf8.empty())
                fail(QStringLiteral("Invalid data packet: a FIELD without attrname"));
            if (!isValidColumnName(column.nameUtf8))
                fail(QStringLiteral("Invalid data packet: \"%1\" cannot name a field").arg(q(column.nameUtf8.c_str())));
            if (!hasType)
                fail(QStringLiteral("Invalid data packet: field %1 has no fieldtype").arg(q(column.nameUtf8.c_str())));
            if (column.fieldType == "nested" || field.first_child())
                fail(QStringLiteral("Invalid data packet: nested data in field %1 is not supported").arg(q(column.nameUtf8.c_str())));
            const TypeInfo info = mapFieldType(column.fieldType, subType);
            column.type = info.type;
            const char *canonicalExtra = column.type == FieldType::Memo ? " SUBTYPE=\"Text\""
                : column.type == FieldType::AutoInc                     ? " SUBTYPE=\"Autoinc\""
                                                                        : "";
            if (info.canonical && column.extraAttributes == canonicalExtra
                && (column.type == FieldType::String || column.size == 0)) {
                column.fieldType.clear();
                column.extraAttributes.clear();
            }
            column.name = QString::fromStdString(column.nameUtf8);
            if (m_store->findColumnUtf8(column.nameUtf8) >= 0)
                fail(QStringLiteral("Invalid data packet: field %1 defined twice").arg(column.name));
            m_store->addColumn(std::move(column));
        }
        if (m_store->columnCount() == 0)
            fail(QStringLiteral("Invalid data packet: no field definitions"));
        for (const Column &c : m_store->columns())
            m_columns.push_back({isTextType(c.type), c.type});
    }

    void readParams(const pugi::xml_node &params)
    {
        if (!params)
            return;
        std::string kept;
        for (pugi::xml_attribute a = params.first_attribute(); a; a = a.next_attribute()) {
            const std::string_view name = a.name();
            if (name == "CHANGE_LOG") {
                parseChangeLog(a.value());
            } else if (name == "AUTOINCVALUE") {
                std::int64_t v;
                if (parseInteger(a.value(), v) && v > 0)
                    m_autoIncValue = v;
            } else {
                kept += ' ';
                kept += name;
                kept += "=\"";
                appendEscaped(kept, a.value());
                kept += '"';
            }
        }
        m_store->setParamsAttributes(std::move(kept));
    }

    void parseChangeLog(std::string_view text)
    {
        std::vector<std::int64_t> numbers;
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
                ++i;
            std::size_t j = i;
            while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n' && text[j] != '\r')
                ++j;
            if (j > i) {
                std::int64_t v;
                if (!parseInteger(text.substr(i, j - i), v) || v < 0 || v > 0xFFFFFFFFll)
                    fail(QStringLiteral("Invalid data packet: bad CHANGE_LOG"));
                numbers.push_back(v);
            }
            i = j;
        }
        if (numbers.size() % 3 != 0)
            fail(QStringLiteral("Invalid data packet: CHANGE_LOG does not hold triples"));
        for (std::size_t k = 0; k < numbers.size(); k += 3) {
            const std::uint32_t row = std::uint32_t(numbers[k]);
            if (row == 0)
                continue;
            ChangeEntry &e = m_log[row];
            e.original = std::uint32_t(numbers[k + 1]);
            e.kind = std::uint8_t(numbers[k + 2]);
        }
        m_changeLogged = !m_log.empty();
    }

    static void appendEscaped(std::string &out, const char *value)
    {
        for (const char *p = value; *p; ++p) {
            switch (*p) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += *p;
            }
        }
    }

    void readRows(const pugi::xml_node &rowdata, std::size_t packetSize)
    {
        if (!rowdata)
            return;
        const std::size_t n = m_columns.size();
        m_store->reserve(packetSize / (n * 12 + 16) + 1, packetSize / 3);
        std::vector<char> present(n);
        std::uint32_t rowNumber = 0;
        for (pugi::xml_node row = rowdata.first_child(); row; row = row.next_sibling()) {
            if (row.type() != pugi::node_element)
                continue;
            if (std::strcmp(row.name(), "ROW") != 0)
                fail(QStringLiteral("Invalid data packet: unexpected element %1 in ROWDATA").arg(q(row.name())));
            ++rowNumber;
            Cell *cells = m_store->appendLoadedRow(RowUnchanged);
            std::uint8_t state = 0;
            bool hasState = false;
            std::fill(present.begin(), present.end(), 0);
            std::size_t expected = 0;
            for (pugi::xml_attribute a = row.first_attribute(); a; a = a.next_attribute()) {
                const char *name = a.name();
                int column = -1;
                // Attributes normally come in column order: try the next column first.
                if (expected < n && std::strcmp(m_store->columns()[expected].nameUtf8.c_str(), name) == 0) {
                    column = int(expected);
                } else if (std::strcmp(name, "RowState") == 0) {
                    std::int64_t v;
                    if (!parseInteger(a.value(), v) || v < 0 || v > 255)
                        fail(QStringLiteral("Invalid data packet: bad RowState \"%1\"").arg(q(a.value())));
                    state = std::uint8_t(v);
                    hasState = true;
                    continue;
                } else {
                    column = m_store->findColumnUtf8(name);
                    if (column < 0)
                        continue;
                }
                expected = std::size_t(column) + 1;
                if (present[column])
                    fail(QStringLiteral("Invalid data packet: field %1 given twice in a row").arg(m_store->columns()[column].name));
                present[column] = 1;
                const char *value = a.value();
                const std::size_t length = std::strlen(value);
                if (length == 0) {
                    cells[column] = NullCell;
                } else if (m_columns[column].text) {
                    // appendLoadedRow's cells stay put: textCell only grows the arena.
                    cells[column] = m_store->textCell(value, length);
                } else if (!parseValue(m_columns[column].type, std::string_view(value, length), cells[column])) {
                    fail(QStringLiteral("Invalid data packet: \"%1\" is no valid %2 value for field %3")
                             .arg(q(value), typeName(m_columns[column].type), m_store->columns()[column].name));
                }
            }
            if (hasState) {
                m_changeLogged = m_changeLogged || state != 0;
                m_rowStates.resize(rowNumber, 0);
                m_rowStates[rowNumber - 1] = state | 0x80;  // 0x80: the row said so itself
            }
            if (m_changeLogged) {
                m_present.resize(rowNumber);
                m_present[rowNumber - 1].assign(present.begin(), present.end());
            }
        }
        m_rowCount = rowNumber;
    }

    // Rebuilds the store in logical order with the pending changes (see DataPacket.h).
    void resolveChangeLog()
    {
        const std::uint32_t count = m_rowCount;
        const std::size_t n = m_columns.size();
        std::vector<std::uint8_t> kind(count, 0);
        std::vector<std::uint32_t> supersedes(count, 0);    // 1-based; 0 none
        std::vector<std::uint32_t> supersededBy(count, 0);  // 1-based; 0 none
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t s = i < m_rowStates.size() ? m_rowStates[i] : 0;
            const auto it = m_log.find(i + 1);
            if (s & 0x80)
                kind[i] = s & 0x7F;
            else if (it != m_log.end())
                kind[i] = it->second.kind;
            if (it != m_log.end()) {
                const std::uint32_t o = it->second.original;
                if (o >= 1 && o <= count && o != i + 1 && supersededBy[o - 1] == 0) {
                    supersedes[i] = o;
                    supersededBy[o - 1] = i + 1;
                }
            }
        }
        m_present.resize(count);

        auto result = std::make_shared<TableStore>();
        for (const Column &c : m_store->columns())
            result->addColumn(c);
        result->setParamsAttributes(m_store->paramsAttributes());
        result->reserve(count, 0);

        const TableStore &src = *m_store;
        auto copyCell = [&](Cell c, std::size_t column) -> Cell {
            if (c == NullCell || !m_columns[column].text)
                return c;
            const std::string_view t = src.text(c);
            return result->textCell(t.data(), t.size());
        };

        std::vector<std::uint32_t> chain;
        std::vector<Cell> values(n), originalValues(n);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (supersedes[i] != 0)
                continue;  // an image that a later row replaces: emitted at its original's place
            chain.clear();
            std::uint32_t at = i;
            chain.push_back(at);
            while (supersededBy[at] != 0 && chain.size() <= count) {
                at = supersededBy[at] - 1;
                chain.push_back(at);
            }
            const std::uint32_t head = chain.back();
            const std::uint8_t headKind = kind[head];

            const Cell *rootCells = src.rowCells(chain.front());
            values.assign(rootCells, rootCells + n);
            originalValues = values;
            for (std::size_t k = 1; k < chain.size(); ++k) {
                const Cell *cells = src.rowCells(chain[k]);
                const auto &present = m_present[chain[k]];
                const bool partial = (kind[chain[k]] & RowModified) && !(kind[chain[k]] & RowInserted);
                for (std::size_t c = 0; c < n; ++c) {
                    if (!partial || (c < present.size() && present[c]))
                        values[c] = cells[c];
                }
            }

            std::uint8_t state = RowUnchanged;
            if (headKind & RowDeleted)
                state = RowDeleted;
            else if (headKind & RowInserted)
                state = RowInserted;
            else if (headKind & RowModified)
                state = RowModified;

            Cell *out = result->appendLoadedRow(state);
            for (std::size_t c = 0; c < n; ++c)
                out[c] = copyCell(values[c], c);
            if (state == RowModified) {
                std::vector<Cell> original(n);
                for (std::size_t c = 0; c < n; ++c)
                    original[c] = copyCell(originalValues[c], c);
                result->setOriginal(std::uint32_t(result->rowSlots() - 1), std::move(original));
            }
        }
        m_store = std::move(result);
    }

    pugi::xml_document m_doc;
    std::shared_ptr<TableStore> m_store;
    std::vector<LoadedColumn> m_columns;
    std::unordered_map<std::uint32_t, ChangeEntry> m_log;
    std::vector<std::uint8_t> m_rowStates;
    std::vector<std::vector<char>> m_present;
    std::uint32_t m_rowCount = 0;
    std::int64_t m_autoIncValue = 0;
    bool m_changeLogged = false;
};

// --- Writing -----------------------------------------------------------------------------------

void escapeInto(std::string &out, std::string_view text)
{
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (c < 0x20) {
                out += "&#";
                out += std::to_string(int(c));
                out += ';';
            } else {
                out += ch;
            }
        }
    }
}

void appendNumber(std::string &out, std::int64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendPadded(std::string &out, int v, int width)
{
    char buf[12];
    int len = 0;
    unsigned u = unsigned(v < 0 ? 0 : v);
    do {
        buf[len++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    for (int i = len; i < width; ++i)
        out += '0';
    while (len)
        out += buf[--len];
}

void appendDate(std::string &out, const QDate &d)
{
    appendPadded(out, d.year(), 4);
    appendPadded(out, d.month(), 2);
    appendPadded(out, d.day(), 2);
}

void appendTime(std::string &out, const QTime &t)
{
    appendPadded(out, t.hour(), 2);
    out += ':';
    appendPadded(out, t.minute(), 2);
    out += ':';
    appendPadded(out, t.second(), 2);
    appendPadded(out, t.msec(), 3);
}

void appendValue(std::string &out, const TableStore &store, int column, Cell cell)
{
    switch (store.columns()[column].type) {
    case FieldType::String:
    case FieldType::Memo:
        escapeInto(out, store.text(cell));
        break;
    case FieldType::Integer:
    case FieldType::SmallInt:
    case FieldType::AutoInc:
        appendNumber(out, cell);
        break;
    case FieldType::Boolean:
        out += cell ? "TRUE" : "FALSE";
        break;
    case FieldType::Date:
        appendDate(out, conv::cellToDate(cell));
        break;
    case FieldType::Time:
        appendTime(out, conv::cellToTime(cell));
        break;
    case FieldType::DateTime: {
        const QDateTime dt = conv::cellToDateTime(cell);
        appendDate(out, dt.date());
        out += 'T';
        appendTime(out, dt.time());
        break;
    }
    }
}

const char *canonicalType(FieldType type)
{
    switch (type) {
    case FieldType::String: return "string";
    case FieldType::Integer: return "i4";
    case FieldType::SmallInt: return "i2";
    case FieldType::Boolean: return "boolean";
    case FieldType::Memo: return "bin.hex";
    case FieldType::Time: return "time";
    case FieldType::Date: return "date";
    case FieldType::DateTime: return "dateTime";
    case FieldType::AutoInc: return "i4";
    }
    return "string";
}

void writeRow(std::string &out, const TableStore &store, const Cell *cells, int rowState,
              const Cell *compareWith = nullptr)
{
    out += "<ROW";
    if (rowState) {
        out += " RowState=\"";
        appendNumber(out, rowState);
        out += '"';
    }
    const int n = store.columnCount();
    for (int c = 0; c < n; ++c) {
        const Cell cell = cells[c];
        if (compareWith) {
            // A modification carries only what changed; an emptied value is written empty.
            const Cell was = compareWith[c];
            const bool same = cell == was
                || (cell != NullCell && was != NullCell && isTextType(store.columns()[c].type)
                    && store.text(cell) == store.text(was));
            if (same)
                continue;
        } else if (cell == NullCell) {
            continue;
        }
        out += ' ';
        out += store.columns()[c].nameUtf8;
        out += "=\"";
        if (cell != NullCell)
            appendValue(out, store, c, cell);
        out += '"';
    }
    out += "/>";
}

} // namespace

std::shared_ptr<TableStore> readPacket(QByteArray bytes)
{
    Reader reader;
    return reader.read(bytes);
}

std::string writePacket(const TableStore &store)
{
    std::string out;
    const std::size_t rows = store.liveRows().size();
    out.reserve(256 + store.columnCount() * 64 + rows * (store.columnCount() * 16 + 16));
    out += "<?xml version=\"1.0\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    bool hasAutoInc = false;
    for (const Column &c : store.columns()) {
        out += "<FIELD attrname=\"";
        escapeInto(out, c.nameUtf8);
        out += "\" fieldtype=\"";
        if (c.fieldType.empty()) {
            out += canonicalType(c.type);
            out += '"';
            if (c.type == FieldType::String && c.size > 0) {
                out += " WIDTH=\"";
                appendNumber(out, c.size);
                out += '"';
            }
            if (c.type == FieldType::Memo)
                out += " SUBTYPE=\"Text\"";
            if (c.type == FieldType::AutoInc)
                out += " SUBTYPE=\"Autoinc\"";
        } else {
            escapeInto(out, c.fieldType);
            out += '"';
            if (c.size > 0) {
                out += " WIDTH=\"";
                appendNumber(out, c.size);
                out += '"';
            }
            out += c.extraAttributes;
        }
        out += "/>";
        hasAutoInc = hasAutoInc || c.type == FieldType::AutoInc;
    }
    out += "</FIELDS><PARAMS";
    out += store.paramsAttributes();

    // Rows first, into a second buffer, so that the change log can go into PARAMS.
    std::string rowsOut;
    rowsOut.reserve(rows * (store.columnCount() * 16 + 16));
    std::string log;
    std::uint32_t number = 0;
    auto addLog = [&log](std::uint32_t row, std::uint32_t original, int kind) {
        if (!log.empty())
            log += ' ';
        appendNumber(log, row);
        log += ' ';
        appendNumber(log, original);
        log += ' ';
        appendNumber(log, kind);
    };
    for (std::uint32_t row = 0; row < store.rowSlots(); ++row) {
        const std::uint8_t state = store.state(row);
        const Cell *cells = store.rowCells(row);
        switch (state) {
        case RowDead:
            break;
        case RowUnchanged:
            writeRow(rowsOut, store, cells, 0);
            ++number;
            break;
        case RowInserted:
            writeRow(rowsOut, store, cells, RowInserted);
            addLog(++number, 0, RowInserted);
            break;
        case RowModified: {
            const std::vector<Cell> *original = store.original(row);
            writeRow(rowsOut, store, original->data(), RowOriginal);
            const std::uint32_t originalNumber = ++number;
            writeRow(rowsOut, store, cells, RowModified, original->data());
            addLog(++number, originalNumber, RowModified);
            break;
        }
        case RowDeleted: {
            const std::vector<Cell> *original = store.original(row);
            writeRow(rowsOut, store, original ? original->data() : cells, RowDeleted);
            addLog(++number, 0, RowDeleted);
            break;
        }
        default:
            break;
        }
    }
    if (!log.empty()) {
        out += " CHANGE_LOG=\"";
        out += log;
        out += '"';
    }
    if (hasAutoInc) {
        out += " AUTOINCVALUE=\"";
        appendNumber(out, store.peekAutoInc());
        out += '"';
    }
    out += "/></METADATA><ROWDATA>";
    out += rowsOut;
    out += "</ROWDATA></DATAPACKET>\n";
    return out;
}

} // namespace dvtable
