/*
 * Fetches one HTTP or HTTPS resource over a blocking QTcpSocket or QSslSocket. Each stage (connect
 * or handshake, sending the request, every read) goes through waitFor, which steps the socket in
 * 50 ms slices and checks the stop flag between them. The answer is read until the server closes
 * or the size limit is passed. Then HttpHead splits and parses the header, and the body is checked
 * against status 200, maxBody and any Content-Length. body is assigned only on success, so every
 * false return leaves the caller's buffer as it was.
 */
#include "app/HttpGet.h"

#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>

#include "platform/HttpHead.h"

namespace {

// Bounds how late stop is noticed: about 50 ms plus however long the step itself takes to return.
constexpr int kSlice = 50;
// The whole answer may hold maxBody plus this header allowance before reading gives up; with
// maxBody 1 MiB, that is 1 MiB + 64 KiB.
constexpr qint64 kMaxHeader = 64 * 1024;

// Waits for step() in short slices: false once stop is set, the socket has failed or timeoutMs
// pass without progress.
bool waitFor(QTcpSocket &socket, int timeoutMs, const std::atomic_bool &stop, const std::function<bool(int)> &step)
{
    // The clock starts anew on each call, so timeoutMs bounds each stage on its own, not the whole
    // fetch.
    QElapsedTimer idle;
    idle.start();
    while (!stop) {
        if (step(kSlice))
            return true;
        // A timed-out slice sets SocketTimeoutError and a fresh socket reports UnknownSocketError;
        // both mean keep waiting, and any other error ends the wait.
        if (socket.error() != QAbstractSocket::SocketTimeoutError && socket.error() != QAbstractSocket::UnknownSocketError)
            return false;
        if (idle.hasExpired(timeoutMs))
            return false;
    }
    return false;
}

} // namespace

bool HttpGet::Fetch(const QUrl &url, int timeoutMs, qint64 maxBody, const std::atomic_bool &stop, QByteArray &body)
{
    const bool tls = url.scheme() == QLatin1String("https");
    if ((!tls && url.scheme() != QLatin1String("http")) || url.host().isEmpty() || stop)
        return false;
    // Without a TLS backend the fetch fails here rather than in the handshake.
    if (tls && !QSslSocket::supportsSsl())
        return false;
    std::unique_ptr<QTcpSocket> socket = tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    if (tls) {
        auto &ssl = static_cast<QSslSocket &>(*socket);
        ssl.connectToHostEncrypted(url.host(), port);
        // waitForEncrypted covers both the connection and the TLS handshake.
        if (!waitFor(ssl, timeoutMs, stop, [&](int ms) { return ssl.waitForEncrypted(ms); }))
            return false;
    } else {
        socket->connectToHost(url.host(), port);
        if (!waitFor(*socket, timeoutMs, stop, [&](int ms) { return socket->waitForConnected(ms); }))
            return false;
    }

    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // port() gives -1 when the URL names none, so the Host header carries a port only when one was
    // written.
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    socket->write("GET " + target + " HTTP/1.0\r\nHost: " + host
                  + "\r\nUser-Agent: DVAccessCTRL\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    // With nothing left to write, waitForBytesWritten would report false, so an empty write buffer
    // counts as done.
    if (!waitFor(*socket, timeoutMs, stop, [&](int ms) { return socket->bytesToWrite() == 0 || socket->waitForBytesWritten(ms); }))
        return false;

    QByteArray answer;
    for (;;) {
        answer += socket->readAll();
        if (answer.size() > maxBody + kMaxHeader)
            return false;
        if (socket->state() == QAbstractSocket::UnconnectedState)
            break;
        const bool more = waitFor(*socket, timeoutMs, stop, [&](int ms) {
            return socket->waitForReadyRead(ms) || socket->state() == QAbstractSocket::UnconnectedState;
        });
        if (!more) {
            // A close by the server is the normal end of an HTTP/1.0 answer; any other error, or a
            // stop, is a failure.
            if (socket->error() != QAbstractSocket::RemoteHostClosedError || stop)
                return false;
            answer += socket->readAll();
            break;
        }
    }

    // A negative value means no complete header ended in what arrived.
    const qsizetype bodyStart = HttpHead::end(answer);
    if (bodyStart < 0)
        return false;
    const std::optional<HttpHead> head = HttpHead::parse(QByteArrayView(answer).first(bodyStart));
    if (!head || head->status() != 200)
        return false;
    QByteArray content = answer.mid(bodyStart);
    // The header allowance applies to the whole answer only; the body alone must still fit
    // maxBody.
    if (content.size() > maxBody)
        return false;
    // The body is what came before the close; a good Content-Length also shows a body cut short,
    // and drops what came past it. A bad one is passed over.
    if (const std::optional<qint64> length = head->contentLength()) {
        if (content.size() < *length)
            return false;
        // With Content-Length 10, a 12-byte body keeps 10 bytes and an 8-byte body fails.
        content.truncate(*length);
    }
    body = content;
    return true;
}
