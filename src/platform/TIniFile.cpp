/*
 * Holds a settings file in memory as blocks of lines, each a section header with the lines under
 * it, so that writing it back reproduces every untouched line as read. The constructor calls load,
 * which splits the text into Block and Line records. The Read methods search these through
 * findLine, and WriteString edits or inserts a Line and sets m_modified. UpdateFile joins the
 * lines through fileText, encodes them as load found them and hands the bytes to SaveFile; the
 * destructor does the same while changes are pending. A read failure recorded by load makes every
 * later UpdateFile throw.
 */
#include "platform/TIniFile.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include "platform/Errors.h"
#include "platform/ReadFile.h"
#include "platform/SaveFile.h"

namespace {

// load splits on '\n' and strips '\r', so a text holding either could not come back as one line.
bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// load trims lines, keys and values, so a blank at either end would be lost on reading.
bool hasOuterBlank(const QString &text)
{
    return !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
}

// Any code point above 0xFF has no Latin-1 byte, so such a text cannot be written as Latin-1.
bool fitsLatin1(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

} // namespace

TIniFile::TIniFile(const QString &fileName)
    : m_fileName(fileName)
{
    load();
}

TIniFile::~TIniFile()
{
    if (!m_modified)
        return;
    // No exception may leave a destructor, so a failing flush, including the one refused after a
    // read error, is dropped here.
    try {
        UpdateFile();
    } catch (...) {
        // Nothing can be reported from here; the caller had its chance to flush.
    }
}

void TIniFile::load()
{
    struct stat info{};
    // stat tells a missing file (ENOENT) apart from one that exists but cannot be reached. A
    // missing file leaves m_readError empty, so the first flush may create it; any other failure
    // records the system message and blocks every flush. On both paths m_blocks stays empty.
    if (::stat(QFile::encodeName(m_fileName).constData(), &info) != 0) {
        // Only a file that is surely not there may be created at the first flush.
        if (errno != ENOENT)
            m_readError = QString::fromStdString(std::generic_category().message(errno));
        return;
    }
    QByteArray bytes;
    if (!ReadFile::tryReadAll(m_fileName, &bytes, &m_readError))
        return;

    QString text;
    // A byte-order mark fixes the encoding and is remembered so UpdateFile writes it again;
    // without one, UTF-8 is tried.
    if (const auto marked = QStringConverter::encodingForData(bytes)) {
        m_encoding = *marked;
        m_byteOrderMark = true;
    }
    QStringDecoder decoder(m_encoding);
    text = decoder.decode(bytes);
    if (decoder.hasError() && m_encoding == QStringConverter::Utf8) {
        // Not UTF-8: every byte is a Latin-1 character, so nothing is lost on the way back.
        m_encoding = QStringConverter::Latin1;
        // For a marked file the three UTF-8 mark bytes are skipped so they do not become text.
        text = QString::fromLatin1(m_byteOrderMark ? bytes.sliced(3) : bytes);
    }

    // Splitting on '\n' alone leaves a '\r' on CRLF lines, which the loop records per line. A
    // final line end yields an empty last piece, dropped so no extra line is written back.
    QStringList rawLines = text.split(QLatin1Char('\n'));
    if (!rawLines.isEmpty() && rawLines.back().isEmpty())
        rawLines.removeLast();

    // The unnamed block takes every line before the first header.
    m_blocks.push_back({});
    for (QString &raw : rawLines) {
        Line line;
        line.crlf = raw.endsWith(QLatin1Char('\r'));
        if (line.crlf)
            raw.chop(1);
        line.text = raw;
        const QStringView trimmed = QStringView(raw).trimmed();
        // Headers are found after trimming: "  [ Main ]  " gives the name "Main" while header.text
        // keeps the line as read.
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            Block block;
            block.hasHeader = true;
            block.name = trimmed.sliced(1, trimmed.size() - 2).trimmed().toString();
            block.header = line;
            m_blocks.push_back(std::move(block));
            continue;
        }
        // Blank lines and ';' lines stay plain text. "a = 1" gives key "a" and value "1"; "flag"
        // without '=' gives key "flag" and an empty value.
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char(';'))) {
            const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
            line.isEntry = true;
            line.key = (eq < 0 ? trimmed : trimmed.first(eq)).trimmed().toString();
            line.value = eq < 0 ? QString() : trimmed.sliced(eq + 1).trimmed().toString();
        }
        m_blocks.back().lines.push_back(std::move(line));
    }
}

