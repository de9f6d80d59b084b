#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringConverter>

// A settings file held whole in memory.
//
// - Plain ini text: "[Section]", then "key=value" lines. A file this object creates holds each
//   section followed by an empty line.
// - Section and key names match without regard to case; a section keeps the spelling with which
//   it first entered the object (loaded from the file, or of its first write). A section that
//   appears twice in a file is one section; of two equal keys the first counts.
// - Every read takes a default, returned when the section or key is missing or, for numbers and
//   Booleans, when the value is not a number. Integers are decimal, or hexadecimal with 0x or $.
//   Booleans are written "1" and "0" and read as integers: 0 is false, any other number true.
// - Writes change memory only. The file is written, atomically, by UpdateFile(), and when the
//   object is destroyed while it holds unsaved changes.
// - What the object does not understand stays: comment lines (";"), lines before the first
//   section and every line that was not changed are written back where and as they were read. A file that is not valid UTF-8 is read as Latin-1 and written back as Latin-1
//   while every character fits, otherwise as UTF-8; a byte-order mark stays.
// - A file that exists but cannot be read is never written over: the object reads as empty, and
//   every flush throws.
class TIniFile
{
public:
    // Loads the file when it exists; otherwise starts empty and creates the file at the first flush.
    // A file that exists but cannot be read leaves ReadError() set.
    explicit TIniFile(const QString &fileName);
    ~TIniFile();

    TIniFile(const TIniFile &) = delete;
    TIniFile &operator=(const TIniFile &) = delete;

    QString FileName() const { return m_fileName; }
    bool Modified() const { return m_modified; }
    // Why the existing file could not be read; empty when it was read or did not exist.
    QString ReadError() const { return m_readError; }

    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;

    // Throw GeneralError, and change nothing, when a name or value would not read back as it was
    // written: a line break anywhere, a blank at either end, a key IsStorableKey refuses, or a
    // section name that is empty or holds "]".
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);

    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;

    // Writes the whole file from memory. Throws FileSystemError when it cannot, or when the file
    // could not be read at load; the file on disk then stays as it was.
    void UpdateFile();

    // Whether a key reads back as it was written: not empty, no line break, no "=", no blank at
    // either end, and not beginning with "[" or ";". WriteString refuses every other key.
    static bool IsStorableKey(const QString &key);

    // The integer rules of ReadInteger, for other readers of settings texts.
    static std::optional<int> parseInteger(const QString &text);

private:
    // One line of the file. An entry line has a key; any other line is kept as its text.
    struct Line
    {
        QString text;         // the line as read, without its line end; empty for an entry made here
        bool isEntry = false;
        bool crlf = false;    // read with a carriage return before its line feed
        QString key;
        QString value;
    };
    // A section as it stands in the file: its header line, then its lines. The lines before the
    // first header form a block without a name.
    struct Block
    {
        bool hasHeader = false;
        QString name;
        Line header;
        std::vector<Line> lines;
    };

    void load();
    Line *findLine(const QString &section, const QString &key);
    const Line *findLine(const QString &section, const QString &key) const;
    Block *findBlock(const QString &section);
    QString fileText() const;

    QString m_fileName;
    std::vector<Block> m_blocks;
    bool m_modified = false;
    QStringConverter::Encoding m_encoding = QStringConverter::Utf8;
    bool m_byteOrderMark = false;
    QString m_readError;
};
