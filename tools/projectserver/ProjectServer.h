#pragma once

#include <mutex>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

#include "projectserver/ProjectServerOptions.h"
#include "projectserver/ProjectStore.h"

class QTcpSocket;

// A small project server for tests and for trying the link by hand. It answers the twenty server
// methods in the HTTP form that the client speaks (see server/TDBXCommand.h) on kept-alive
// connections, and serves the projects of a ProjectStore. It lives on the thread that created it.
class ProjectServer : public QObject
{
    Q_OBJECT

public:
    explicit ProjectServer(ProjectServerOptions options, QObject *parent = nullptr);
    ~ProjectServer() override;

    bool listen();
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }

    // Every call received so far, as "Method(arg, arg, ...)"; a body shows as "<n bytes>".
    // Safe from any thread.
    QStringList calls() const;

private:
    struct Reply
    {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        bool cut = false;
        // 0 or more: the head announces this length and no body is sent.
        qint64 announcedOnly = -1;
    };

    void acceptConnections();
    void readRequests(QTcpSocket *socket);
    Reply dispatch(const QByteArray &verb, const QByteArray &target, const QByteArray &body);
    Reply call(const QString &method, const QStringList &args, const QByteArray &body);
    void send(QTcpSocket *socket, const Reply &reply);

    ProjectServerOptions m_options;
    ProjectStore m_store;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QString, int> m_callCounts;
    mutable std::mutex m_logMutex;
    QStringList m_calls;
};
