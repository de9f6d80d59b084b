// The reading half of the data packet (DataPacket.h); the writing half is PacketWriter.cpp.

#include "platform/DataPacket.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string_view>
#include <vector>

#include <QString>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <pugixml.hpp>

#include "platform/Errors.h"
#include "platform/PacketValues.h"
#include "platform/TableStore.h"

namespace dvtable {

using namespace packet;

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw TableError(message);
}

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// How the bytes of a packet are read. A byte-order mark or the layout of UTF-16/32 lets pugixml
// decide, a UTF-8 byte-order mark means UTF-8, and otherwise the declaration names the encoding.
// Without one, or when it says UTF-8, the bytes are UTF-8 when they are valid UTF-8; what happens
// to bytes that are not is notUtf8AsUtf8's to say.
enum class Charset { Wide, Utf8Marked, Utf8Declared, Undeclared, Latin1, Windows1252, Ascii };

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::any_of(names.begin(), names.end(), [name](std::string_view n) { return equalsIgnoreCase(name, n); });
}

// The value of the encoding pseudo-attribute of the XML declaration that opens the bytes; empty
// when there is no declaration or it names no encoding.
std::string_view declaredEncoding(std::string_view bytes)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (bytes.size() < 6 || bytes.substr(0, 5) != "<?xml" || !isSpace(bytes[5]))
        return {};
    const std::size_t close = bytes.find("?>");
    if (close == std::string_view::npos)
        return {};  // no declaration: the parse refuses it
    const std::string_view decl = bytes.substr(5, close - 5);
    for (std::size_t at = decl.find("encoding"); at != std::string_view::npos; at = decl.find("encoding", at + 1)) {
        if (!isSpace(decl[at - 1]))
            continue;
        std::size_t i = at + 8;
        while (i < decl.size() && isSpace(decl[i]))
            ++i;
        if (i >= decl.size() || decl[i] != '=')
            continue;
        ++i;
        while (i < decl.size() && isSpace(decl[i]))
            ++i;
        if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
            continue;
        const std::size_t endQuote = decl.find(decl[i], i + 1);
        if (endQuote == std::string_view::npos)
            continue;
        return decl.substr(i + 1, endQuote - i - 1);
    }
    return {};
}

Charset charsetOf(const char *data, std::size_t size)
{
    const auto *u = reinterpret_cast<const unsigned char *>(data);
    if (size >= 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE)))
        return Charset::Wide;
    if (size >= 4 && (u[0] == 0 || u[1] == 0))
        return Charset::Wide;
    if (size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        return Charset::Utf8Marked;
    const std::string_view name = declaredEncoding(std::string_view(data, size));
    if (name.empty())
        return Charset::Undeclared;
    if (isOneOf(name, {"UTF-8", "UTF8"}))
        return Charset::Utf8Declared;
    if (isOneOf(name, {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "latin1", "latin-1", "l1", "cp819", "IBM819"}))
        return Charset::Latin1;
    if (isOneOf(name, {"windows-1252", "cp1252", "x-cp1252"}))
        return Charset::Windows1252;
    if (isOneOf(name, {"US-ASCII", "ASCII"}))
        return Charset::Ascii;
    // Read as anything else, its text would change at the next save.
    fail(QStringLiteral("Ongeldig tabelbestand: de codering \"%1\" kan niet gelezen worden")
             .arg(QString::fromLatin1(name.data(), qsizetype(name.size()))));
}

[[noreturn]] void failByte(unsigned char byte, std::size_t offset, const char *charset)
{
    fail(QStringLiteral("Ongeldig tabelbestand: byte 0x%1 op positie %2 is geen %3-teken")
             .arg(int(byte), 2, 16, QLatin1Char('0'))
             .arg(qulonglong(offset))
             .arg(q(charset)));
}

void appendUtf8(std::string &out, std::uint32_t cp)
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

// Windows-1252 as UTF-8. The five bytes the code page leaves undefined are refused rather than
// taken as C1 controls: what they stand for is not known, and a guess would be saved as the text.
// declared: the packet names the code page; otherwise it was taken for the packet's bytes.
QByteArray windows1252AsUtf8(const QByteArray &bytes, bool declared)
{
    static constexpr std::uint16_t k80to9F[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    out.reserve(std::size_t(bytes.size()) + std::size_t(bytes.size()) / 8);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0xA0) {
            if (k80to9F[c - 0x80] == 0) {
                if (declared)
                    failByte(c, std::size_t(i), "windows-1252");
                fail(QStringLiteral("Ongeldig tabelbestand: het bestand noemt geen codering en is geen UTF-8, en byte 0x%1 "
                                    "op positie %2 is ook in windows-1252 geen teken")
                         .arg(int(c), 2, 16, QLatin1Char('0'))
                         .arg(qlonglong(i)));
            }
            appendUtf8(out, k80to9F[c - 0x80]);
        } else {
            appendUtf8(out, c);
        }
    }
    return QByteArray(out.data(), qsizetype(out.size()));
}

