/*
 * run builds the server on the new thread and hands its address to startServer through m_ready,
 * which blocks on it and rethrows a listen failure. The destructor quits the event loop and then
 * fulfils m_quitSent, and run keeps the server alive until that happens.
 */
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
    m_quitSent.set_value();
    wait();
}

quint16 ProjectServerThread::startServer()
{
    std::future<ProjectServer *> ready = m_ready.get_future();
    start();
    m_server = ready.get();
    return m_server->port();
}

QStringList ProjectServerThread::calls() const
{
    return m_server ? m_server->calls() : QStringList();
}

void ProjectServerThread::run()
{
    ProjectServer server(m_options);
    if (!server.listen()) {
        m_ready.set_exception(std::make_exception_ptr(
            GeneralError(QStringLiteral("The project server cannot listen: %1").arg(server.errorString()))));
        return;
    }
    std::future<void> quitSent = m_quitSent.get_future();
    m_ready.set_value(&server);
    exec();
    quitSent.wait();
}