// The first appearance of a repeated section is returned, so new keys go there.
TIniFile::Block *TIniFile::findBlock(const QString &section)
{
    for (Block &b : m_blocks) {
        if (b.hasHeader && b.name.compare(section, Qt::CaseInsensitive) == 0)
            return &b;
    }
    return nullptr;
}

const TIniFile::Line *TIniFile::findLine(const QString &section, const QString &key) const
{
    // A section that appears twice is one section: its keys are looked for in every appearance.
    for (const Block &b : m_blocks) {
        // Blocks are searched in file order, so of two equal keys the first read is returned and
        // the one WriteString changes.
        if (!b.hasHeader || b.name.compare(section, Qt::CaseInsensitive) != 0)
            continue;
        for (const Line &l : b.lines) {
            if (l.isEntry && l.key.compare(key, Qt::CaseInsensitive) == 0)
                return &l;
        }
    }
    return nullptr;
}

TIniFile::Line *TIniFile::findLine(const QString &section, const QString &key)
{
    // The pointer points into m_blocks and stays valid only until lines or blocks are added.
    return const_cast<Line *>(std::as_const(*this).findLine(section, key));
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const Line *l = findLine(section, key);
    return l ? l->value : defaultValue;
}

std::optional<int> TIniFile::parseInteger(const QString &text)
{
    QStringView s = QStringView(text).trimmed();
    bool negative = false;
    if (s.startsWith(QLatin1Char('-')) || s.startsWith(QLatin1Char('+'))) {
        negative = s.front() == QLatin1Char('-');
        s = s.sliced(1);
    }
    int base = 10;
    if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        s = s.sliced(2);
    } else if (s.startsWith(QLatin1Char('$'))) {
        base = 16;
        s = s.sliced(1);
    }
    if (s.isEmpty())
        return std::nullopt;
    // Each step caps value at 0xFFFFFFFF, so value * base + digit never overflows qint64.
    qint64 value = 0;
    for (QChar c : s) {
        // Any computed digit outside 0..base-1 rejects the text. Example: "$1F" gives 1, then
        // 1*16+15 = 31.
        const int digit = base == 16 && c.isLetter() ? (c.toLower().unicode() - 'a' + 10)
                                                     : (c.isDigit() ? c.digitValue() : -1);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFLL)
            return std::nullopt;
    }
    // "-2147483648" passes, "2147483648" does not.
    if (base == 10 && value > (negative ? 2147483648LL : 2147483647LL))
        return std::nullopt;
    // Unsigned hex wraps into int: "0xFFFFFFFF" reads as -1.
    if (base == 16 && !negative)
        return int(quint32(value)); // eight hex digits fill the 32 bits, as the settings files hold them
    // "-0x80000000" gives -2147483648; "-0x80000001" is refused.
    if (value > 2147483648LL)
        return std::nullopt;
    return int(negative ? -value : value);
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    const Line *e = findLine(section, key);
    if (!e)
        return defaultValue;
    return parseInteger(e->value).value_or(defaultValue);
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    const Line *e = findLine(section, key);
    if (!e)
        return defaultValue;
    const auto number = parseInteger(e->value);
    // "2" reads true; "yes" is no number and gives the default.
    return number ? *number != 0 : defaultValue;
}

