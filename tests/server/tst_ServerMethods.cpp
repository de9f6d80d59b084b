/*
 * Exercises the client proxy TServerMethods1Client against a project server that the fixture
 * starts. It checks that each method's parameters arrive in order, and that answers, var
 * parameters and streams come back. It also checks that server errors, cut bodies and malformed
 * answers surface as DataSnapError. The fixture's proxy() opens SQLConnection1 on first use and
 * keeps one proxy per test; tests compare the server's recorded calls() and the proxy's
 * CommandCount(). CannedAnswer stands in for the server where a test needs an answer of its own.
 */
#include <future>
#include <thread>

#include <QBuffer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include "ServerFixture.h"
#include "data/DVC_CStuff.h"
#include "platform/Errors.h"
#include "server/DSClientClasses.h"
#include "server/DataSnapError.h"

namespace {

class ServerMethodsTest : public ServerFixture
{
protected:
    // Opens the connection and makes the proxy only on first use, so a test that never calls it
    // keeps SQLConnection1 closed, as ProxyNeedsAConnection relies on.
    TServerMethods1Client &proxy()
    {
        if (!m_proxy) {
            m_link->SQLConnection1.Open();
            m_proxy = std::make_unique<TServerMethods1Client>(m_link->SQLConnection1.DBXConnection());
        }
        return *m_proxy;
    }
    void TearDown() override
    {
        // The proxy is destroyed before the fixture's own teardown runs, so it is already gone by
        // then.
        m_proxy.reset();
        ServerFixture::TearDown();
    }

