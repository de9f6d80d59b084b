#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

namespace apptest {

// A loopback HTTP stand-in for the maker's web server, run by the test's own event loop. It
// answers a GET of a known path with its body, any other path with 404, or, when hanging, reads
// the request and never answers.
class ReleaseServer : public QObject
{
    Q_OBJECT

public:
    ReleaseServer();
    ~ReleaseServer() override;

    void Serve(const QString &path, const QByteArray &body) { m_bodies.insert(path, body); }
    void SetHanging(bool hanging) { m_hanging = hanging; }

    QString Address() const;
    // The request lines received so far, e.g. "GET /Software/Update.ini".
    QStringList Requests() const { return m_requests; }

private:
    void answer(QTcpSocket *socket);

    QTcpServer *m_server = nullptr;
    QMap<QString, QByteArray> m_bodies;
    QMap<QTcpSocket *, QByteArray> m_pending;
    QStringList m_requests;
    bool m_hanging = false;
};

} // namespace apptest
