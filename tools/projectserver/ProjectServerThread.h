#pragma once

#include <future>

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
    // Set by the thread once it listens (or failed to); std::promise, so that thread checkers
    // see the hand-over.
    std::promise<ProjectServer *> m_ready;
    // Set once quit() has woken the thread: the thread tears its event loop down only after that,
    // for the same reason.
    std::promise<void> m_quitSent;
    ProjectServer *m_server = nullptr;
};
