#pragma once

#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>

#include "projectserver/ProjectServerOptions.h"

class ProjectServer;

// Runs a ProjectServer on a thread of its own, so a caller on this thread can block on its calls.
class ProjectServerThread : public QThread
{
    Q_OBJECT

public:
    explicit ProjectServerThread(ProjectServerOptions options);
    // Stops the server and waits for its thread.
    ~ProjectServerThread() override;

    // Starts the thread and returns the port the server listens on once it does; throws DvError
    // when it cannot listen.
    quint16 startServer();

    // Every call the server received so far (see ProjectServer::calls).
    QStringList calls() const;

protected:
    void run() override;

private:
    ProjectServerOptions m_options;
    QSemaphore m_ready;
    ProjectServer *m_server = nullptr;
    quint16 m_port = 0;
    QString m_error;
};
