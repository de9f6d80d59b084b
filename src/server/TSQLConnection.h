#pragma once

#include <QMap>
#include <QString>

#include "server/TDBXConnection.h"

// A connection to the project server, set up by named parameters:
// DriverName ("DataSnap"), HostName, Port, CommunicationProtocol ("tcp/ip" or "http"; both speak
// the same HTTP form of server methods), DatasnapContext (the path prefix, "datasnap/"),
// ConnectTimeout and CommunicationTimeout (milliseconds), and Filters and BufferKBSize, which are
// kept but change nothing here.
class TSQLConnection
{
public:
    TSQLConnection();
    ~TSQLConnection();

    TSQLConnection(const TSQLConnection &) = delete;
    TSQLConnection &operator=(const TSQLConnection &) = delete;

    // Connects with the parameters as they are now. Throws DataSnapError when the parameters are
    // incomplete or the server cannot be reached within the connect time-out; the connection then
    // stays closed.
    void Open();
    void Close() noexcept;
    bool Connected() const { return m_dbx.IsOpen(); }

    // The wire for server-method commands; nullptr while closed. It lives as long as this object.
    TDBXConnection *DBXConnection() { return Connected() ? &m_dbx : nullptr; }

    QMap<QString, QString> Params;
    bool LoginPrompt = false;

private:
    int intParam(const QString &name, int defaultValue, int low, int high) const;

    TDBXConnection m_dbx;
};
