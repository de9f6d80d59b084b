/*
 * Prepares each test's ground: a temporary folder with data and log subfolders, the two singletons
 * pointed at them, the log sink feeding dmCStuff's day log, and a fresh link. startServer runs a
 * server on the folder's store and connects the link to its port. TearDown frees the link and
 * server before the singletons.
 */
#include "ServerFixture.h"

#include <QDir>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "platform/LogSink.h"

void ServerFixture::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    QDir().mkpath(dataFolder());
    QDir().mkpath(logFolder());
    dmCStuff = new TdmCStuff;
    // As start-up does, so the link's day-log lines reach the day log.
    LogSink::Connect([](const QString &line) { dmCStuff->AddLogList(line); });
    dmTheLocations = new TdmTheLocations;
    dmTheLocations->TheDataFolder = dataFolder();
    dmTheLocations->TheLogFolder = logFolder();
    m_link = std::make_unique<TDataSnapLink>();
}

void ServerFixture::TearDown()
{
    m_link.reset();
    m_server.reset();
    delete dmTheLocations;
    dmTheLocations = nullptr;
    // The sink's lambda calls dmCStuff, so the sink is disconnected before dmCStuff is deleted.
    LogSink::Disconnect();
    delete dmCStuff;
    dmCStuff = nullptr;
}

void ServerFixture::startServer(ProjectServerOptions options)
{
    options.root = serverRoot();
    m_server = std::make_unique<ProjectServerThread>(std::move(options));
    m_port = m_server->startServer();
    dmCStuff->SQL_TCPHost = QStringLiteral("127.0.0.1");
    dmCStuff->SQL_TCPPort = m_port;
    ASSERT_FALSE(m_link->ConnectToDataSnap(true, false));
}

QByteArray payload(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // Each byte is the top eight bits of a linear congruential step, whose high bits vary more
        // than its low ones.
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

quint16 ServerFixture::closedPort()
{
    m_closedPorts.push_back(std::make_unique<dvtest::ClosedPort>());
    return m_closedPorts.back()->Port();
}
