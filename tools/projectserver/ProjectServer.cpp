/*
 * Answers HTTP requests whose path is Prefix followed by a method name and its percent-encoded
 * arguments, over connections that stay open for further requests. acceptConnections gives each
 * socket a buffer in m_buffers. readRequests cuts that buffer into requests by head and
 * Content-Length. dispatch checks the path, the method, the argument count and the verb, then
 * numbers and logs the call and applies the injected faults from m_options. call computes the
 * answer from the ProjectStore or from fixed formulas, and send writes the head and body. Only
 * m_calls is read from other threads, under m_logMutex.
 */
#include "projectserver/ProjectServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include "platform/Errors.h"

namespace {

// A head that has not ended within 64 KiB makes readRequests abort the connection.
constexpr qsizetype MaxHeadSize = 64 * 1024;
// A Content-Length above 256 MiB is answered with 400.
constexpr qint64 MaxBodySize = qint64(256) * 1024 * 1024;
const QByteArray Prefix = "/datasnap/rest/TServerMethods1/";
const QByteArray HostileScreenFile = "hostile screen file\n";

// Each method's text and integer inputs in ordinal order (S text, I integer), and whether a stream
// comes as the request body.
struct MethodSignature
{
    // The string's length is the parameter count, so "SISI" means four parameters: text, integer,
    // text, integer.
    const char *inputs;
    bool streamBody;
};

// A function-local static, built once on first use and shared by dispatch and its checks.
const QHash<QString, MethodSignature> &signatures()
{
    static const QHash<QString, MethodSignature> table{
        {QStringLiteral("GetProjects"), {"", false}},
        {QStringLiteral("FileVersion"), {"SI", false}},
        {QStringLiteral("GetFile"), {"SI", false}},
        {QStringLiteral("GetMobiel"), {"S", false}},
        {QStringLiteral("GetMobielNaamVersie"), {"SISI", false}},
        {QStringLiteral("GetFileMobiel"), {"SSI", false}},
        {QStringLiteral("GetTouch"), {"S", false}},
        {QStringLiteral("GetTouchNaamVersie"), {"SISI", false}},
        {QStringLiteral("GetFileTouch"), {"SSI", false}},
        {QStringLiteral("PutFile"), {"SI", true}},
        {QStringLiteral("PutFileMobiel"), {"SSI", true}},
        {QStringLiteral("PutFileTouch"), {"SSI", true}},
        {QStringLiteral("RegisterMacNameIp"), {"SSSSSIII", false}},
        {QStringLiteral("RegisterMacNameIpEx"), {"SSSSSIIISS", false}},
        {QStringLiteral("GetMacIp"), {"SS", false}},
        {QStringLiteral("GetMacName"), {"SS", false}},
        {QStringLiteral("GetMacDataPoort"), {"SS", false}},
        {QStringLiteral("GetMacTCPPoort"), {"SS", false}},
        {QStringLiteral("GetMacHTTPPoort"), {"SS", false}},
        {QStringLiteral("IncomingXML"), {"", false}},
    };
    return table;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray result(const QJsonArray &values)
{
    return json(QJsonObject{{QStringLiteral("result"), values}});
}

// Makes NUL and newline visible so each logged call stays on one line; "a\nb" is logged as a\nb
// with a literal backslash.
QString shown(const QString &text)
{
    QString s = text;
    return s.replace(QLatin1Char('\0'), QLatin1String("\\0")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

} // namespace

ProjectServer::ProjectServer(ProjectServerOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_store(m_options.root)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ProjectServer::acceptConnections);
}

// Sockets still open are aborted; as children of this object they are deleted along with it.
ProjectServer::~ProjectServer()
{
    for (QTcpSocket *socket : m_buffers.keys())
        socket->abort();
}

bool ProjectServer::listen()
{
    return m_server.listen(m_options.address, m_options.port);
}

QStringList ProjectServer::calls() const
{
    const std::lock_guard lock(m_logMutex);
    return m_calls;
}

void ProjectServer::acceptConnections()
{
    // Drains every pending connection; parenting each socket to the server ties its lifetime to
    // it, and the disconnected handler drops its buffer.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

// One readyRead can hold several pipelined requests; each complete one is answered in turn, and an
// incomplete tail stays in the buffer for the next read.
void ProjectServer::readRequests(QTcpSocket *socket)
{
    auto it = m_buffers.find(socket);
    // A socket whose buffer was removed after a cut reply gets no further answers.
    if (it == m_buffers.end())
        return;
    QByteArray &buffer = it.value();
    buffer += socket->readAll();

    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (buffer.size() > MaxHeadSize)
                socket->abort();
            return;
        }
        // Splitting on '\n' and trimming each line also strips the '\r' of CRLF endings.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        qint64 length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            // Header names match in any case, and a later Content-Length overrides an earlier one;
            // a missing or unparsable value counts as 0.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (requestLine.size() != 3 || length < 0 || length > MaxBodySize) {
            Reply bad{400, "application/json", json({{QStringLiteral("error"), QStringLiteral("Bad request")}})};
            send(socket, bad);
            socket->disconnectFromHost();
            return;
        }
        // Waits for the whole body; with the head ending at 100 and a length of 10, the buffer
        // needs 114 bytes.
        if (buffer.size() < headEnd + 4 + length)
            return;
        const QByteArray body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);

