#pragma once

#include <vector>

#include <QString>

#include "server/TDBXConnection.h"
#include "server/TDBXParameter.h"

// One server method, callable again and again: its text names the method ("TServerMethods1.GetFile"),
// its parameter list gives the kinds by ordinal. Executing sends the input values and reads back
// the var parameters and the result into the same list.
//
// On the wire: a request to <context>rest/<class>/<method> followed by one percent-encoded
// segment per text or integer input in ordinal order, the input stream (at most one) as the body
// of a POST; the answer is {"result":[var parameters..., result]}, a stream result the raw body,
// and an error a status of 400 or more with {"error":"message"}.
class TDBXCommand
{
public:
    explicit TDBXCommand(TDBXConnection &connection);

    TDBXCommand(const TDBXCommand &) = delete;
    TDBXCommand &operator=(const TDBXCommand &) = delete;

    void SetCommandType(const QString &value) { m_commandType = value; }
    void SetText(const QString &value) { m_text = value; }
    QString Text() const { return m_text; }

    void AddParameter(TDBXParameterDirection direction, TDBXDataType dataType);
    // Throws DataSnapError for an ordinal outside the list.
    TDBXParameter &Parameter(int ordinal);

    // Checks the command before its first execution: its type, its text and its parameter list.
    // The list is declared by the caller, so there is nothing to fetch from the server.
    void Prepare();
    bool Prepared() const { return m_prepared; }

    // The longest stream answer an execution takes (see TDBXConnection::Exchange); a longer one
    // raises DataSnapAnswerTooLarge before its body is read. Starts at, and never exceeds,
    // TDBXConnection::MaxAnswerSize.
    void SetMaxStreamSize(qint64 bytes);
    qint64 MaxStreamSize() const { return m_maxStreamSize; }

    // Runs the method; throws DataSnapError with the server's message when the server refuses.
    void ExecuteUpdate();

private:
    void readAnswer(int status, const QByteArray &contentType, const QByteArray &body);

    TDBXConnection &m_connection;
    QString m_commandType;
    QString m_text;
    QString m_className;
    QString m_methodName;
    std::vector<TDBXParameter> m_parameters;
    bool m_prepared = false;
    qint64 m_maxStreamSize = TDBXConnection::MaxAnswerSize;
};