    std::unique_ptr<TServerMethods1Client> m_proxy;
};

QByteArray readAll(const std::unique_ptr<QIODevice> &stream)
{
    return stream ? stream->readAll() : QByteArray("<none>");
}

TEST_F(ServerMethodsTest, EveryMethodSendsItsParametersByOrdinalAndReadsItsAnswer)
{
    store().putFile("P1", 3, "three");
    // Storing file 3 twice makes its version 2, which FileVersion reports below; file 4 was never
    // stored and gives -1.
    store().putFile("P1", 3, "three again");
    store().putScreenFile(ProjectStore::Screens::Mobile, "P1", QStringLiteral("Zoë"), 2, "mobile two");
    store().putScreenFile(ProjectStore::Screens::Touch, "P1", "Hal", 15, "touch fifteen");
    startServer();
    TServerMethods1Client &p = proxy();

    EXPECT_EQ(p.GetProjects(), "P1");
    EXPECT_EQ(p.FileVersion("P1", 3), 2);
    EXPECT_EQ(p.FileVersion("P1", 4), -1);
    EXPECT_EQ(readAll(p.GetFile("P1", 3)), "three again");
    EXPECT_FALSE(p.GetFile("P1", 4)); // the server has no stream for it

    EXPECT_EQ(p.GetMobiel("P1"), 1);
    // The var parameters' incoming values are sent too: the server records this call as "sent, 7"
    // in the expected list.
    QString naam = QStringLiteral("sent");
    int versie = 7;
    p.GetMobielNaamVersie("P1", 0, naam, versie);
    EXPECT_EQ(naam, QStringLiteral("Zoë"));
    EXPECT_EQ(versie, 1);
    EXPECT_EQ(readAll(p.GetFileMobiel("P1", naam, 2)), "mobile two");

    EXPECT_EQ(p.GetTouch("P1"), 1);
    naam = QStringLiteral("a b/c?d");
    versie = -5;
    p.GetTouchNaamVersie("P1", 9, naam, versie); // an unknown screen: the var values come back unchanged
    EXPECT_EQ(naam, "a b/c?d");
    EXPECT_EQ(versie, -5);
    EXPECT_EQ(readAll(p.GetFileTouch("P1", "Hal", 15)), "touch fifteen");

    QBuffer body;
    body.setData(payload(70000, 1));
    body.open(QIODevice::ReadOnly);
    p.PutFile("P2", 40, body);
    EXPECT_EQ(store().file("P2", 40), payload(70000, 1));
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    p.PutFileMobiel("P2", QStringLiteral("Straße"), 6, empty);
    EXPECT_EQ(store().screenFile(ProjectStore::Screens::Mobile, "P2", QStringLiteral("Straße"), 6), QByteArray());
    // PutFile read the buffer to its end; without rewinding, PutFileTouch would send 0 bytes
    // instead of the 70000 the expected list records.
    body.seek(0);
    p.PutFileTouch("P2", "T", 0, body);
    EXPECT_EQ(store().screenFile(ProjectStore::Screens::Touch, "P2", "T", 0), payload(70000, 1));

    // Reserved characters, an empty text and non-ASCII text must each arrive as one whole parameter.
    const QString odd = QStringLiteral("a/b?c#d%e f&g=h+i");
    EXPECT_EQ(p.RegisterMacNameIp(odd, "", QStringLiteral("ünï"), "e", "pw", 1, -2, 2147483647),
              odd + QStringLiteral("||ünï|e|pw|1|-2|2147483647"));
    EXPECT_EQ(p.RegisterMacNameIpEx("m", "n", "i", "e", "p", 1, 2, 3, "Straat 1", "Gemeente"),
              "m|n|i|e|p|1|2|3|Straat 1|Gemeente");
    EXPECT_EQ(p.GetMacIp("mac", "pw"), "ip:mac|pw");
    EXPECT_EQ(p.GetMacName("mac", ""), "name:mac|");
    EXPECT_EQ(p.GetMacDataPoort("abc", "pw"), 10302);
    EXPECT_EQ(p.GetMacTCPPoort("a", "pwd"), 20103);
    EXPECT_EQ(p.GetMacHTTPPoort("", "p"), 30001);
    EXPECT_EQ(p.IncomingXML(), "<IncomingXML/>");

    const QStringList expected{
        "GetProjects()",
        "FileVersion(P1, 3)",
        "FileVersion(P1, 4)",
        "GetFile(P1, 3)",
        "GetFile(P1, 4)",
        "GetMobiel(P1)",
        "GetMobielNaamVersie(P1, 0, sent, 7)",
        QStringLiteral("GetFileMobiel(P1, Zoë, 2)"),
        "GetTouch(P1)",
        "GetTouchNaamVersie(P1, 9, a b/c?d, -5)",
        "GetFileTouch(P1, Hal, 15)",
        "PutFile(P2, 40, <70000 bytes>)",
        QStringLiteral("PutFileMobiel(P2, Straße, 6, <0 bytes>)"),
        "PutFileTouch(P2, T, 0, <70000 bytes>)",
        QStringLiteral("RegisterMacNameIp(") + odd + QStringLiteral(", , ünï, e, pw, 1, -2, 2147483647)"),
        "RegisterMacNameIpEx(m, n, i, e, p, 1, 2, 3, Straat 1, Gemeente)",
        "GetMacIp(mac, pw)",
        "GetMacName(mac, )",
        "GetMacDataPoort(abc, pw)",
        "GetMacTCPPoort(a, pwd)",
        "GetMacHTTPPoort(, p)",
        "IncomingXML()",
    };
    EXPECT_EQ(calls(), expected);
    // 22 calls were made, but FileVersion and GetFile were each called twice, so 20 distinct
    // methods made one command each.
    EXPECT_EQ(p.CommandCount(), 20);
}

TEST_F(ServerMethodsTest, ServerErrorsReachTheCallerWithTheServersMessage)
{
    ProjectServerOptions options;
    // Makes the second FileVersion call fail; the first still answers -1 for a missing file.
    options.failCall.insert("FileVersion", 2);
    startServer(options);
    TServerMethods1Client &p = proxy();

    EXPECT_EQ(p.FileVersion("P", 0), -1);
    try {
        p.FileVersion("P", 0);
        FAIL() << "no error";
    } catch (const DataSnapError &e) {
        EXPECT_EQ(e.message(), "Injected failure of FileVersion call 2");
    }
    try {
        p.GetFile("..", 0);
        FAIL() << "no error";
    } catch (const DataSnapError &e) {
        EXPECT_EQ(e.message(), "Unsafe project id \"..\"");
    }
    EXPECT_THROW(p.FileVersion("P", 41), DataSnapError); // outside the file table
    // This is the fourth FileVersion call; the failure was injected only into the second, so -1
    // here shows the connection survived all three errors.
    EXPECT_EQ(p.FileVersion("P", 0), -1);                // the connection still serves
}

TEST_F(ServerMethodsTest, BodyCutShortIsAnErrorAndTheNextCallStartsAfresh)
{
    store().putFile("P", 1, payload(300000, 2));
    ProjectServerOptions options;
    // The first GetFile answer is cut short; the second must return all 300000 bytes, so nothing
    // left from the cut answer may be read as part of the next one.
    options.cutCall.insert("GetFile", 1);
    startServer(options);
    TServerMethods1Client &p = proxy();

    try {
        p.GetFile("P", 1);
        FAIL() << "no error";
    } catch (const DataSnapError &e) {
        EXPECT_TRUE(e.message().contains("cut short")) << e.message().toStdString();
    }
    EXPECT_EQ(readAll(p.GetFile("P", 1)), payload(300000, 2));
}

TEST_F(ServerMethodsTest, CommandsAreMadeOnFirstCallAndKeptPerProxy)
{
    startServer();
    TServerMethods1Client &first = proxy();
    // No command exists before the first call; the two FileVersion calls share one command, so the
    // count is 1.
    EXPECT_EQ(first.CommandCount(), 0);
    first.FileVersion("P", 0);
    first.FileVersion("P", 1);
    EXPECT_EQ(first.CommandCount(), 1);

    {
        // A second proxy on the same connection keeps its own commands: its two methods count 2
        // and leave the first proxy's count at 1.
        TServerMethods1Client second(m_link->SQLConnection1.DBXConnection());
        second.FileVersion("P", 2);
        second.GetMobiel("P");
        EXPECT_EQ(second.CommandCount(), 2);
    }
    EXPECT_EQ(first.CommandCount(), 1);
    // The first proxy still works after the second one is destroyed.
    EXPECT_EQ(first.FileVersion("P", 3), -1);
}

TEST_F(ServerMethodsTest, ProxyNeedsAConnection)
{
    try {
        // No server is started and proxy() is not called, so SQLConnection1 is still closed and
        // the constructor throws.
        TServerMethods1Client proxy(m_link->SQLConnection1.DBXConnection()); // closed: no connection
        FAIL() << "no error";
    } catch (const GeneralError &e) {
        EXPECT_EQ(e.message(), "Connection cannot be nil.  Make sure the connection has been opened.");
    }
}

TEST_F(ServerMethodsTest, ConnectToDataSnapReportsWhetherTheConnectionOpened)
{
    startServer();
    dmCStuff->SQL_HTTPHost = QStringLiteral("localhost");
    dmCStuff->SQL_HTTPPort = m_port;
    TSQLConnection &c = m_link->SQLConnection1;

    // The first flag picks the protocol (false for HTTP, true for TCP/IP) and the second whether
    // to open. With false the parameters are written but the connection stays closed and false is
    // returned.
    EXPECT_FALSE(m_link->ConnectToDataSnap(false, false));
    EXPECT_EQ(c.Params.value("CommunicationProtocol"), "http");
    EXPECT_EQ(c.Params.value("HostName"), "localhost");
    EXPECT_EQ(c.Params.value("Port"), QString::number(m_port));
    EXPECT_EQ(c.Params.value("DatasnapContext"), "datasnap/");
    EXPECT_FALSE(c.Connected());

    EXPECT_TRUE(m_link->ConnectToDataSnap(false, true));
    EXPECT_TRUE(m_link->ConnectToDataSnap(true, true));
    EXPECT_EQ(c.Params.value("CommunicationProtocol"), "tcp/ip");
    EXPECT_EQ(c.Params.value("HostName"), "127.0.0.1");

    // With the TCP port moved to closedPort(), opening fails: the call returns false instead of
    // throwing and leaves the connection closed.
    dmCStuff->SQL_TCPPort = closedPort();
    EXPECT_FALSE(m_link->ConnectToDataSnap(true, true));
    EXPECT_FALSE(c.Connected());

    // The values the shared settings hold when nobody has read them.
    dmCStuff->SQL_TCPHost.clear();
    dmCStuff->SQL_TCPPort = 0;
    // With no host and port 0, ConnectToDataSnap still returns false, and opening directly with
    // the parameters it left throws DataSnapError.
    EXPECT_FALSE(m_link->ConnectToDataSnap(true, true));
    EXPECT_THROW(c.Open(), DataSnapError);
}

TEST_F(ServerMethodsTest, TheServerProgramServesOnThePortItPrints)
{
    store().putFile("Demo", 0, "settings");
    QProcess server;
    // With port 0 the test cannot know the port in advance, so it reads it from the program's
    // first line: the text after the last ':' is the port.
    server.start(QStringLiteral(DV_PROJECTSERVER_EXE), {"--root", serverRoot(), "--port", "0"});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(server.waitForReadyRead(10000));
    const QString first = QString::fromUtf8(server.readLine()).trimmed();
    ASSERT_TRUE(first.startsWith("listening on 127.0.0.1:")) << first.toStdString();
    dmCStuff->SQL_TCPHost = QStringLiteral("127.0.0.1");
    dmCStuff->SQL_TCPPort = first.section(':', -1).toInt();

    ASSERT_TRUE(m_link->ConnectToDataSnap(true, true));
    {
        TServerMethods1Client p(m_link->SQLConnection1.DBXConnection());
        EXPECT_EQ(p.GetProjects(), "Demo");
        EXPECT_EQ(readAll(p.GetFile("Demo", 0)), "settings");
    }
    m_link->SQLConnection1.Close();

    QByteArray printed;
    // Reads the program's output until the GetFile call appears or 10 seconds pass with nothing
    // new, since the lines may arrive over several reads.
    while (!printed.contains("GetFile(Demo, 0)") && server.waitForReadyRead(10000))
        printed += server.readAll();
    EXPECT_TRUE(printed.contains("call GetProjects()\n")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("call GetFile(Demo, 0)\n")) << printed.toStdString();
    // Waiting after kill lets the process finish before QProcess is destroyed.
    server.kill();
    server.waitForFinished();
}

// Accepts one connection on its own thread and answers its first request with a fixed text.
class CannedAnswer
{
public:
    // The promise hands the port from the thread to the constructor, which blocks on it, so port()
    // is valid as soon as the object exists. The thread reads the request only up to the blank
    // line ending its headers, then writes the fixed answer, which may be empty, and closes. If no
    // client connects within 10 seconds, the thread ends without answering.
    explicit CannedAnswer(QByteArray answer)
    {
        std::promise<quint16> port;
        std::future<quint16> listening = port.get_future();
        // The lambda holds port by reference; it uses it only before set_value, while the
        // constructor still waits on the future.
        m_thread = std::thread([answer = std::move(answer), &port] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            port.set_value(server.serverPort());
            if (!server.waitForNewConnection(10000))
                return;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            QByteArray request;
            while (!request.contains("\r\n\r\n") && socket->waitForReadyRead(10000))
                request += socket->readAll();
            socket->write(answer);
            socket->waitForBytesWritten(10000);
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(10000);
        });
        m_port = listening.get();
    }
    // Joining in the destructor makes each case wait for its server thread, so one case's server
    // never overlaps the next.
    ~CannedAnswer() { m_thread.join(); }
    quint16 port() const { return m_port; }

private:
    std::thread m_thread;
    quint16 m_port = 0;
};