        const Reply reply = dispatch(requestLine[0], requestLine[1], body);
        send(socket, reply);
        // After a cut, send has removed this socket's entry from m_buffers, so buffer must not be
        // used again.
        if (reply.cut)
            return;
    }
}

void ProjectServer::send(QTcpSocket *socket, const Reply &reply)
{
    // Statuses below 400 read " OK" and all others read " Error".
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + (reply.status < 400 ? " OK" : " Error");
    head += "\r\nContent-Type: " + reply.contentType;
    // A head-only reply announces its set length instead of its empty body's size.
    head += "\r\nContent-Length: "
        + QByteArray::number(reply.announcedOnly >= 0 ? reply.announcedOnly : reply.body.size()) + "\r\n\r\n";
    socket->write(head);
    if (reply.announcedOnly >= 0)
        return; // the body never comes; the connection stays open until the client drops it
    if (reply.cut) {
        // Sends the first half of the body (5 of 10 bytes), then drops the buffer so later data
        // from this socket is ignored.
        socket->write(reply.body.left(reply.body.size() / 2));
        m_buffers.remove(socket);
        socket->disconnectFromHost();
        return;
    }
    socket->write(reply.body);
}

// Requests with a bad path, method, argument count or verb are rejected before counting and
// logging; any call that passes them is numbered and logged, even one whose integer arguments then
// fail to parse.
ProjectServer::Reply ProjectServer::dispatch(const QByteArray &verb, const QByteArray &target, const QByteArray &body)
{
    const auto error = [](int status, const QString &message) {
        return Reply{status, "application/json", json({{QStringLiteral("error"), message}})};
    };
    if (!target.startsWith(Prefix))
        return error(404, QStringLiteral("Unknown path"));
    // The first segment names the method and the rest are its arguments; a trailing slash adds an
    // empty argument, which changes the count.
    const QList<QByteArray> segments = target.mid(Prefix.size()).split('/');
    const QString method = QString::fromUtf8(segments.front());
    const auto signature = signatures().constFind(method);
    if (signature == signatures().constEnd())
        return error(404, QStringLiteral("TServerMethods1 has no method %1").arg(method));

    QStringList args;
    for (qsizetype i = 1; i < segments.size(); ++i)
        args << QString::fromUtf8(QByteArray::fromPercentEncoding(segments[i]));
    const QByteArray inputs = signature->inputs;
    if (args.size() != inputs.size())
        return error(400, QStringLiteral("%1 takes %2 parameters, not %3").arg(method).arg(inputs.size()).arg(args.size()));
    // Methods that take a stream body must come as POST; all others must come as GET.
    if (verb != (signature->streamBody ? "POST" : "GET"))
        return error(405, QStringLiteral("%1 does not take %2").arg(method, QString::fromLatin1(verb)));

    // Counts start at 1 for each method, so failCall and cutCall can name the n-th call of a
    // method.
    const int number = ++m_callCounts[method];
    QStringList logged;
    for (const QString &a : args)
        logged << shown(a);
    if (signature->streamBody)
        logged << QStringLiteral("<%1 bytes>").arg(body.size());
    const QString line = method + QLatin1Char('(') + logged.join(QLatin1String(", ")) + QLatin1Char(')');
    {
        const std::lock_guard lock(m_logMutex);
        m_calls << line;
    }
    if (m_options.onCall)
        m_options.onCall(line);

    // value() gives 0 for a method without an entry, which never equals a call number, since
    // numbering starts at 1.
    if (m_options.failCall.value(method) == number)
        return error(500, QStringLiteral("Injected failure of %1 call %2").arg(method).arg(number));
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        bool ok = true;
        if (inputs[i] == 'I')
            args[i].toInt(&ok);
        if (!ok)
            return error(400, QStringLiteral("%1: parameter %2 is not an integer").arg(method).arg(i));
    }

    try {
        Reply reply = call(method, args, body);
        // Filler replaces only octet-stream answers; a JSON null for a missing or withheld file is
        // left as it is.
        const bool isStream = reply.contentType == "application/octet-stream";
        if (isStream && m_options.hostileFileSize >= 0) {
            if (m_options.hostileHeadOnly) {
                reply.body.clear();
                reply.announcedOnly = m_options.hostileFileSize;
            } else {
                reply.body = QByteArray(m_options.hostileFileSize, 'x');
            }
        }
        // Only a stream whose body is actually sent can be cut, so head-only answers never are.
        reply.cut = isStream && reply.announcedOnly < 0 && m_options.cutCall.value(method) == number;
        return reply;
    } catch (const DvError &e) {
        return error(400, e.message());
    }
}

