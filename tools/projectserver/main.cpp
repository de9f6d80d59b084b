// The stand-in project server as a program: serves the projects in --root on loopback until it is
// stopped, prints the port it took and then one line per call it receives.

#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "projectserver/ProjectServer.h"

namespace {

// Flushes after every line so a process reading the pipe sees each line at once.
void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Parses "Method:number" values into a table; false for a malformed value.
bool methodNumbers(const QStringList &values, const std::function<void(const QString &, int)> &add)
{
    // "GetFile:2" adds ("GetFile", 2); a value without a colon, with nothing before it, or with a
    // non-number after it fails, while values added earlier remain.
    for (const QString &v : values) {
        // Splitting at the last colon keeps any earlier colons in the method name.
        const qsizetype colon = v.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int n = colon > 0 ? v.mid(colon + 1).toInt(&ok) : 0;
        if (!ok)
            return false;
        add(v.left(colon), n);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("projectserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A stand-in project server on loopback."));
    parser.addHelpOption();
    const QCommandLineOption root(QStringLiteral("root"), QStringLiteral("Folder that holds the projects."),
                                  QStringLiteral("folder"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 takes a free one."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption fail(QStringLiteral("fail"), QStringLiteral("Answer call n of Method with an error."),
                                  QStringLiteral("Method:n"));
    const QCommandLineOption cut(QStringLiteral("cut"),
                                 QStringLiteral("Stop the stream of call n of Method halfway."),
                                 QStringLiteral("Method:n"));
    const QCommandLineOption noStream(QStringLiteral("no-stream"),
                                      QStringLiteral("Answer Method for file number n with no stream."),
                                      QStringLiteral("Method:n"));
    const QCommandLineOption hostile(QStringLiteral("hostile-name"),
                                     QStringLiteral("Screen name to give for the next screen number."),
                                     QStringLiteral("name"));
    const QCommandLineOption fileSize(QStringLiteral("file-size"),
                                      QStringLiteral("Answer every file with this many bytes of filler."),
                                      QStringLiteral("bytes"));
    const QCommandLineOption headOnly(QStringLiteral("head-only"),
                                      QStringLiteral("With --file-size: announce the bytes but never send them."));
    const QCommandLineOption screenCount(QStringLiteral("screen-count"),
                                         QStringLiteral("Report this many mobile and touch screens."),
                                         QStringLiteral("n"));
    parser.addOptions({root, port, fail, cut, noStream, hostile, fileSize, headOnly, screenCount});
    parser.process(app);

    ProjectServerOptions options;
    options.root = parser.value(root);
    bool portOk = false;
    // toUShort fails for text or for values above 65535, which makes portOk false.
    options.port = quint16(parser.value(port).toUShort(&portOk));
    // Usage errors exit with 2; a server that cannot listen exits with 1.
    if (options.root.isEmpty() || !portOk) {
        std::fputs("projectserver: --root is required and --port must be a port number\n", stderr);
        return 2;
    }
    const bool faultsOk =
        methodNumbers(parser.values(fail), [&](const QString &m, int n) { options.failCall.insert(m, n); })
        && methodNumbers(parser.values(cut), [&](const QString &m, int n) { options.cutCall.insert(m, n); })
        && methodNumbers(parser.values(noStream), [&](const QString &m, int n) { options.noStream[m].insert(n); });
    if (!faultsOk) {
        std::fputs("projectserver: --fail, --cut and --no-stream take Method:number\n", stderr);
        return 2;
    }
    options.hostileNames = parser.values(hostile);
    bool sizesOk = true;
    // sizesOk changes only for options that were given, so leaving both out passes the check
    // below.
    if (parser.isSet(fileSize))
        options.hostileFileSize = parser.value(fileSize).toLongLong(&sizesOk);
    if (sizesOk && parser.isSet(screenCount))
        options.hostileScreenCount = parser.value(screenCount).toInt(&sizesOk);
    // Rejects text, negative numbers, and --head-only without --file-size.
    if (!sizesOk || (parser.isSet(fileSize) && options.hostileFileSize < 0)
        || (parser.isSet(screenCount) && options.hostileScreenCount < 0)
        || (parser.isSet(headOnly) && !parser.isSet(fileSize))) {
        std::fputs("projectserver: --file-size and --screen-count take a number of 0 or more; --head-only needs "
                   "--file-size\n",
                   stderr);
        return 2;
    }
    options.hostileHeadOnly = parser.isSet(headOnly);
    // Prints each call as it arrives, prefixed "call ".
    options.onCall = [](const QString &call) { print(QLatin1String("call ") + call); };

    ProjectServer server(options);
    if (!server.listen()) {
        std::fprintf(stderr, "projectserver: cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // The port comes from the listening server, so --port 0 prints the port actually taken.
    print(QStringLiteral("listening on %1:%2").arg(options.address.toString()).arg(server.port()));
    // Serves until the process is stopped.
    return app.exec();
}
