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
    // The whole packet through pugixml's DOM.
    std::shared_ptr<TableStore> readDom(QByteArray &bytes, pugi::xml_encoding encoding)
    {
        char *data = bytes.data();
        const std::size_t size = std::size_t(bytes.size());
        m_begin = data;
        m_end = data + size;
        const unsigned flags = pugi::parse_escapes | pugi::parse_wconv_attribute;
        const pugi::xml_parse_result result = m_doc.load_buffer_inplace(data, size, flags, encoding);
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
        const pugi::xml_node rowdata = root.child("ROWDATA");
        if (rowdata) {
            beginRows(size);
            for (pugi::xml_node row = rowdata.first_child(); row; row = row.next_sibling()) {
                if (row.type() != pugi::node_element)
                    continue;
                if (std::strcmp(row.name(), "ROW") != 0)
                    fail(QStringLiteral("Invalid data packet: unexpected element %1 in ROWDATA").arg(q(row.name())));
                const pugi::xml_attribute first = row.first_attribute();
                beginRow(first ? first.name() : nullptr);
                for (pugi::xml_attribute a = row.first_attribute(); a; a = a.next_attribute())
                    attribute(a.name(), a.value());
                endRow();
            }
        }
        return finish();
    }

    // The usual form of a packet, read straight from the bytes: METADATA through pugixml, then
    // rows that are empty ROW elements with attributes, nothing else. Anything unusual (comments
    // or text between rows, an entity it does not know, a row with content) returns false, and
    // the caller reads the packet through the DOM instead. It never changes the bytes.
    bool readFast(const char *data, std::size_t size)
    {
        const char *end = data + size;
        m_begin = data;
        m_end = end;
        const std::string_view all(data, size);
        const std::size_t at = all.find("<ROWDATA");
        if (at == std::string_view::npos)
            return false;
        std::string head(data, at);
        head += "</DATAPACKET>";
        const unsigned flags = pugi::parse_escapes | pugi::parse_wconv_attribute;
        if (!m_doc.load_buffer_inplace(head.data(), head.size(), flags, pugi::encoding_utf8))
            return false;
        const pugi::xml_node root = m_doc.document_element();
        if (std::strcmp(root.name(), "DATAPACKET") != 0)
            return false;
        int metadatas = 0;
        for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element)
                continue;
            if (std::strcmp(child.name(), "METADATA") != 0)
                return false;
            ++metadatas;
        }
        const pugi::xml_node metadata = root.child("METADATA");
        const pugi::xml_node fields = metadata.child("FIELDS");
        if (metadatas != 1 || !fields)
            return false;
        m_store = std::make_shared<TableStore>();
        readFields(fields);
        readParams(metadata.child("PARAMS"));

        const char *p = data + at + 8;
        skipSpace(p, end);
        if (p + 1 < end && p[0] == '/' && p[1] == '>') {
            p += 2;
        } else if (p < end && *p == '>') {
            ++p;
            beginRows(size);
            if (!fastRows(p, end))
                return false;
        } else {
            return false;
        }
        skipSpace(p, end);
        if (!take(p, end, "</DATAPACKET"))
            return false;
        skipSpace(p, end);
        if (p >= end || *p != '>')
            return false;
        ++p;
        skipSpace(p, end);
        return p == end;
    }

    std::shared_ptr<TableStore> finish()
    {
        m_rowCount = m_rowNumber;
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

    static bool isSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    static void skipSpace(const char *&p, const char *end)
    {
        while (p < end && isSpace(*p))
            ++p;
    }

    static bool take(const char *&p, const char *end, std::string_view word)
    {
        if (std::size_t(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
            return false;
        p += word.size();
        return true;
    }

    static bool isNameStart(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    }

    static bool isNameChar(unsigned char c)
    {
        return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    static void appendUtf8(std::string &out, std::uint32_t cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Decodes one reference at p (just past '&') into m_scratch; false for one it does not know.
    bool reference(const char *&p, const char *end)
    {
        static const struct
        {
            std::string_view name;
            char c;
        } named[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
        for (const auto &n : named) {
            if (take(p, end, n.name)) {
                m_scratch += n.c;
                return true;
            }
        }
        if (p >= end || *p != '#')
            return false;
        ++p;
        const bool hex = p < end && *p == 'x';
        if (hex)
            ++p;
        std::uint32_t cp = 0;
        int digits = 0;
        while (p < end && *p != ';') {
            const char c = *p;
            int v;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else
                return false;
            if (++digits > 7)
                return false;
            cp = cp * (hex ? 16 : 10) + std::uint32_t(v);
            ++p;
        }
        if (p >= end || digits == 0 || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        ++p;
        appendUtf8(m_scratch, cp);
        return true;
    }

    bool fastRows(const char *&p, const char *end)
    {
        while (true) {
            skipSpace(p, end);
            if (take(p, end, "</ROWDATA")) {
                skipSpace(p, end);
                if (p >= end || *p != '>')
                    return false;
                ++p;
                return true;
            }
            const char *rowAt = p;
            if (!take(p, end, "<ROW") || p >= end || !(isSpace(*p) || *p == '/' || *p == '>'))
                return false;
            beginRow(rowAt);
            while (true) {
                const char *before = p;
                skipSpace(p, end);
                if (p >= end)
                    return false;
                if (*p == '/') {
                    if (p + 1 >= end || p[1] != '>')
                        return false;
                    p += 2;
                    break;
                }
                if (p == before || !isNameStart(static_cast<unsigned char>(*p)))
                    return false;
                const char *name = p;
                while (p < end && isNameChar(static_cast<unsigned char>(*p)))
                    ++p;
                const std::string_view attrName(name, std::size_t(p - name));
                skipSpace(p, end);
                if (p >= end || *p != '=')
                    return false;
                ++p;
                skipSpace(p, end);
                if (p >= end || (*p != '"' && *p != '\''))
                    return false;
                const char quote = *p++;
                const char *value = p;
                // Control characters (and NUL) stop the direct reading: the parser judges them.
                while (p < end && *p != quote && *p != '&' && *p != '<' && static_cast<unsigned char>(*p) >= 0x20)
                    ++p;
                if (p >= end || *p == '<')
                    return false;
                if (*p == quote) {
                    attribute(attrName, std::string_view(value, std::size_t(p - value)));
                    ++p;
                    continue;
                }
                // Escapes or white space to convert: build the value aside.
                m_scratch.assign(value, std::size_t(p - value));
                while (true) {
                    if (p >= end || *p == '<')
                        return false;
                    const char c = *p;
                    if (c == quote) {
                        ++p;
                        break;
                    }
                    if (c == '&') {
                        ++p;
                        if (!reference(p, end))
                            return false;
                    } else if (c == '\r') {
                        m_scratch += ' ';
                        ++p;
                        if (p < end && *p == '\n')
                            ++p;
                    } else if (c == '\t' || c == '\n') {
                        m_scratch += ' ';
                        ++p;
                    } else if (static_cast<unsigned char>(c) < 0x20) {
                        return false;
                    } else {
                        m_scratch += c;
                        ++p;
                    }
                }
                attribute(attrName, m_scratch);
            }
            endRow();
        }
    }

    void beginRows(std::size_t packetSize)
    {
        for (const Column &c : m_store->columns())
            m_names.push_back(c.nameUtf8);
        m_store->reserve(std::min<std::size_t>(packetSize / 64 + 16, 1u << 16), packetSize / 8);
        m_present.clear();
        m_rowPresent.assign(m_names.size(), 0);
    }

    void beginRow(const char *at)
    {
        ++m_rowNumber;
        if (at && (m_rowNumber == 1 || m_rowNumber == 257))
            reserveFromPosition(at);
        m_row = m_store->appendLoadedRow(RowUnchanged);
        m_rowState = 0;
        m_hasState = false;
        m_expected = 0;
        std::fill(m_rowPresent.begin(), m_rowPresent.end(), 0);
    }

    void attribute(std::string_view name, std::string_view value)
    {
        const std::size_t n = m_names.size();
        int column = -1;
        // Attributes normally come in column order, with empty values left out: look ahead from
        // the column after the last one first.
        for (std::size_t k = m_expected; k < n; ++k) {
            if (m_names[k] == name) {
                column = int(k);
                break;
            }
        }
        if (column < 0 && name == "RowState") {
            std::int64_t v;
            if (!parseInteger(value, v) || v < 0 || v > 255)
                fail(QStringLiteral("Invalid data packet: bad RowState \"%1\"").arg(QString::fromUtf8(value.data(), qsizetype(value.size()))));
            m_rowState = std::uint8_t(v);
            m_hasState = true;
            return;
        }
        if (column < 0)
            column = m_store->findColumnUtf8(name);
        if (column < 0)
            return;  // a value of no defined field is left out
        m_expected = std::size_t(column) + 1;
        if (m_rowPresent[std::size_t(column)])
            fail(QStringLiteral("Invalid data packet: field %1 given twice in a row").arg(m_store->columns()[std::size_t(column)].name));
        m_rowPresent[std::size_t(column)] = 1;
        if (value.empty())
            return;
        Cell cell;
        if (m_columns[std::size_t(column)].text) {
            cell = m_store->textCell(value.data(), value.size());
        } else if (!parseValue(m_columns[std::size_t(column)].type, value, cell)) {
            fail(QStringLiteral("Invalid data packet: \"%1\" is no valid %2 value for field %3")
                     .arg(QString::fromUtf8(value.data(), qsizetype(value.size())),
                          typeName(m_columns[std::size_t(column)].type), m_store->columns()[std::size_t(column)].name));
        }
        m_store->setCell(m_row, column, cell);
    }

    void endRow()
    {
        if (m_hasState) {
            m_changeLogged = m_changeLogged || m_rowState != 0;
            m_rowStates.resize(m_rowNumber, 0);
            m_rowStates[m_rowNumber - 1] = m_rowState | 0x80;  // 0x80: the row said so itself
        }
        if (m_changeLogged) {
            m_present.resize(m_rowNumber);
            m_present[m_rowNumber - 1].assign(m_rowPresent.begin(), m_rowPresent.end());
        }
    }

    // The rows of a large packet are alike: once the first 256 rows show how many bytes a row
    // takes, the rest of the buffer tells how many rows to make room for.
    void reserveFromPosition(const char *at)
    {
        if (at < m_begin || at >= m_end)
            return;  // parsed from a converted copy: no positions to go by
        if (m_rowNumber == 1) {
            m_firstRowAt = at;
            return;
        }
        const char *firstRowAt = m_firstRowAt;
        if (!firstRowAt || at <= firstRowAt)
            return;
        const double perRow = double(at - firstRowAt) / double(m_rowNumber - 1);
        const std::size_t expected = std::size_t(double(m_end - firstRowAt) / perRow * 1.05) + 16;
        const double textShare = double(m_store->arenaSize()) / double(at - firstRowAt);
        m_store->reserve(expected, m_store->arenaSize() + std::size_t(double(m_end - at) * textShare * 1.1) + 64);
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

            values = src.rowValues(chain.front());
            originalValues = values;
            for (std::size_t k = 1; k < chain.size(); ++k) {
                const std::vector<Cell> cells = src.rowValues(chain[k]);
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

            const std::uint32_t out = result->appendLoadedRow(state);
            for (std::size_t c = 0; c < n; ++c)
                result->setCell(out, int(c), copyCell(values[c], c));
            if (state == RowModified) {
                std::vector<Cell> original(n);
                for (std::size_t c = 0; c < n; ++c)
                    original[c] = copyCell(originalValues[c], c);
                result->setOriginal(out, std::move(original));
            }
        }
        m_store = std::move(result);
    }

    pugi::xml_document m_doc;
    std::shared_ptr<TableStore> m_store;
    std::vector<LoadedColumn> m_columns;
    std::vector<std::string> m_names;
    std::vector<char> m_rowPresent;
    std::string m_scratch;
    const char *m_firstRowAt = nullptr;
    std::uint32_t m_rowNumber = 0;
    std::uint32_t m_row = 0;
    std::size_t m_expected = 0;
    std::uint8_t m_rowState = 0;
    bool m_hasState = false;
    std::unordered_map<std::uint32_t, ChangeEntry> m_log;
    std::vector<std::uint8_t> m_rowStates;
    std::vector<std::vector<char>> m_present;
    std::uint32_t m_rowCount = 0;
    const char *m_begin = nullptr;
    const char *m_end = nullptr;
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

template<typename Cells>
void writeRow(std::string &out, const TableStore &store, const Cells &cells, int rowState,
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
        const Cell cell = cells(c);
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
    if (bytes.isEmpty())
        fail(QStringLiteral("Invalid data packet: the file is empty"));
    const pugi::xml_encoding encoding = chooseEncoding(bytes.constData(), std::size_t(bytes.size()));
    if (encoding == pugi::encoding_utf8) {
        Reader fast;
        if (fast.readFast(bytes.constData(), std::size_t(bytes.size())))
            return fast.finish();
    }
    Reader dom;
    return dom.readDom(bytes, encoding);
}

std::shared_ptr<TableStore> readPacketThroughDom(QByteArray bytes)
{
    if (bytes.isEmpty())
        fail(QStringLiteral("Invalid data packet: the file is empty"));
    const pugi::xml_encoding encoding = chooseEncoding(bytes.constData(), std::size_t(bytes.size()));
    Reader dom;
    return dom.readDom(bytes, encoding);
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
        const auto cells = [&store, row](int c) { return store.cell(row, c); };
        const auto originalCells = [&store, row](int c) { return (*store.original(row))[std::size_t(c)]; };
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
            writeRow(rowsOut, store, originalCells, RowOriginal);
            const std::uint32_t originalNumber = ++number;
            writeRow(rowsOut, store, cells, RowModified, original->data());
            addLog(++number, originalNumber, RowModified);
            break;
        }
        case RowDeleted: {
            const std::vector<Cell> *original = store.original(row);
            if (original)
                writeRow(rowsOut, store, originalCells, RowDeleted);
            else
                writeRow(rowsOut, store, cells, RowDeleted);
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
