#pragma once

#include <stdexcept>

#include <QString>

// The program's errors. Callers catch exactly the kind they mean to handle:
// table persistence, for example, catches TableError and lets FileSystemError through.
class DvError : public std::runtime_error
{
public:
    explicit DvError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }

    QString message() const { return m_message; }

private:
    QString m_message;
};

// Raised by the table facility: a bad or incompatible table file, a missing or mistyped field,
// an operation on a closed table, a broken unique key.
class TableError : public DvError
{
public:
    using DvError::DvError;
};

// A file or folder that cannot be read, written or created.
class FileSystemError : public DvError
{
public:
    using DvError::DvError;
};

// Raised by the rules of the program itself, such as a field rule that refuses a post.
class GeneralError : public DvError
{
public:
    using DvError::DvError;
};

// The text of any caught exception, for the day log or the user: a DvError's own message, or
// what() of any other exception, read as UTF-8 (which is how DvError builds its what() too).
inline QString errorText(const std::exception &e)
{
    if (const auto *error = dynamic_cast<const DvError *>(&e))
        return error->message();
    return QString::fromUtf8(e.what());
}
