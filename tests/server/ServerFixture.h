#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "projectserver/ProjectServerOptions.h"
#include "projectserver/ProjectServerThread.h"
#include "projectserver/ProjectStore.h"
#include "server/DVC_DataSnapLink.h"
#include "support/TestSupport.h"

// A data folder, a log folder and a stand-in server's store in one temporary folder, the two
// singletons the link reads, the log sink connected to the day log as at start-up, and a link
// whose connection points at the server once it runs.
class ServerFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a server on the store with these options and points the link's connection at it.
    void startServer(ProjectServerOptions options = {});
    QStringList calls() const { return m_server->calls(); }

    QString dataFolder(const QString &rest = QString()) const { return path(QStringLiteral("data/") + rest); }
    QString logFolder(const QString &rest = QString()) const { return path(QStringLiteral("log/") + rest); }
    QString serverRoot() const { return path(QStringLiteral("server")); }
    ProjectStore store() const { return ProjectStore(serverRoot()); }

    QString path(const QString &rest) const { return m_dir.path() + QLatin1Char('/') + rest; }

    // A loopback port that nothing listens on, held until the fixture ends, so no listener of a
    // test takes it over.
    quint16 closedPort();

    QTemporaryDir m_dir;
    std::unique_ptr<ProjectServerThread> m_server;
    quint16 m_port = 0;
    std::unique_ptr<TDataSnapLink> m_link;

private:
    std::vector<std::unique_ptr<dvtest::ClosedPort>> m_closedPorts;
};

// Bytes that differ from file to file, so a mix-up or a shifted byte shows.
QByteArray payload(qsizetype size, quint32 seed);