// Chooses the answer by method name; dispatch has already limited method to the table, so the
// final fall-through serves only the three port look-ups.
ProjectServer::Reply ProjectServer::call(const QString &method, const QStringList &args, const QByteArray &body)
{
    using Screens = ProjectStore::Screens;
    const auto integer = [&args](int i) { return args[i].toInt(); };
    const auto value = [](const QJsonValue &v) { return Reply{200, "application/json", result({v})}; };
    // A missing file becomes the JSON answer {"result":[null]} instead of a stream.
    const auto stream = [](const std::optional<QByteArray> &bytes) {
        return bytes ? Reply{200, "application/octet-stream", *bytes}
                     : Reply{200, "application/json", result({QJsonValue::Null})};
    };
    // True when noStream lists fileNr for this method.
    const auto withheld = [this, &method](int fileNr) { return m_options.noStream.value(method).contains(fileNr); };
    // Any name containing "Mobiel" selects the mobile screens; every other name selects the touch
    // screens.
    const auto screenKind = [&method] {
        return method.contains(QLatin1String("Mobiel")) ? Screens::Mobile : Screens::Touch;
    };

    if (method == QLatin1String("GetProjects"))
        return value(m_store.projects().join(QLatin1Char(',')));
    if (method == QLatin1String("IncomingXML"))
        return value(QStringLiteral("<IncomingXML/>"));
    if (method == QLatin1String("FileVersion"))
        return value(m_store.fileVersion(args[0], integer(1)));
    if (method == QLatin1String("GetFile"))
        return stream(withheld(integer(1)) ? std::nullopt : m_store.file(args[0], integer(1)));
    if (method == QLatin1String("GetMobiel") || method == QLatin1String("GetTouch")) {
        if (m_options.hostileScreenCount >= 0)
            return value(m_options.hostileScreenCount);
        // The count covers the hostile names too: 2 stored screens and 3 hostile names report 3.
        const auto count = std::max(m_store.screens(screenKind(), args[0]).size(), m_options.hostileNames.size());
        return value(int(count));
    }
    if (method == QLatin1String("GetMobielNaamVersie") || method == QLatin1String("GetTouchNaamVersie")) {
        const int nr = integer(1);
        // A hostile name takes the place of the stored screen at its index, always with version 1.
        if (nr >= 0 && nr < m_options.hostileNames.size())
            return Reply{200, "application/json", result({m_options.hostileNames[nr], 1})};
        const QStringList names = m_store.screens(screenKind(), args[0]);
        if (nr < 0 || nr >= names.size()) // an unknown screen: the caller's values come back as they were
            return Reply{200, "application/json", result({args[2], integer(3)})};
        return Reply{200, "application/json",
                     result({names[nr], m_store.screenVersion(screenKind(), args[0], names[nr])})};
    }
    if (method == QLatin1String("GetFileMobiel") || method == QLatin1String("GetFileTouch")) {
        // A withheld file number wins over a hostile name's fixed text.
        if (withheld(integer(2)))
            return stream(std::nullopt);
        if (m_options.hostileNames.contains(args[1]))
            return stream(HostileScreenFile);
        return stream(m_store.screenFile(screenKind(), args[0], args[1], integer(2)));
    }
    if (method == QLatin1String("PutFile")) {
        m_store.putFile(args[0], integer(1), body);
        return Reply{200, "application/json", result({})};
    }
    if (method == QLatin1String("PutFileMobiel") || method == QLatin1String("PutFileTouch")) {
        m_store.putScreenFile(screenKind(), args[0], args[1], integer(2), body);
        return Reply{200, "application/json", result({})};
    }
    // Both Register variants echo their arguments joined by '|'.
    if (method.startsWith(QLatin1String("RegisterMacNameIp")))
        return value(args.join(QLatin1Char('|')));
    if (method == QLatin1String("GetMacIp"))
        return value(QLatin1String("ip:") + args[0] + QLatin1Char('|') + args[1]);
    if (method == QLatin1String("GetMacName"))
        return value(QLatin1String("name:") + args[0] + QLatin1Char('|') + args[1]);
    // The three port look-ups: a base per method, then the lengths of Mac and Password.
    const int base = method == QLatin1String("GetMacDataPoort") ? 10000
        : method == QLatin1String("GetMacTCPPoort")             ? 20000
                                                                : 30000;
    // GetMacTCPPoort("abc", "pw") gives 20000 + 3 * 100 + 2 = 20302.
    return value(base + int(args[0].size()) * 100 + int(args[1].size()));
}