bool TIniFile::IsStorableKey(const QString &key)
{
    // A leading '[' or ';' could make load read the line as a header or comment, and '=' would
    // split the key.
    return !key.isEmpty() && !hasLineBreak(key) && !hasOuterBlank(key) && !key.contains(QLatin1Char('='))
        && !key.startsWith(QLatin1Char('[')) && !key.startsWith(QLatin1Char(';'));
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    // Every check comes before any change, so a refused write leaves the object as it was.
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        throw GeneralError(QStringLiteral("Instelling [%1] %2: een naam of waarde met een regeleinde kan niet bewaard worden")
                               .arg(section, key));
    if (section.isEmpty() || hasOuterBlank(section) || section.contains(QLatin1Char(']')) || !IsStorableKey(key))
        throw GeneralError(QStringLiteral("Instelling [%1] %2: ongeldige naam van sectie of sleutel").arg(section, key));
    if (hasOuterBlank(value))
        throw GeneralError(QStringLiteral("Instelling [%1] %2: een waarde met een spatie vooraan of achteraan kan niet bewaard worden")
                               .arg(section, key));

    // The key keeps its read spelling and the line is rebuilt as "key=value", dropping any spacing
    // around '='. m_modified is set even for an unchanged value.
    if (Line *existing = findLine(section, key)) {
        if (existing->value != value) {
            existing->value = value;
            existing->text = existing->key + QLatin1Char('=') + value;
        }
        m_modified = true;
        return;
    }

    // crlf stays false, so this line ends in "\n" even in a CRLF file.
    Line entry;
    entry.isEntry = true;
    entry.key = key;
    entry.value = value;
    entry.text = key + QLatin1Char('=') + value;

    Block *block = findBlock(section);
    if (!block) {
        // A new section goes to the end, an empty line apart from what stands before it.
        if (!m_blocks.empty()) {
            Block &last = m_blocks.back();
            // A file that did not exist has no blocks, so its first section gets no empty line
            // before it.
            const QString &lastText = last.lines.empty() ? last.header.text : last.lines.back().text;
            if ((last.hasHeader || !last.lines.empty()) && !lastText.trimmed().isEmpty())
                last.lines.push_back({});
        }
        Block added;
        added.hasHeader = true;
        added.name = section;
        added.header.text = QLatin1Char('[') + section + QLatin1Char(']');
        added.lines.push_back(std::move(entry));
        added.lines.push_back({});
        m_blocks.push_back(std::move(added));
        m_modified = true;
        return;
    }

    // A new key follows the section's last key; in a section without keys, its last text line.
    std::size_t at = 0;
    // Example: lines "a=1", "b=2", "", ";note" give at = 2, so the key lands after "b=2".
    for (std::size_t i = 0; i < block->lines.size(); ++i) {
        if (block->lines[i].isEntry)
            at = i + 1;
    }
    if (at == 0) {
        // Without keys: ";comment" then "" gives at = 1.
        for (std::size_t i = 0; i < block->lines.size(); ++i) {
            if (!block->lines[i].text.trimmed().isEmpty())
                at = i + 1;
        }
    }
    block->lines.insert(block->lines.begin() + std::ptrdiff_t(at), std::move(entry));
    m_modified = true;
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString &section) const
{
    return const_cast<TIniFile *>(this)->findBlock(section) != nullptr;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    return findLine(section, key) != nullptr;
}

QString TIniFile::fileText() const
{
    QString text;
    // Each line gets back its own line end, so a mix of CRLF and LF survives.
    const auto add = [&text](const Line &l) {
        text += l.text;
        text += l.crlf ? QLatin1String("\r\n") : QLatin1String("\n");
    };
    for (const Block &b : m_blocks) {
        if (b.hasHeader)
            add(b.header);
        for (const Line &l : b.lines)
            add(l);
    }
    return text;
}

void TIniFile::UpdateFile()
{
    if (!m_readError.isEmpty())
        throw FileSystemError(
            QStringLiteral("Het instellingenbestand %1 kon niet gelezen worden (%2) en wordt daarom niet overschreven.")
                .arg(m_fileName, m_readError));

    const QString text = fileText();
    QStringConverter::Encoding encoding = m_encoding;
    // Latin-1 widens to UTF-8 only when some character needs it.
    if (encoding == QStringConverter::Latin1 && !fitsLatin1(text))
        encoding = QStringConverter::Utf8;
    QStringEncoder encoder(encoding, m_byteOrderMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    QByteArray bytes = encoder.encode(text);
    // The mark is added here as the three UTF-8 mark bytes the file began with.
    if (m_byteOrderMark && encoding == QStringConverter::Latin1)
        bytes.prepend("\xEF\xBB\xBF");

    SaveFile::write(m_fileName, bytes);
    // Cleared only after write returns; if it throws, the changes stay pending and the destructor
    // tries again.
    m_modified = false;
}
