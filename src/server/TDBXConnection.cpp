/*
 * Carries one HTTP/1.1 request at a time over a single kept-alive TCP socket, blocking on the
 * socket against a connect deadline and a per-call deadline. Open stores host, port, context and
 * time-outs and then connects. Exchange builds the request text, reconnects first when the socket
 * is gone or no longer connected, and hands over to exchangeOnSocket. That method writes the
 * request, reads the head up to its blank line, checks the announced length and reads exactly that
 * many body bytes. Any throw during an exchange drops the socket, and so does an answer with
 * "Connection: close", so the next Exchange starts on a fresh one.
 */
#include "server/TDBXConnection.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include "platform/HttpHead.h"
#include "server/DataSnapError.h"
#include "server/TDBXCommand.h"

namespace {

// The check runs before each further read, so the buffer may pass this by one read's worth before
// the head is refused.
constexpr qsizetype MaxHeadSize = 64 * 1024;
// The most memory taken for a body before its bytes have arrived.
constexpr qint64 MaxBodyReserve = qint64(1024) * 1024;

} // namespace

TDBXConnection::TDBXConnection() = default;

TDBXConnection::~TDBXConnection()
{
    // Close is noexcept, so the destructor cannot throw even while the socket is still connected.
    Close();
}

void TDBXConnection::Open(const QString &host, quint16 port, const QString &context, int connectTimeoutMs,
                          int callTimeoutMs)
{
    // Any earlier socket goes first, and m_open turns true only after connectSocket has succeeded,
    // so a failed Open leaves the connection closed.
    Close();
    m_host = host;
    m_port = port;
    m_context = context.toUtf8();
    // A non-empty context always ends in a slash: "datasnap" becomes "datasnap/", so the path
    // "rest/X/Y" goes out as "/datasnap/rest/X/Y".
    if (!m_context.isEmpty() && !m_context.endsWith('/'))
        m_context += '/';
    m_connectTimeoutMs = connectTimeoutMs;
    m_callTimeoutMs = callTimeoutMs;
    connectSocket();
    m_open = true;
}

void TDBXConnection::Close() noexcept
{
    m_open = false;
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
}

void TDBXConnection::connectSocket()
{
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->connectToHost(m_host, m_port);
    if (!m_socket->waitForConnected(m_connectTimeoutMs)) {
        // A time-out is reported with the limit in milliseconds; any other failure is reported
        // with the socket's own error text.
        const QString reason = m_socket->error() == QAbstractSocket::SocketTimeoutError
            ? QStringLiteral("no answer within %1 ms").arg(m_connectTimeoutMs)
            : m_socket->errorString();
        // The socket is released before the throw, so m_socket is null afterwards and the next
        // Exchange connects anew.
        m_socket.reset();
        throw DataSnapError(QStringLiteral("Cannot connect to %1:%2: %3").arg(m_host).arg(m_port).arg(reason));
    }
}

std::unique_ptr<TDBXCommand> TDBXConnection::CreateCommand()
{
    if (!m_open)
        throw DataSnapError(QStringLiteral("The server connection is closed"));
    return std::make_unique<TDBXCommand>(*this);
}

TDBXConnection::Response TDBXConnection::Exchange(const QByteArray &verb, const QByteArray &path,
                                                  const QByteArray &body, qint64 maxStreamSize)
{
    if (!m_open)
        throw DataSnapError(QStringLiteral("The server connection is closed"));

    // The context sits between the leading slash and the path, e.g. "POST
    // /datasnap/rest/TServerMethods1/GetFile HTTP/1.1".
    QByteArray request = verb + " /" + m_context + path + " HTTP/1.1\r\n";
    request += "Host: " + m_host.toUtf8() + ':' + QByteArray::number(m_port) + "\r\n";
    // Content-Length is always sent, 0 for an empty body; the content type is sent only with a
    // body.
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!body.isEmpty())
        request += "Content-Type: application/octet-stream\r\n";
    request += "Connection: keep-alive\r\n\r\n";
    request += body;

    try {
        // The server may have let an idle kept-alive connection go.
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
            connectSocket();
        // maxStreamSize is clamped to 0..MaxAnswerSize: a request for more still gets at most
        // MaxAnswerSize, and a negative one refuses any stream longer than zero bytes.
        return exchangeOnSocket(request, qBound(qint64(0), maxStreamSize, MaxAnswerSize));
    } catch (...) {
        if (m_socket) {
            m_socket->abort();
            m_socket.reset();
        }
        throw;
    }
}

