#include "platform/TIniFile.h"

#include <QFile>
#include <QStringDecoder>

#include "platform/Errors.h"
#include "platform/SaveFile.h"

TIniFile::TIniFile(const QString &fileName)
    : m_fileName(fileName)
{
    load();
}

TIniFile::~TIniFile()
{
    if (!m_modified)
        return;
    try {
        UpdateFile();
    } catch (...) {
        // Nothing can be reported from here; the caller had its chance to flush.
    }
}

void TIniFile::load()
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();

    const auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    const QString text = decoder.decode(bytes);

    Section *current = nullptr;
    for (QStringView rawLine : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.sliced(1, line.size() - 2).trimmed().toString();
            current = const_cast<Section *>(findSection(name));
            if (!current) {
                m_sections.push_back({name, {}});
                current = &m_sections.back();
            }
            continue;
        }
        if (!current)
            continue; // lines before the first section belong to none
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString key = (eq < 0 ? line : line.first(eq)).trimmed().toString();
        const QString value = eq < 0 ? QString() : line.sliced(eq + 1).trimmed().toString();
        current->entries.push_back({key, value});
    }
}

const TIniFile::Section *TIniFile::findSection(const QString &name) const
{
    for (const Section &s : m_sections) {
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

const TIniFile::Entry *TIniFile::findEntry(const QString &section, const QString &key) const
{
    const Section *s = findSection(section);
    if (!s)
        return nullptr;
    for (const Entry &e : s->entries) {
        if (e.key.compare(key, Qt::CaseInsensitive) == 0)
            return &e;
    }
    return nullptr;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const Entry *e = findEntry(section, key);
    return e ? e->value : defaultValue;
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
    qint64 value = 0;
    for (QChar c : s) {
        const int digit = base == 16 && c.isLetter() ? (c.toLower().unicode() - 'a' + 10)
                                                     : (c.isDigit() ? c.digitValue() : -1);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFLL)
            return std::nullopt;
    }
    if (base == 10 && value > (negative ? 2147483648LL : 2147483647LL))
        return std::nullopt;
    if (base == 16 && !negative)
        return int(quint32(value)); // eight hex digits fill the 32 bits, as the settings files hold them
    if (value > 2147483648LL)
        return std::nullopt;
    return int(negative ? -value : value);
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    const Entry *e = findEntry(section, key);
    if (!e)
        return defaultValue;
    return parseInteger(e->value).value_or(defaultValue);
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    const Entry *e = findEntry(section, key);
    if (!e)
        return defaultValue;
    const auto number = parseInteger(e->value);
    return number ? *number != 0 : defaultValue;
}

namespace {
bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}
} // namespace

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        throw GeneralError(QStringLiteral("Settings [%1] %2: a name or value with a line break cannot be stored")
                               .arg(section, key));
    if (section.contains(QLatin1Char(']')) || key.contains(QLatin1Char('='))
        || section.trimmed().isEmpty() || key.trimmed().isEmpty())
        throw GeneralError(QStringLiteral("Settings [%1] %2: invalid section or key name").arg(section, key));

    auto *s = const_cast<Section *>(findSection(section));
    if (!s) {
        m_sections.push_back({section, {}});
        s = &m_sections.back();
    }
    auto *e = const_cast<Entry *>(findEntry(section, key));
    if (e)
        e->value = value;
    else
        s->entries.push_back({key, value});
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
    return findSection(section) != nullptr;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    return findEntry(section, key) != nullptr;
}

void TIniFile::UpdateFile()
{
    QString text;
    for (const Section &s : m_sections) {
        text += QLatin1Char('[') + s.name + QLatin1String("]\n");
        for (const Entry &e : s.entries)
            text += e.key + QLatin1Char('=') + e.value + QLatin1Char('\n');
        text += QLatin1Char('\n');
    }

    SaveFile::write(m_fileName, text.toUtf8());
    m_modified = false;
}