TEST_F(ServerMethodsTest, AnAnswerThatDoesNotFitTheMethodIsAnErrorAndChangesNoVarParameter)
{
    const auto http = [](const QByteArray &type, const QByteArray &body) {
        // Builds a 200 answer whose Content-Length matches the body, so in the cases that use it
        // only the body's content is wrong.
        return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n\r\n" + body;
    };
    // Each case breaks one thing GetMobielNaamVersie needs from its answer; 4294967296 is 2^32,
    // one more than the largest unsigned 32-bit value.
    const struct
    {
        const char *what;
        QByteArray answer;
    } cases[] = {
        {"too few values", http("application/json", R"({"result":["name"]})")},
        {"text where an integer belongs", http("application/json", R"({"result":["name","7"]})")},
        {"fraction where an integer belongs", http("application/json", R"({"result":["name",7.5]})")},
        {"integer beyond 32 bits", http("application/json", R"({"result":["name",4294967296]})")},
        {"a stream where none belongs", http("application/octet-stream", "bytes")},
        {"no result list", http("application/json", R"({"value":[]})")},
        {"no body length", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}"},
        {"not HTTP", "hello\r\n\r\n"},
        {"connection closed without answer", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CannedAnswer server(c.answer);
        // Each case listens on a new port, so the port parameter is replaced and the connection
        // opened anew.
        m_link->SQLConnection1.Params.insert("Port", QString::number(server.port()));
        m_link->SQLConnection1.Open();
        TServerMethods1Client p(m_link->SQLConnection1.DBXConnection());
        QString naam = "kept";
        int versie = 3;
        // An unchanged "kept" and 3 after the failed call show that it wrote neither var
        // parameter.
        EXPECT_THROW(p.GetMobielNaamVersie("P", 0, naam, versie), DataSnapError);
        EXPECT_EQ(naam, "kept");
        EXPECT_EQ(versie, 3);
        // Closing before the next case lets Open take up the next canned server's port.
        m_link->SQLConnection1.Close();
    }
}

} // namespace