TDBXConnection::Response TDBXConnection::exchangeOnSocket(const QByteArray &request, qint64 maxStreamSize)
{
    QTcpSocket &socket = *m_socket;
    // One deadline covers the whole call. Sending, the head and the body all share
    // m_callTimeoutMs; it is not restarted for each read.
    const QDeadlineTimer deadline(m_callTimeoutMs);
    const auto timedOut = [this] {
        return DataSnapError(QStringLiteral("The server did not answer within %1 ms").arg(m_callTimeoutMs));
    };

    if (socket.write(request) != request.size())
        throw DataSnapError(QStringLiteral("Cannot send to the server: %1").arg(socket.errorString()));
    // write only queues the bytes; this loop blocks until all of them are sent or the deadline
    // passes.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) {
            if (deadline.hasExpired())
                throw timedOut();
            throw DataSnapError(QStringLiteral("Cannot send to the server: %1").arg(socket.errorString()));
        }
    }

    // Reads more into buffer; false when the peer closed the connection.
    QByteArray buffer;
    const auto readMore = [&]() -> bool {
        // The wait happens only when nothing is buffered. On a failed wait that is not a time-out,
        // whatever arrived meanwhile is still taken before the close is reported.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            if (deadline.hasExpired())
                throw timedOut();
            buffer += socket.readAll();
            return false;
        }
        buffer += socket.readAll();
        return true;
    };

    qsizetype bodyStart = -1;
    // HttpHead::end gives the offset where the body begins, or a negative value while the blank
    // line has not arrived.
    while ((bodyStart = HttpHead::end(buffer)) < 0) {
        if (buffer.size() > MaxHeadSize)
            throw DataSnapError(QStringLiteral("The server's answer head is too long"));
        // After the peer closes, the head is tried once more on the last bytes, so a head that
        // arrived together with the close still counts.
        if (!readMore() && HttpHead::end(buffer) < 0)
            throw DataSnapError(QStringLiteral("The server closed the connection without an answer"));
    }

    const std::optional<HttpHead> head = HttpHead::parse(QByteArrayView(buffer).first(bodyStart));
    if (!head)
        throw DataSnapError(QStringLiteral("The server's answer is not HTTP"));
    if (head->badContentLength())
        throw DataSnapError(QStringLiteral("The server announced a bad body length"));
    if (head->transferEncoded())
        throw DataSnapError(QStringLiteral("The server's answer uses an unsupported transfer encoding"));
    if (!head->contentLength())
        throw DataSnapError(QStringLiteral("The server's answer announces no body length"));
    const qint64 length = *head->contentLength();
    // Read from the head now; a "close" answer drops the socket only after its body has been read
    // in full.
    const bool closeAfter = head->value("connection").toLower() == "close";
    Response response;
    response.status = head->status();
    response.contentType = head->value("content-type").toLower();
    // Only stream answers are held to maxStreamSize, and this happens before any body byte is
    // read. With maxStreamSize 1000, a stream announcing 1001 bytes throws DataSnapAnswerTooLarge
    // carrying both numbers, while a 1001-byte JSON answer is read.
    if (response.contentType.startsWith("application/octet-stream") && length > maxStreamSize)
        throw DataSnapAnswerTooLarge(QStringLiteral("The server's stream is too large (%1 bytes, at most %2 allowed)")
                                         .arg(length)
                                         .arg(maxStreamSize),
                                     length, maxStreamSize);
    if (length > MaxAnswerSize)
        throw DataSnapError(QStringLiteral("The server's answer is too large (%1 bytes)").arg(length));

    // Body bytes that came in with the head are kept; only the head is cut off.
    buffer.remove(0, bodyStart);
    // At most 1 MiB is reserved up front. An announced 300 MB body starts with 1 MiB and grows
    // only as bytes come, so an announced length alone cannot take the memory.
    buffer.reserve(qMin(length, MaxBodyReserve));
    while (buffer.size() < length) {
        if (!readMore() && buffer.size() < length)
            throw DataSnapError(QStringLiteral("The server's answer was cut short: %1 of %2 bytes arrived")
                                    .arg(buffer.size())
                                    .arg(length));
    }
    // Bytes past the announced length belong to no answer. Throwing here drops the socket, so they
    // are never read as the head of the next answer.
    if (buffer.size() > length)
        throw DataSnapError(QStringLiteral("The server sent more than it announced"));
    response.body = std::move(buffer);

    if (closeAfter) {
        m_socket->abort();
        m_socket.reset();
    }
    return response;
}