// The bytes of a packet that declares UTF-8, or nothing, and is no valid UTF-8, as the UTF-8 of the
// characters they stand for; no reading of them may change a character at the next save.
// - A declaration of UTF-8 is taken at its word: such a packet is refused.
// - Without one, bytes that hold no UTF-8 character at all come from a single-byte code page. They
//   are read as windows-1252, which is Latin-1 on every printable byte, where Latin-1 would make
//   0x80 to 0x9F control characters that no one typed.
// - Bytes that hold UTF-8 characters beside bytes that are none are refused: read as UTF-8 with a
//   guess for the rest, or all as one code page, some of their characters would change.
QByteArray notUtf8AsUtf8(const QByteArray &bytes, bool declaredUtf8)
{
    const auto *u = reinterpret_cast<const unsigned char *>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    std::size_t stray = size;      // the first byte that is no UTF-8
    std::size_t multiByte = size;  // the first UTF-8 character of more than one byte
    for (std::size_t i = 0; i < size; ++i) {
        if (u[i] < 0x80)
            continue;
        const std::size_t length = utf8SequenceLength(u + i, u + size);
        if (length == 0) {
            if (stray == size)
                stray = i;
        } else {
            if (multiByte == size)
                multiByte = i;
            i += length - 1;
        }
        if (stray < size && (multiByte < size || declaredUtf8))
            break;
    }
    if (declaredUtf8) {
        fail(QStringLiteral("Ongeldig tabelbestand: het bestand zegt UTF-8 te zijn, maar is het niet: byte 0x%1 op positie %2 "
                            "is geen UTF-8")
                 .arg(int(u[stray]), 2, 16, QLatin1Char('0'))
                 .arg(qulonglong(stray)));
    }
    if (multiByte < size) {
        fail(QStringLiteral("Ongeldig tabelbestand: het bestand noemt geen codering en mengt UTF-8-tekens (het eerste op positie %1) "
                            "met bytes die geen UTF-8 zijn (0x%2 op positie %3)")
                 .arg(qulonglong(multiByte))
                 .arg(int(u[stray]), 2, 16, QLatin1Char('0'))
                 .arg(qulonglong(stray)));
    }
    return windows1252AsUtf8(bytes, false);
}

// What pugixml makes of UTF-16 and UTF-32 (the same rules, so that what is checked is what it
// reads), with every code unit checked: pugixml drops a lone surrogate without a word and passes a
// value past U+10FFFF on as bytes that are no UTF-8, which the next save would keep.
pugi::xml_encoding checkedWideEncoding(const unsigned char *u, std::size_t size)
{
    pugi::xml_encoding encoding;
    if (size >= 4 && u[0] == 0 && u[1] == 0 && u[2] == 0xFE && u[3] == 0xFF)
        encoding = pugi::encoding_utf32_be;
    else if (size >= 4 && u[0] == 0xFF && u[1] == 0xFE && u[2] == 0 && u[3] == 0)
        encoding = pugi::encoding_utf32_le;
    else if (u[0] == 0xFE && u[1] == 0xFF)
        encoding = pugi::encoding_utf16_be;
    else if (u[0] == 0xFF && u[1] == 0xFE)
        encoding = pugi::encoding_utf16_le;
    else if (size >= 4 && u[0] == 0 && u[1] == 0 && u[2] == 0 && u[3] == '<')
        encoding = pugi::encoding_utf32_be;
    else if (size >= 4 && u[0] == '<' && u[1] == 0 && u[2] == 0 && u[3] == 0)
        encoding = pugi::encoding_utf32_le;
    else if (u[0] == 0 && u[1] == '<')
        encoding = pugi::encoding_utf16_be;
    else if (u[0] == '<' && u[1] == 0)
        encoding = pugi::encoding_utf16_le;
    else
        fail(QStringLiteral("Ongeldig tabelbestand: het bestand begint in geen codering die gelezen kan worden"));

    const bool wide32 = encoding == pugi::encoding_utf32_be || encoding == pugi::encoding_utf32_le;
    const bool bigEndian = encoding == pugi::encoding_utf32_be || encoding == pugi::encoding_utf16_be;
    const std::size_t unit = wide32 ? 4 : 2;
    const char *name = wide32 ? "UTF-32" : "UTF-16";
    if (size % unit != 0)
        fail(QStringLiteral("Ongeldig tabelbestand: de %1-tekst eindigt midden in een teken").arg(q(name)));
    const auto codeUnit = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < unit; ++k)
            v |= std::uint32_t(u[at + k]) << (8 * (bigEndian ? unit - 1 - k : k));
        return v;
    };
    for (std::size_t at = 0; at < size; at += unit) {
        const std::uint32_t v = codeUnit(at);
        bool character = v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
        if (!wide32 && v >= 0xD800 && v <= 0xDBFF && at + unit < size) {
            const std::uint32_t next = codeUnit(at + unit);
            character = next >= 0xDC00 && next <= 0xDFFF;
            at += character ? unit : 0;
        }
        if (!character)
            fail(QStringLiteral("Ongeldig tabelbestand: de %1-code-eenheid op positie %2 is geen teken").arg(q(name)).arg(qulonglong(at)));
    }
    return encoding;
}

struct Decoding
{
    pugi::xml_encoding encoding;
    bool unchecked = false;  // UTF-8 when the bytes are valid UTF-8; notUtf8AsUtf8 when not
    bool declaredUtf8 = false;
};

// What pugixml is to read the bytes as; windows-1252 bytes are made UTF-8 first, since pugixml
// knows only Latin-1 among the single-byte encodings. Throws TableError for an encoding that
// cannot be read and for bytes that are no character of the declared one.
Decoding decodingOf(QByteArray &bytes)
{
    const char *data = bytes.constData();
    const std::size_t size = std::size_t(bytes.size());
    switch (charsetOf(data, size)) {
    case Charset::Wide:
        return {checkedWideEncoding(reinterpret_cast<const unsigned char *>(data), size)};
    case Charset::Utf8Marked: {
        // The mark leaves no doubt: bytes that are no UTF-8 are refused.
        const auto *u = reinterpret_cast<const unsigned char *>(data);
        for (std::size_t i = 0; i < size; ++i) {
            if (u[i] < 0x80)
                continue;
            const std::size_t length = utf8SequenceLength(u + i, u + size);
            if (length == 0)
                failByte(u[i], i, "UTF-8");
            i += length - 1;
        }
        return {pugi::encoding_utf8};
    }
    case Charset::Utf8Declared:
        return {pugi::encoding_utf8, true, true};
    case Charset::Undeclared:
        return {pugi::encoding_utf8, true, false};
    case Charset::Latin1:
        return {pugi::encoding_latin1};
    case Charset::Windows1252:
        bytes = windows1252AsUtf8(bytes, true);
        return {pugi::encoding_utf8};
    case Charset::Ascii:
        for (std::size_t i = 0; i < size; ++i) {
            if (static_cast<unsigned char>(data[i]) >= 0x80)
                failByte(static_cast<unsigned char>(data[i]), i, "US-ASCII");
        }
        return {pugi::encoding_utf8};
    }
    return {pugi::encoding_utf8, true, false};
}

