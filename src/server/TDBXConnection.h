#pragma once

#include <memory>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QTcpSocket;
class TDBXCommand;

// The wire under a server connection: plain HTTP/1.1 over one kept-alive TCP connection.
// Every wait blocks the calling thread on the socket itself, so no event loop runs meanwhile;
// the object belongs to the thread that opened it.
class TDBXConnection
{
public:
    struct Response
    {
        int status = 0;
        QByteArray contentType;
        QByteArray body;
    };

    TDBXConnection();
    ~TDBXConnection();

    TDBXConnection(const TDBXConnection &) = delete;
    TDBXConnection &operator=(const TDBXConnection &) = delete;

    // Connects within connectTimeoutMs; throws DataSnapError when that fails.
    void Open(const QString &host, quint16 port, const QString &context, int connectTimeoutMs, int callTimeoutMs);
    void Close() noexcept;
    bool IsOpen() const { return m_open; }

    // Throws DataSnapError when the connection is closed.
    std::unique_ptr<TDBXCommand> CreateCommand();

    // No answer body is ever longer than this.
    static constexpr qint64 MaxAnswerSize = qint64(512) * 1024 * 1024;

    // The path below the server context, e.g. "rest/TServerMethods1/GetFile/P/3".
    // One request and its whole answer. A failed exchange drops the socket, so the next call
    // starts on a fresh one.
    // A stream answer (application/octet-stream) whose head announces more than maxStreamSize
    // bytes (at most MaxAnswerSize) raises DataSnapAnswerTooLarge before any of its body is read;
    // any other answer may be up to MaxAnswerSize long. Memory for a body is taken as its bytes
    // arrive, not as the head announces them.
    Response Exchange(const QByteArray &verb, const QByteArray &path, const QByteArray &body,
                      qint64 maxStreamSize = MaxAnswerSize);

private:
    void connectSocket();
    Response exchangeOnSocket(const QByteArray &request, qint64 maxStreamSize);

    std::unique_ptr<QTcpSocket> m_socket;
    QString m_host;
    quint16 m_port = 0;
    QByteArray m_context;
    int m_connectTimeoutMs = 0;
    int m_callTimeoutMs = 0;
    bool m_open = false;
};
