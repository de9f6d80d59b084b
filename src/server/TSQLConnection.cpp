/*
 * Turns the named connection parameters into one call of TDBXConnection::Open. It checks the
 * driver and the protocol, requires a host and a port, and reads the integer settings within their
 * ranges, with defaults for the time-outs. The context text is passed on as given. Any refused
 * parameter throws before a connection is tried.
 */
#include "server/TSQLConnection.h"

#include "server/DataSnapError.h"

namespace {
// These are used when the parameter is absent or blank: 10 s to connect and 60 s for each
// exchange.
constexpr int DefaultConnectTimeoutMs = 10000;
constexpr int DefaultCommunicationTimeoutMs = 60000;
} // namespace

TSQLConnection::TSQLConnection() = default;

TSQLConnection::~TSQLConnection()
{
    Close();
}

int TSQLConnection::intParam(const QString &name, int defaultValue, int low, int high) const
{
    const QString text = Params.value(name).trimmed();
    // A blank or missing parameter falls back to the default. Text that is present must be a whole
    // number within low..high: Port "70000" or "80a" throws rather than being clipped.
    if (text.isEmpty())
        return defaultValue;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        throw DataSnapError(QStringLiteral("Connection parameter %1 \"%2\" is not valid").arg(name, text));
    return value;
}

void TSQLConnection::Open()
{
    // Closed first, so a throw below leaves the connection closed rather than still open to an
    // earlier server.
    Close();
    const QString driver = Params.value(QStringLiteral("DriverName"));
    if (driver.compare(QLatin1String("DataSnap"), Qt::CaseInsensitive) != 0)
        throw DataSnapError(QStringLiteral("Unknown driver \"%1\"").arg(driver));
    const QString protocol = Params.value(QStringLiteral("CommunicationProtocol")).trimmed();
    if (protocol.compare(QLatin1String("tcp/ip"), Qt::CaseInsensitive) != 0
        && protocol.compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        throw DataSnapError(QStringLiteral("Unknown communication protocol \"%1\"").arg(protocol));
    const QString host = Params.value(QStringLiteral("HostName")).trimmed();
    if (host.isEmpty())
        throw DataSnapError(QStringLiteral("No host name is set for the server connection"));
    // Port has no default, and intParam would return 0 for a blank one, so a missing port is
    // refused here.
    if (Params.value(QStringLiteral("Port")).trimmed().isEmpty())
        throw DataSnapError(QStringLiteral("No port is set for the server connection"));
    const int port = intParam(QStringLiteral("Port"), 0, 1, 65535);
    const int connectTimeout = intParam(QStringLiteral("ConnectTimeout"), DefaultConnectTimeoutMs, 1, 3600000);
    const int callTimeout =
        intParam(QStringLiteral("CommunicationTimeout"), DefaultCommunicationTimeoutMs, 1, 3600000);

    m_dbx.Open(host, quint16(port), Params.value(QStringLiteral("DatasnapContext")), connectTimeout, callTimeout);
}

void TSQLConnection::Close() noexcept
{
    m_dbx.Close();
}
