#include "projectserver/ProjectServerThread.h"

#include "platform/Errors.h"
#include "projectserver/ProjectServer.h"

ProjectServerThread::ProjectServerThread(ProjectServerOptions options)
    : m_options(std::move(options))
{
}

ProjectServerThread::~ProjectServerThread()
{
    quit();
    wait();
}

quint16 ProjectServerThread::startServer()
{
    start();
    m_ready.acquire();
    if (!m_server)
        throw GeneralError(QStringLiteral("The project server cannot listen: %1").arg(m_error));
    return m_port;
}

QStringList ProjectServerThread::calls() const
{
    return m_server ? m_server->calls() : QStringList();
}

void ProjectServerThread::run()
{
    ProjectServer server(m_options);
    if (!server.listen()) {
        m_error = server.errorString();
        m_ready.release();
        return;
    }
    m_port = server.port();
    m_server = &server;
    m_ready.release();
    exec();
    // calls() is not used after the thread ended, so the pointer may dangle from here on.
}
