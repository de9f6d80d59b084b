#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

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

    // The path below the server context, e.g. "rest/TServerMethods1/GetFile/P/3".
    // One request and its whole answer. A failed exchange drops the socket, so the next call
    // starts on a fresh one.
    Response Exchange(const QByteArray &verb, const QByteArray &path, const QByteArray &body);

private:
    void connectSocket();
    Response exchangeOnSocket(const QByteArray &request);

    std::unique_ptr<QTcpSocket> m_socket;
    QString m_host;
    quint16 m_port = 0;
    QByteArray m_context;
    int m_connectTimeoutMs = 0;
    int m_callTimeoutMs = 0;
    bool m_open = false;
};
