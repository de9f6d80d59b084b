#pragma once

#include "platform/Errors.h"

// Raised by the project server link: a connection that cannot be opened or was lost, a call that
// timed out, an answer that does not fit the method, or an error raised by the server method
// itself (then the message is the server's own).
class DataSnapError : public DvError
{
public:
    using DvError::DvError;
};

// An answer whose head announces a body longer than the call allows. Raised as soon as the head
// has arrived: the body is not read, and the connection's socket is dropped.
class DataSnapAnswerTooLarge : public DataSnapError
{
public:
    DataSnapAnswerTooLarge(const QString &message, qint64 announced, qint64 limit)
        : DataSnapError(message)
        , m_announced(announced)
        , m_limit(limit)
    {
    }

    // The body length the head announced, and the most the call allowed.
    qint64 announced() const { return m_announced; }
    qint64 limit() const { return m_limit; }

private:
    qint64 m_announced;
    qint64 m_limit;
};
