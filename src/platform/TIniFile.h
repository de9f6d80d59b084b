#pragma once

#include <optional>
#include <vector>

#include <QString>

// A settings file held whole in memory.
//
// - Plain ini text: "[Section]", then "key=value" lines, then an empty line, per section.
// - Section and key names match without regard to case; a section keeps the spelling with which
//   it first entered the object (loaded from the file, or of its first write).
// - Every read takes a default, returned when the section or key is missing or, for numbers and
//   Booleans, when the value is not a number. Integers are decimal, or hexadecimal with 0x or $.
//   Booleans are written "1" and "0" and read as integers: 0 is false, any other number true.
// - Writes change memory only. The file is written, atomically, by UpdateFile(), and when the
//   object is destroyed while it holds unsaved changes.
class TIniFile
{
public:
    // Loads the file when it exists; otherwise starts empty and creates the file at the first flush.
    explicit TIniFile(const QString &fileName);
    ~TIniFile();

    TIniFile(const TIniFile &) = delete;
    TIniFile &operator=(const TIniFile &) = delete;

    QString FileName() const { return m_fileName; }
    bool Modified() const { return m_modified; }

    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;

    // Throw GeneralError, and change nothing, when a name or value would not survive a round trip
    // through the file: a line break anywhere, or "=" in a key, "]" in a section name.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);

    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;

    // Writes the whole file from memory. Throws FileSystemError when it cannot; the file on disk
    // then stays as it was.
    void UpdateFile();

    // The integer rules of ReadInteger, for other readers of settings texts.
    static std::optional<int> parseInteger(const QString &text);

private:
    struct Entry
    {
        QString key;
        QString value;
    };
    struct Section
    {
        QString name;
        std::vector<Entry> entries;
    };

    void load();
    const Section *findSection(const QString &name) const;
    const Entry *findEntry(const QString &section, const QString &key) const;

    QString m_fileName;
    std::vector<Section> m_sections;
    bool m_modified = false;
};
