/*
 * Serves HTTP on a loopback port from the test's own event loop. Each accepted socket gathers its
 * bytes in m_pending until a blank line ends the headers. answer then records the request line
 * and, unless hanging, writes one complete response and closes the socket. GET of a path given to
 * Serve gets 200 with its body; any other request gets 404 with "not here".
 */
#include "ReleaseServer.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace apptest {

ReleaseServer::ReleaseServer()
    : m_server(new QTcpServer(this))
{
    // No port is given, so the system picks a free one; Address reads it back through serverPort.
    m_server->listen(QHostAddress::LocalHost);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            // Parented to the server, so sockets still open are deleted along with it.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Drops any partial request, so a later socket at the same address starts with an
                // empty buffer.
                m_pending.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

ReleaseServer::~ReleaseServer() = default;

QString ReleaseServer::Address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

void ReleaseServer::answer(QTcpSocket *socket)
{
    // operator[] makes an empty buffer on the socket's first readyRead.
    QByteArray &request = m_pending[socket];
    request += socket->readAll();
    // Headers can arrive over several readyRead calls, so the request is handled only once the
    // header block is complete; any request body is ignored.
    if (!request.contains("\r\n\r\n"))
        return;
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QString method = QString::fromLatin1(requestLine.value(0));
    const QString path = QString::fromLatin1(requestLine.value(1));
    m_requests.append(method + QLatin1Char(' ') + path);
    // Cleared before the hanging return, so the socket stays open with no answer and nothing left
    // over.
    request.clear();
    if (m_hanging)
        return;
    const bool known = method == QLatin1String("GET") && m_bodies.contains(path);
    const QByteArray body = known ? m_bodies.value(path) : QByteArray("not here");
    // Content-Length comes from the body, e.g. 8 for "not here".
    socket->write((known ? QByteArray("HTTP/1.1 200 OK\r\n") : QByteArray("HTTP/1.1 404 Not Found\r\n"))
                  + "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
                  + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

} // namespace apptest