// The first byte from p on that a value cannot take as it is: a quote, '&', '<', a control
// character or a byte from 0x80 up (end when there is none). Sixteen bytes at a time where the
// processor can: a byte loop's exit mispredicts at nearly every value.
inline const char *nextSpecial(const char *p, const char *end)
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i doubleQuote = _mm_set1_epi8('"');
    const __m128i singleQuote = _mm_set1_epi8('\'');
    const __m128i ampersand = _mm_set1_epi8('&');
    const __m128i less = _mm_set1_epi8('<');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // A signed comparison: "below 0x20" takes in the bytes from 0x80 up as well.
        __m128i hit = _mm_cmplt_epi8(v, space);
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, doubleQuote));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, singleQuote));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, ampersand));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, less));
        if (const int mask = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\'' || c == '&' || c == '<')
            break;
    }
    return p;
}

template<typename Word>
inline bool sameWord(const char *a, const char *b)
{
    Word x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x == y;
}

// Equal n bytes at a and b, for the short names of attributes: a few word comparisons (the first
// and the last word of a length may overlap) instead of a call into the library.
inline bool sameBytes(const char *a, const char *b, std::size_t n)
{
    for (; n > 16; a += 8, b += 8, n -= 8) {
        if (!sameWord<std::uint64_t>(a, b))
            return false;
    }
    if (n >= 8)
        return sameWord<std::uint64_t>(a, b) && sameWord<std::uint64_t>(a + n - 8, b + n - 8);
    if (n >= 4)
        return sameWord<std::uint32_t>(a, b) && sameWord<std::uint32_t>(a + n - 4, b + n - 4);
    if (n >= 2)
        return sameWord<std::uint16_t>(a, b) && sameWord<std::uint16_t>(a + n - 2, b + n - 2);
    return n == 0 || *a == *b;
}

// The XML character classes the direct reading asks about, a table look-up each.
enum : std::uint8_t { kSpace = 1, kNameStart = 2, kNameChar = 4 };

constexpr std::array<std::uint8_t, 256> kCharClasses = [] {
    std::array<std::uint8_t, 256> t{};
    for (const unsigned char c : {' ', '\t', '\n', '\r'})
        t[c] = kSpace;
    for (int c = 0; c < 256; ++c) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80)
            t[std::size_t(c)] |= kNameStart | kNameChar;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.')
            t[std::size_t(c)] |= kNameChar;
    }
    return t;
}();

inline std::uint8_t charClass(char c)
{
    return kCharClasses[static_cast<unsigned char>(c)];
}

