/*
 * Reads and writes the text forms of packet values. isValidUtf8 and utf8SequenceLength check input
 * bytes. parseValue turns a field's text into a Cell by column type, and appendValue writes a cell
 * back in the compact forms that parseValue also accepts: dates without dashes and times with
 * milliseconds run on after the seconds. escapeInto quotes text for the packet.
 */
#include "platform/PacketValues.h"

#include <charconv>
#include <cstring>

#include <QDateTime>

namespace dvtable::packet {

// Example: bytes C3 A9 give extra 1 and cp (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so
// the result is 2.
std::size_t utf8SequenceLength(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = *p;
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
        return 0;
    }
    // The lead byte and its extra continuation bytes must all lie before end.
    if (end - p <= extra)
        return 0;
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    static const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms below each length's minimum, values above 0x10FFFF and surrogate code
    // points, as UTF-8 requires.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return std::size_t(extra) + 1;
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
            // No byte of the eight has its top bit set, so all eight are ASCII.
            if (!(chunk & 0x8080808080808080ull)) {
                p += 8;
                continue;
            }
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t length = utf8SequenceLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

bool parseInteger(std::string_view text, std::int64_t &out)
{
    // Short unsigned numbers, nearly every number a table holds, without the general parse.
    if (!text.empty() && text.size() <= 9) {
        std::int64_t v = 0;
        std::size_t i = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            v = v * 10 + (text[i] - '0');
        if (i == text.size()) {
            out = v;
            return true;
        }
    }
    const char *b = text.data();
    const char *e = b + text.size();
    if (b != e && *b == '+')
        ++b;
    // After an optional '+', from_chars must consume the whole rest. "+" alone and an empty text
    // fail, and the NullCell value is refused because it marks an empty cell.
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e && b != e && out != NullCell;
}

static bool digits(std::string_view s, std::size_t at, std::size_t count, int &out)
{
    // Fails when fewer than count characters remain, so the callers need no length checks of their
    // own.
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
static bool parseDate(std::string_view s, QDate &date, std::size_t &used)
{
    int y, m, d;
    // The dashed form is tried first. Either form must also give a valid QDate, so a month of 13
    // fails.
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
static bool parseTime(std::string_view s, QTime &time)
{
    int h, m, sec = 0, ms = 0;
    // Seconds are optional, so "14:23" is read as 14:23:00.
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
            // Up to three fraction digits, scaled to milliseconds: "14:23:38.5" gives n = 1 and ms
            // 5, which becomes 500. "38000" gives 000.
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
        // The written forms first: the general comparison costs more than they do.
        if (text == "TRUE" || text == "1" || equalsIgnoreCase(text, "TRUE")) {
            cell = 1;
            return true;
        }
        if (text == "FALSE" || text == "0" || equalsIgnoreCase(text, "FALSE")) {
            cell = 0;
            return true;
        }
        return false;
    case FieldType::Date: {
        QDate d;
        std::size_t used;
        // A date field must be a date alone; trailing characters fail.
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
        // A date alone is midnight. Otherwise 'T' or a space must separate the date from a time
        // that parseTime accepts.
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
        // Text columns take no parse here; the caller keeps their text.
        break;
    }
    return false;
}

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
            // Control bytes become decimal references, so a tab becomes "&#9;". Bytes of 0x80 and
            // above pass through, keeping UTF-8 sequences whole.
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
    // 24 characters hold any int64 with its sign.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

static void appendPadded(std::string &out, int v, int width)
{
    char buf[12];
    int len = 0;
    // A negative value is written as 0. Digits are collected in reverse and then written out after
    // the zero padding: month 3 at width 2 gives "03", and msec 5 at width 3 gives "005".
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

static void appendDate(std::string &out, const QDate &d)
{
    // Written without dashes, the YYYYMMDD form that parseDate accepts.
    appendPadded(out, d.year(), 4);
    appendPadded(out, d.month(), 2);
    appendPadded(out, d.day(), 2);
}

static void appendTime(std::string &out, const QTime &t)
{
    appendPadded(out, t.hour(), 2);
    out += ':';
    appendPadded(out, t.minute(), 2);
    out += ':';
    appendPadded(out, t.second(), 2);
    // Milliseconds follow the seconds with no separator, as in "14:23:38000", which parseTime
    // reads back.
    appendPadded(out, t.msec(), 3);
}

void appendValue(std::string &out, const TableStore &store, int column, Cell cell)
{
    // The column's type picks the form. Text cells are looked up in the store's text and escaped.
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
        // The 'T' separator that parseValue accepts for a date-time.
        out += 'T';
        appendTime(out, dt.time());
        break;
    }
    }
}

} // namespace dvtable::packet