// Decodes one reference at p (just past '&') into out: one of XML's five entities or a character
// reference to a character XML allows. False, with p anywhere, for anything else.
bool decodeReference(const char *&p, const char *end, std::string &out)
{
    static const struct
    {
        std::string_view name;
        char c;
    } named[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    for (const auto &n : named) {
        if (std::size_t(end - p) >= n.name.size() && sameBytes(p, n.name.data(), n.name.size())) {
            p += n.name.size();
            out += n.c;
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
    bool digits = false;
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
        digits = true;
        // Leading zeros are allowed in any number; once past the last character the value only
        // grows, so it stops there rather than wrap round to a character.
        if (cp <= 0x10FFFF)
            cp = cp * (hex ? 16 : 10) + std::uint32_t(v);
        ++p;
    }
    if (p >= end || !digits || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    ++p;
    appendUtf8(out, cp);
    return true;
}

// A value as pugixml leaves it (it is asked not to decode references) with its references
// decoded, in buffer when there are any. A reference to an entity other than XML's own five, or a
// character reference that names no character, is refused: pugixml would keep it as text, and
// the next save would write that text back escaped, a value other than the one the packet meant.
// A '&' that starts no reference stays a '&', as it always has.
std::string_view decodedValue(const char *value, std::string &buffer)
{
    const char *amp = std::strchr(value, '&');
    if (!amp)
        return value;
    const char *end = amp + std::strlen(amp);
    buffer.assign(value, amp);
    const char *p = amp;
    while (p < end) {
        if (*p != '&') {
            const char *next = static_cast<const char *>(std::memchr(p, '&', std::size_t(end - p)));
            if (!next)
                next = end;
            buffer.append(p, next);
            p = next;
            continue;
        }
        const char *at = ++p;
        if (decodeReference(p, end, buffer))
            continue;
        p = at;
        if (p < end && *p == '#')
            fail(QStringLiteral("Ongeldig tabelbestand: een tekenverwijzing die geen teken noemt"));
        const char *q = p;
        if (q < end && (charClass(*q) & kNameStart)) {
            while (q < end && (charClass(*q) & kNameChar))
                ++q;
            if (q < end && *q == ';')
                fail(QStringLiteral("Ongeldig tabelbestand: onbekende entiteit &%1")
                         .arg(QString::fromUtf8(p, qsizetype(q + 1 - p))));
        }
        buffer += '&';
    }
    return buffer;
}

// What the XML parse found wrong, in the user's words.
QString parseErrorText(pugi::xml_parse_status status)
{
    switch (status) {
    case pugi::status_out_of_memory: return QStringLiteral("te weinig geheugen om het bestand te lezen");
    case pugi::status_unrecognized_tag: return QStringLiteral("een onbekende markering");
    case pugi::status_bad_pi: return QStringLiteral("een fout in de XML-declaratie of een verwerkingsinstructie");
    case pugi::status_bad_comment: return QStringLiteral("een fout in een commentaar");
    case pugi::status_bad_cdata: return QStringLiteral("een fout in een CDATA-blok");
    case pugi::status_bad_doctype: return QStringLiteral("een fout in de DOCTYPE");
    case pugi::status_bad_pcdata: return QStringLiteral("een fout in tekst");
    case pugi::status_bad_start_element: return QStringLiteral("een fout in het begin van een element");
    case pugi::status_bad_attribute: return QStringLiteral("een fout in een attribuut");
    case pugi::status_bad_end_element: return QStringLiteral("een fout in het einde van een element");
    case pugi::status_end_element_mismatch: return QStringLiteral("een element dat niet sluit zoals het opent");
    case pugi::status_no_document_element: return QStringLiteral("geen element");
    default: return QStringLiteral("geen geldige XML");
    }
}

// Parsed as a fragment so that text outside the root element is kept and can be refused; CDATA
// is kept for the same reason, and the DOCTYPE, whose declarations the writer would lose.
// Comments and processing instructions are skipped. References are left for decodedValue.
constexpr unsigned kParseFlags =
    pugi::parse_wconv_attribute | pugi::parse_cdata | pugi::parse_doctype | pugi::parse_fragment;

bool isText(const pugi::xml_node &node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

bool isBlank(const char *text)
{
    for (; *text; ++text) {
        if (!(charClass(*text) & kSpace))
            return false;
    }
    return true;
}

// A packet is written back from what was read: text, an element the reader does not know or one
// given twice would be gone after the next save, so each makes the packet no table packet.
void refuseText(const pugi::xml_node &node, const char *where)
{
    if (!isText(node) || isBlank(node.value()))
        return;
    std::string buffer;
    if (node.type() == pugi::node_pcdata && std::strchr(node.value(), '&')) {
        const std::string_view text = decodedValue(node.value(), buffer);
        if (std::all_of(text.begin(), text.end(), [](char c) { return charClass(c) & kSpace; }))
            return;
    }
    fail(QStringLiteral("Ongeldig tabelbestand: tekst in %1").arg(q(where)));
}

// Whether a DOCTYPE (pugixml's value: what follows "<!DOCTYPE") has an internal subset that holds
// anything: declarations there could give a reference its meaning or a row a default value, and
// the writer writes no DOCTYPE.
bool declaresAnything(const char *doctype)
{
    for (const char *p = doctype; *p; ++p) {
        if (*p == '"' || *p == '\'') {
            const char *close = std::strchr(p + 1, *p);
            if (!close)
                return false;
            p = close;
        } else if (*p == '[') {
            for (++p; *p && *p != ']'; ++p) {
                if (!(charClass(*p) & kSpace))
                    return true;
            }
            return false;
        }
    }
    return false;
}

// A name given more than once among names, found by sorting them in place (an element may carry
// tens of thousands: comparing each with every other took minutes); empty when there is none.
std::string_view repeatedName(std::vector<std::string_view> &names)
{
    if (names.size() < 2)
        return {};
    std::sort(names.begin(), names.end());
    const auto twice = std::adjacent_find(names.begin(), names.end());
    return twice == names.end() ? std::string_view() : *twice;
}

// pugixml takes an attribute given twice; the table would keep one of them, or write both back,
// which no XML reader takes.
void refuseRepeatedAttributes(const pugi::xml_node &node)
{
    std::vector<std::string_view> names;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        names.emplace_back(a.name());
    const std::string_view twice = repeatedName(names);
    if (!twice.empty())
        fail(QStringLiteral("Ongeldig tabelbestand: attribuut %1 staat twee keer in %2")
                 .arg(QString::fromUtf8(twice.data(), qsizetype(twice.size())), q(node.name())));
}

struct PacketParts
{
    pugi::xml_node doctype;
    pugi::xml_node metadata;
    pugi::xml_node fields;
    pugi::xml_node params;
    pugi::xml_node rowdata;
};

// The one child element named name, kept in slot; a second one is refused.
bool takeChild(const pugi::xml_node &child, const char *name, pugi::xml_node &slot, const char *parent)
{
    if (std::strcmp(child.name(), name) != 0)
        return false;
    if (slot)
        fail(QStringLiteral("Ongeldig tabelbestand: %1 staat twee keer in %2").arg(q(name), q(parent)));
    slot = child;
    return true;
}

// The child elements of parent, each one named first or second and each at most once.
void takeChildren(const pugi::xml_node &parent, const char *first, pugi::xml_node &firstSlot, const char *second,
                  pugi::xml_node &secondSlot)
{
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        refuseText(child, parent.name());
        if (child.type() != pugi::node_element)
            continue;
        if (!takeChild(child, first, firstSlot, parent.name()) && !takeChild(child, second, secondSlot, parent.name()))
            fail(QStringLiteral("Ongeldig tabelbestand: onverwacht element %1 in %2").arg(q(child.name()), q(parent.name())));
    }
}

// The parts of a parsed packet, after a check of everything around them: one DATAPACKET root,
// one METADATA with one FIELDS and at most one PARAMS, at most one ROWDATA, and nothing else.
PacketParts packetParts(const pugi::xml_document &doc)
{
    PacketParts parts;
    pugi::xml_node root;
    for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
        refuseText(node, "het document buiten DATAPACKET");
        if (node.type() == pugi::node_doctype) {
            if (declaresAnything(node.value()))
                fail(QStringLiteral("Ongeldig tabelbestand: declaraties in de DOCTYPE"));
            if (parts.doctype || root)
                fail(QStringLiteral("Ongeldig tabelbestand: een DOCTYPE die niet alleen voor het hoofdelement staat"));
            parts.doctype = node;
        }
        if (node.type() != pugi::node_element)
            continue;
        if (root)
            fail(QStringLiteral("Ongeldig tabelbestand: meer dan één hoofdelement"));
        root = node;
    }
    if (!root || std::strcmp(root.name(), "DATAPACKET") != 0)
        fail(QStringLiteral("Ongeldig tabelbestand: het hoofdelement is geen DATAPACKET"));
    takeChildren(root, "METADATA", parts.metadata, "ROWDATA", parts.rowdata);
    if (!parts.metadata)
        fail(QStringLiteral("Ongeldig tabelbestand: METADATA ontbreekt"));
    takeChildren(parts.metadata, "FIELDS", parts.fields, "PARAMS", parts.params);
    if (!parts.fields)
        fail(QStringLiteral("Ongeldig tabelbestand: FIELDS ontbreekt"));
    for (pugi::xml_node child = parts.params.first_child(); child; child = child.next_sibling()) {
        refuseText(child, "PARAMS");
        if (child.type() == pugi::node_element)
            fail(QStringLiteral("Ongeldig tabelbestand: onverwacht element %1 in PARAMS").arg(q(child.name())));
    }
    return parts;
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
        const std::size_t size = std::size_t(bytes.size());
        // Parsed in place, a fragment loses its last byte to the terminator: a blank there keeps a
        // character after the root element, which is refused, from vanishing with it.
        const bool inPlace = encoding == pugi::encoding_utf8;
        if (inPlace)
            bytes.append(' ');
        char *data = bytes.data();
        m_begin = data;
        m_end = data + size;
        const pugi::xml_parse_result result =
            m_doc.load_buffer_inplace(data, size + (inPlace ? 1 : 0), kParseFlags, encoding);
        if (!result) {
            fail(QStringLiteral("Ongeldig tabelbestand: %1 op positie %2")
                     .arg(parseErrorText(result.status))
                     .arg(qlonglong(result.offset)));
        }
        const PacketParts parts = packetParts(m_doc);

        m_store = std::make_shared<TableStore>();
        m_store->setDoctype(parts.doctype.value());
        readFields(parts.fields);
        readParams(parts.params);
        if (parts.rowdata) {
            beginRows(size);
            for (pugi::xml_node row = parts.rowdata.first_child(); row; row = row.next_sibling()) {
                refuseText(row, "ROWDATA");
                if (row.type() != pugi::node_element)
                    continue;
                if (std::strcmp(row.name(), "ROW") != 0)
                    fail(QStringLiteral("Ongeldig tabelbestand: onverwacht element %1 in ROWDATA").arg(q(row.name())));
                for (pugi::xml_node inner = row.first_child(); inner; inner = inner.next_sibling()) {
                    refuseText(inner, "ROW");
                    if (inner.type() == pugi::node_element)
                        fail(QStringLiteral("Ongeldig tabelbestand: onverwacht element %1 in ROW").arg(q(inner.name())));
                }
                const pugi::xml_attribute first = row.first_attribute();
                beginRow(first ? first.name() : nullptr);
                for (pugi::xml_attribute a = row.first_attribute(); a; a = a.next_attribute())
                    attribute(a.name(), decodedValue(a.value(), m_scratch));
                endRow();
            }
        }
        return finish();
    }

    // The usual form of a packet, read straight from the bytes: METADATA through pugixml, then
    // rows that are empty ROW elements with attributes, nothing else. Anything unusual (comments
    // or text between rows, an entity it does not know, a row with content) returns false, and
    // the caller reads the packet through the DOM instead. It never changes the bytes.
    // With checkUtf8 it also returns false for bytes that are no UTF-8: it checks every byte it
    // reads, which spares a pass over the whole packet of its own.
    bool readFast(const char *data, std::size_t size, bool checkUtf8)
    {
        const char *end = data + size;
        m_begin = data;
        m_end = end;
        m_checkUtf8 = checkUtf8;
        const std::string_view all(data, size);
        const std::size_t at = all.find("<ROWDATA");
        if (at == std::string_view::npos)
            return false;
        if (checkUtf8 && !isValidUtf8(data, at))
            return false;
        std::string head(data, at);
        head += "</DATAPACKET>";
        if (!m_doc.load_buffer_inplace(head.data(), head.size(), kParseFlags, pugi::encoding_utf8))
            return false;
        PacketParts parts;
        try {
            parts = packetParts(m_doc);
        } catch (const TableError &) {
            return false;  // the full parse says what is wrong
        }
        m_store = std::make_shared<TableStore>();
        m_store->setDoctype(parts.doctype.value());
        readFields(parts.fields);
        readParams(parts.params);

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
            refuseText(field, "FIELDS");
            if (field.type() != pugi::node_element)
                continue;
            if (std::strcmp(field.name(), "FIELD") != 0)
                fail(QStringLiteral("Ongeldig tabelbestand: onverwacht element %1 in FIELDS").arg(q(field.name())));
            refuseRepeatedAttributes(field);
            Column column;
            std::string subType;
            bool hasName = false, hasType = false, zeroWidth = false;
            for (pugi::xml_attribute a = field.first_attribute(); a; a = a.next_attribute()) {
                const std::string_view name = a.name();
                const std::string_view value = decodedValue(a.value(), m_scratch);
                if (name == "attrname") {
                    column.nameUtf8 = value;
                    hasName = true;
                } else if (name == "fieldtype") {
                    column.fieldType = value;
                    hasType = true;
                } else if (name == "WIDTH") {
                    std::int64_t width;
                    if (!parseInteger(value, width) || width < 0 || width > 1000000000)
                        fail(QStringLiteral("Ongeldig tabelbestand: ongeldige WIDTH \"%1\"")
                                 .arg(QString::fromUtf8(value.data(), qsizetype(value.size()))));
                    column.size = int(width);
                    zeroWidth = width == 0;
                } else {
                    if (name == "SUBTYPE")
                        subType = value;
                    column.extraAttributes += ' ';
                    column.extraAttributes += name;
                    column.extraAttributes += "=\"";
                    escapeInto(column.extraAttributes, value);
                    column.extraAttributes += '"';
                }
            }
            if (!hasName || column.nameUtf8.empty())
                fail(QStringLiteral("Ongeldig tabelbestand: een FIELD zonder attrname"));
            if (!isValidColumnName(column.nameUtf8))
                fail(QStringLiteral("Ongeldig tabelbestand: \"%1\" kan geen veld benoemen").arg(q(column.nameUtf8.c_str())));
            if (!hasType)
                fail(QStringLiteral("Ongeldig tabelbestand: veld %1 heeft geen fieldtype").arg(q(column.nameUtf8.c_str())));
            if (column.fieldType == "nested" || field.first_child())
                fail(QStringLiteral("Ongeldig tabelbestand: geneste gegevens in veld %1 worden niet ondersteund").arg(q(column.nameUtf8.c_str())));
            // A width of 0 is no missing width to a peer: it is written back, in its place.
            if (zeroWidth)
                column.extraAttributes.insert(0, " WIDTH=\"0\"");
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
                fail(QStringLiteral("Ongeldig tabelbestand: veld %1 is twee keer gedefinieerd").arg(column.name));
            m_store->addColumn(std::move(column));
        }
        if (m_store->columnCount() == 0)
            fail(QStringLiteral("Ongeldig tabelbestand: geen velddefinities"));
        for (const Column &c : m_store->columns())
            m_columns.push_back({isTextType(c.type), c.type});
    }

    void readParams(const pugi::xml_node &params)
    {
        if (!params)
            return;
        refuseRepeatedAttributes(params);
        std::string kept;
        for (pugi::xml_attribute a = params.first_attribute(); a; a = a.next_attribute()) {
            const std::string_view name = a.name();
            const std::string_view value = decodedValue(a.value(), m_scratch);
            if (name == "CHANGE_LOG") {
                parseChangeLog(value);
            } else if (name == "AUTOINCVALUE") {
                std::int64_t v;
                if (parseInteger(value, v) && v > 0)
                    m_autoIncValue = v;
            } else {
                kept += ' ';
                kept += name;
                kept += "=\"";
                escapeInto(kept, value);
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
                    fail(QStringLiteral("Ongeldig tabelbestand: ongeldige CHANGE_LOG"));
                numbers.push_back(v);
            }
            i = j;
        }
        if (numbers.size() % 3 != 0)
            fail(QStringLiteral("Ongeldig tabelbestand: CHANGE_LOG bestaat niet uit drietallen"));
        for (std::size_t k = 0; k < numbers.size(); k += 3) {
            const std::uint32_t row = std::uint32_t(numbers[k]);
            const ChangeEntry entry{std::uint32_t(numbers[k + 1]), std::uint8_t(numbers[k + 2])};
            const auto [it, added] = m_log.emplace(row, entry);
            if (!added && (it->second.original != entry.original || it->second.kind != entry.kind))
                fail(QStringLiteral("Ongeldig tabelbestand: het wijzigingslogboek noemt rij %1 twee keer, met verschillende wijzigingen").arg(row));
        }
        m_changeLogged = !m_log.empty();
    }

    static bool isSpace(char c)
    {
        return charClass(c) & kSpace;
    }

    static void skipSpace(const char *&p, const char *end)
    {
        while (p < end && isSpace(*p))
            ++p;
    }

    static bool take(const char *&p, const char *end, std::string_view word)
    {
        if (std::size_t(end - p) < word.size() || !sameBytes(p, word.data(), word.size()))
            return false;
        p += word.size();
        return true;
    }

    static bool isNameStart(unsigned char c)
    {
        return charClass(char(c)) & kNameStart;
    }

    static bool isNameChar(unsigned char c)
    {
        return charClass(char(c)) & kNameChar;
    }

    // The rows up to and including </ROWDATA>.
    bool fastRows(const char *&p, const char *end)
    {
        while (true) {
            skipSpace(p, end);
            const char *rowAt = p;
            if (!take(p, end, "<ROW") || p >= end || !(isSpace(*p) || *p == '/' || *p == '>')) {
                p = rowAt;
                if (!take(p, end, "</ROWDATA"))
                    return false;
                skipSpace(p, end);
                if (p >= end || *p != '>')
                    return false;
                ++p;
                return true;
            }
            beginRow(rowAt);
            p = fastAttributes(p, end);
            if (!p)
                return false;
            endRow();
        }
    }

    // The attributes of a row and its closing />; the position past it, nullptr when the direct
    // reading cannot read them.
    const char *fastAttributes(const char *p, const char *end)
    {
        while (true) {
            const char *before = p;
            skipSpace(p, end);
            if (p >= end)
                return nullptr;
            if (*p == '/') {
                if (p + 1 >= end || p[1] != '>')
                    return nullptr;
                return p + 2;
            }
            if (p == before || !isNameStart(static_cast<unsigned char>(*p)))
                return nullptr;
            const char *name = p;
            const int column = expectedColumnAt(p, end);
            if (column < 0) {
                while (p < end && isNameChar(static_cast<unsigned char>(*p)))
                    ++p;
                if (m_checkUtf8 && !isValidUtf8(name, std::size_t(p - name)))
                    return nullptr;
            }
            const std::string_view attrName(name, std::size_t(p - name));
            if (p < end && *p != '=')  // blanks around '=' are rare
                skipSpace(p, end);
            if (p >= end || *p != '=')
                return nullptr;
            ++p;
            if (p < end && *p != '"')
                skipSpace(p, end);
            if (p >= end || (*p != '"' && *p != '\''))
                return nullptr;
            const char quote = *p++;
            const char *value = p;
            p = plainRun(p, end, quote);
            if (!p || p >= end || *p == '<')
                return nullptr;
            std::string_view text(value, std::size_t(p - value));
            if (*p == quote) {
                ++p;
            } else {
                m_scratch.assign(value, std::size_t(p - value));
                p = convertedValue(p, end, quote);
                if (!p)
                    return nullptr;
                text = m_scratch;
            }
            if (column >= 0)
                cellValue(column, text);
            else
                attribute(attrName, text);
        }
    }

    // The column whose value comes next in column order, when the attribute at p names it exactly:
    // p moves past the name. -1 otherwise, and p stays.
    int expectedColumnAt(const char *&p, const char *end) const
    {
        if (m_expected >= m_names.size() || !m_matchNames)
            return -1;
        const std::string &name = m_names[m_expected];
        const std::size_t n = name.size();
        if (std::size_t(end - p) <= n || !sameBytes(p, name.data(), n) || isNameChar(static_cast<unsigned char>(p[n])))
            return -1;
        p += n;
        return int(m_expected);
    }

    // Past the bytes of a value that are taken as they are: up to its quote, '&', '<', a control
    // character (NUL included: the parser judges those) or the end. nullptr at bytes that are no
    // UTF-8, when the reading checks them.
    const char *plainRun(const char *p, const char *end, char quote) const
    {
        while (true) {
            p = nextSpecial(p, end);
            if (p >= end)
                return p;
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == static_cast<unsigned char>(quote))
                return p;
            if (c >= 0x80) {
                const std::size_t length = m_checkUtf8 ? utf8SequenceLength(reinterpret_cast<const unsigned char *>(p),
                                                                             reinterpret_cast<const unsigned char *>(end))
                                                       : 1;
                if (length == 0)
                    return nullptr;
                p += length;
            } else if (c == '"' || c == '\'') {
                ++p;  // the other quote
            } else {
                return p;
            }
        }
    }

    // The rest of a value with escapes or white space to convert, from p (at the first of them),
    // appended to m_scratch; the position past its closing quote, nullptr when the direct reading
    // cannot read it.
    const char *convertedValue(const char *p, const char *end, char quote)
    {
        while (true) {
            const char *run = plainRun(p, end, quote);
            if (!run)
                return nullptr;
            m_scratch.append(p, std::size_t(run - p));
            p = run;
            if (p >= end || *p == '<')
                return nullptr;
            const char c = *p;
            if (c == quote)
                return p + 1;
            if (c == '&') {
                ++p;
                if (!decodeReference(p, end, m_scratch))
                    return nullptr;
            } else if (c == '\r') {
                m_scratch += ' ';
                ++p;
                if (p < end && *p == '\n')
                    ++p;
            } else if (c == '\t' || c == '\n') {
                m_scratch += ' ';
                ++p;
            } else {
                return nullptr;  // another control character
            }
        }
    }

    void beginRows(std::size_t packetSize)
    {
        for (const Column &c : m_store->columns()) {
            m_names.push_back(c.nameUtf8);
            // A name made from a character reference may be no UTF-8: a row that spells it out
            // must go through the check like any unknown name.
            m_matchNames = m_matchNames && (!m_checkUtf8 || isValidUtf8(c.nameUtf8.data(), c.nameUtf8.size()));
        }
        // Room for the rows a packet of this size may hold, but never more cells than it has
        // bytes: a file of many fields holds few rows, and each row takes room in every column.
        const std::size_t rows = std::min({packetSize / 64, packetSize / std::max<std::size_t>(m_names.size(), 1), std::size_t(1) << 16});
        m_store->reserve(rows + 16, packetSize / 8);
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
        m_rowExtras.clear();
        m_extraNames.clear();
        std::fill(m_rowPresent.begin(), m_rowPresent.end(), 0);
    }

    void attribute(std::string_view name, std::string_view value)
    {
        int column = -1;
        // Attributes normally come in column order: the column after the last one first.
        if (m_expected < m_names.size() && m_names[m_expected] == name)
            column = int(m_expected);
        if (column < 0 && name == "RowState") {
            if (m_hasState)
                fail(QStringLiteral("Ongeldig tabelbestand: attribuut RowState staat twee keer in een rij"));
            std::int64_t v;
            if (!parseInteger(value, v) || v < 0 || v > 255)
                fail(QStringLiteral("Ongeldig tabelbestand: ongeldige RowState \"%1\"").arg(QString::fromUtf8(value.data(), qsizetype(value.size()))));
            m_rowState = std::uint8_t(v);
            m_hasState = true;
            return;
        }
        if (column < 0)
            column = m_store->findColumnUtf8(name);
        if (column < 0) {
            // A value of no defined field: kept with the row as it was read, since a peer that
            // wrote it may read it again. Given twice it would make the written row no XML, which
            // endRow refuses. The name stays where it was read until then.
            m_extraNames.push_back(name);
            m_rowExtras += ' ';
            m_rowExtras += name;
            m_rowExtras += "=\"";
            escapeInto(m_rowExtras, value);
            m_rowExtras += '"';
            return;
        }
        cellValue(column, value);
    }

    void cellValue(int column, std::string_view value)
    {
        m_expected = std::size_t(column) + 1;
        if (m_rowPresent[std::size_t(column)])
            fail(QStringLiteral("Ongeldig tabelbestand: veld %1 staat twee keer in een rij").arg(m_store->columns()[std::size_t(column)].name));
        m_rowPresent[std::size_t(column)] = 1;
        if (value.empty())
            return;
        Cell cell;
        if (m_columns[std::size_t(column)].text) {
            cell = m_store->textCell(value.data(), value.size());
        } else if (!parseValue(m_columns[std::size_t(column)].type, value, cell)) {
            fail(QStringLiteral("Ongeldig tabelbestand: \"%1\" is geen geldige %2-waarde voor veld %3")
                     .arg(QString::fromUtf8(value.data(), qsizetype(value.size())),
                          typeName(m_columns[std::size_t(column)].type), m_store->columns()[std::size_t(column)].name));
        }
        m_store->setCell(m_row, column, cell);
    }

    void endRow()
    {
        const std::string_view twice = repeatedName(m_extraNames);
        if (!twice.empty())
            fail(QStringLiteral("Ongeldig tabelbestand: attribuut %1 staat twee keer in een rij")
                     .arg(QString::fromUtf8(twice.data(), qsizetype(twice.size()))));
        if (!m_rowExtras.empty())
            m_store->setExtraAttributes(m_row, m_rowExtras);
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
        // A change log that cannot be applied exactly is refused: applied in part, it would lose
        // rows or make some up, and the next save would keep that.
        for (const auto &[row, entry] : m_log) {
            if (row == 0 || row > count)
                fail(QStringLiteral("Ongeldig tabelbestand: het wijzigingslogboek noemt rij %1, die niet bestaat").arg(row));
            const std::uint32_t o = entry.original;
            if (o > count)
                fail(QStringLiteral("Ongeldig tabelbestand: in het wijzigingslogboek wijzigt rij %1 rij %2, die niet bestaat").arg(row).arg(o));
            if (o == row)
                fail(QStringLiteral("Ongeldig tabelbestand: in het wijzigingslogboek wijzigt rij %1 zichzelf").arg(row));
            if (o != 0 && supersededBy[o - 1] != 0)
                fail(QStringLiteral("Ongeldig tabelbestand: in het wijzigingslogboek wijzigen rijen %1 en %2 allebei rij %3")
                         .arg(supersededBy[o - 1])
                         .arg(row)
                         .arg(o));
            if (o != 0) {
                supersedes[row - 1] = o;
                supersededBy[o - 1] = row;
            }
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t s = i < m_rowStates.size() ? m_rowStates[i] : 0;
            const auto it = m_log.find(i + 1);
            if (s & 0x80)
                kind[i] = s & 0x7F;
            else if (it != m_log.end())
                kind[i] = it->second.kind;
        }
        // Each row changes at most one and is changed by at most one, so the changes form chains
        // and loops; a loop has no first row to stand in for it.
        std::vector<char> reached(count, 0);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (supersedes[i] != 0)
                continue;
            for (std::uint32_t at = i + 1; at != 0; at = supersededBy[at - 1])
                reached[at - 1] = 1;
        }
        if (const auto loop = std::find(reached.begin(), reached.end(), 0); loop != reached.end())
            fail(QStringLiteral("Ongeldig tabelbestand: in het wijzigingslogboek wijzigen rijen elkaar in een kring, rij %1 daarbij")
                     .arg(loop - reached.begin() + 1));
        m_present.resize(count);

        auto result = std::make_shared<TableStore>();
        for (const Column &c : m_store->columns())
            result->addColumn(c);
        result->setParamsAttributes(m_store->paramsAttributes());
        result->setDoctype(m_store->doctype());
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
            while (supersededBy[at] != 0) {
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

            // The first image says whether the row was there before the changes: a row inserted
            // and changed afterwards is still an insert, and one inserted and deleted again was
            // never there. A deleted row is written with what it held before the changes.
            const bool insertedFirst = chain.size() > 1 && (kind[chain.front()] & RowInserted);
            std::uint8_t state = RowUnchanged;
            if (headKind & RowDeleted) {
                if (insertedFirst)
                    continue;
                state = RowDeleted;
            } else if ((headKind & RowInserted) || insertedFirst) {
                state = RowInserted;
            } else if (headKind & RowModified) {
                state = RowModified;
            }

            const std::uint32_t out = result->appendLoadedRow(state);
            for (std::size_t c = 0; c < n; ++c)
                result->setCell(out, int(c), copyCell(values[c], c));
            // The latest image that carries attributes of no field speaks for the row.
            for (auto k = chain.rbegin(); k != chain.rend(); ++k) {
                if (const std::string *extras = src.extraAttributes(*k)) {
                    result->setExtraAttributes(out, *extras);
                    break;
                }
            }
            if (state == RowModified || (state == RowDeleted && chain.size() > 1)) {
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
    std::string m_rowExtras;
    std::vector<std::string_view> m_extraNames;  // of the row's attributes that name no field
    const char *m_firstRowAt = nullptr;
    std::uint32_t m_rowNumber = 0;
    std::uint32_t m_row = 0;
    std::size_t m_expected = 0;
    std::uint8_t m_rowState = 0;
    bool m_hasState = false;
    std::map<std::uint32_t, ChangeEntry> m_log;  // in row order, so that a refusal names the first row at fault
    std::vector<std::uint8_t> m_rowStates;
    std::vector<std::vector<char>> m_present;
    std::uint32_t m_rowCount = 0;
    const char *m_begin = nullptr;
    const char *m_end = nullptr;
    bool m_checkUtf8 = false;
    bool m_matchNames = true;
    std::int64_t m_autoIncValue = 0;
    bool m_changeLogged = false;
};

} // namespace

std::shared_ptr<TableStore> readPacket(QByteArray bytes)
{
    if (bytes.isEmpty())
        fail(QStringLiteral("Ongeldig tabelbestand: het bestand is leeg"));
    const Decoding decoding = decodingOf(bytes);
    if (decoding.encoding == pugi::encoding_utf8) {
        // When only the bytes can tell, the direct reading finds out whether they are UTF-8.
        try {
            Reader fast;
            if (fast.readFast(bytes.constData(), std::size_t(bytes.size()), decoding.unchecked))
                return fast.finish();
        } catch (const TableError &) {
            // Bytes further on that are no UTF-8 decide what the packet is: one of a single-byte
            // code page, which may read, or one refused for its bytes, which the caller is told.
            if (!decoding.unchecked || isValidUtf8(bytes.constData(), std::size_t(bytes.size())))
                throw;
        }
        if (decoding.unchecked && !isValidUtf8(bytes.constData(), std::size_t(bytes.size()))) {
            bytes = notUtf8AsUtf8(bytes, decoding.declaredUtf8);
            Reader fast;
            if (fast.readFast(bytes.constData(), std::size_t(bytes.size()), false))
                return fast.finish();
        }
    }
    Reader dom;
    return dom.readDom(bytes, decoding.encoding);
}

std::shared_ptr<TableStore> readPacketThroughDom(QByteArray bytes)
{
    if (bytes.isEmpty())
        fail(QStringLiteral("Ongeldig tabelbestand: het bestand is leeg"));
    const Decoding decoding = decodingOf(bytes);
    if (decoding.unchecked && !isValidUtf8(bytes.constData(), std::size_t(bytes.size())))
        bytes = notUtf8AsUtf8(bytes, decoding.declaredUtf8);
    Reader dom;
    return dom.readDom(bytes, decoding.encoding);
}

} // namespace dvtable
