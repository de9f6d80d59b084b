// DVBusGateway: a simulated bus gateway on loopback for trying the program and its tests without
// an installation. Prints "port N" once it listens, then runs until interrupted.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include "busgateway/BusGateway.h"

namespace {

// Every argument or startup failure ends with exit status 2 and the message prefixed by the tool's
// name.
int fail(const QString &message)
{
    std::fprintf(stderr, "DVBusGateway: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // Blocked before any thread starts, so only sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started later inherit this mask, so SIGINT and SIGTERM stay pending for sigwait
    // instead of ending the process by their default action.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated bus gateway on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port; 0 takes a free one."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption modules(QStringLiteral("modules"), QStringLiteral("File with the modules and their memory."), QStringLiteral("FILE"));
    const QCommandLineOption module(QStringLiteral("module"), QStringLiteral("A module: G.A or G.A@OFFSET=HEXBYTES; repeatable."), QStringLiteral("MODULE"));
    const QCommandLineOption chunk(QStringLiteral("chunk"), QStringLiteral("all, single or split."), QStringLiteral("HOW"), QStringLiteral("all"));
    const QCommandLineOption rate(QStringLiteral("rate"), QStringLiteral("Telegrams per second; 0 is unpaced."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption delay(QStringLiteral("start-delay"), QStringLiteral("Milliseconds before a read-out starts."), QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption stopAfter(QStringLiteral("stop-after"), QStringLiteral("Read-out telegrams sent before the stream stops."), QStringLiteral("N"), QStringLiteral("-1"));
    const QCommandLineOption interleave(QStringLiteral("interleave"), QStringLiteral("After every K read-out telegrams one telegram [LL][HH] (hex); default 05 31."), QStringLiteral("K[:LL:HH]"));
    const QCommandLineOption dropAfter(QStringLiteral("drop-after"), QStringLiteral("Read-out telegrams sent before the link is closed."), QStringLiteral("N"), QStringLiteral("-1"));
    const QCommandLineOption pause(QStringLiteral("pause"), QStringLiteral("After N read-out telegrams the first answer pauses MS milliseconds, then goes on."), QStringLiteral("N:MS"));
    const QCommandLineOption pauseEvery(QStringLiteral("pause-every"), QStringLiteral("Every answer pauses as --pause says, not only the first; MS -1 never goes on."));
    const QCommandLineOption skip(QStringLiteral("skip"), QStringLiteral("Every answer leaves out its read-out telegram N (from 1)."), QStringLiteral("N"), QStringLiteral("-1"));
    const QCommandLineOption laterAnswer(QStringLiteral("later-answer"), QStringLiteral("After every read-out request for another module, and MS milliseconds after what was sent before, the module G.A sends its whole answer too."), QStringLiteral("G.A:MS"));
    const QCommandLineOption alsoAnswers(QStringLiteral("also-answers"), QStringLiteral("The module G.A answers every other module's read-out too, telegram by telegram."), QStringLiteral("G.A"));
    const QCommandLineOption foreign(QStringLiteral("foreign"), QStringLiteral("Every MS milliseconds one telegram [LL][HH] (hex) to every connection; default 2A 91, a read-out telegram of group 1."), QStringLiteral("MS[:LL:HH]"));
    const QCommandLineOption connects(QStringLiteral("connects"), QStringLiteral("accept, refuse or hang."), QStringLiteral("HOW"), QStringLiteral("accept"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Print every connection, telegram, read-out and programmed line."));
    parser.addOptions({port, modules, module, chunk, rate, delay, stopAfter, interleave, dropAfter, pause, pauseEvery, skip,
                       laterAnswer, alsoAnswers, foreign, connects, verbose});
    // Handles --help and unknown options on its own and exits the process before anything below
    // runs.
    parser.process(app);

    BusGatewayOptions options;
    bool ok = true;
    // ok only ever goes from true to false, so all plain numeric options are read first and
    // checked once; the defaults "0" and "-1" always parse.
    const auto number = [&parser, &ok](const QCommandLineOption &option) {
        bool good = false;
        const int value = parser.value(option).toInt(&good);
        ok = ok && good;
        return value;
    };
    options.port = static_cast<quint16>(number(port));
    options.rate = number(rate);
    options.startDelayMs = number(delay);
    options.stopAfter = number(stopAfter);
    options.dropAfter = number(dropAfter);
    options.skip = number(skip);
    options.pauseEvery = parser.isSet(pauseEvery);
    if (!ok)
        return fail(QStringLiteral("a numeric option is not a number"));

    // Unknown words are rejected before at() is used below, which would otherwise throw.
    const std::map<QString, GatewayChunking> chunkings{{QStringLiteral("all"), GatewayChunking::AllAtOnce},
                                                       {QStringLiteral("single"), GatewayChunking::OneTelegram},
                                                       {QStringLiteral("split"), GatewayChunking::SplitTelegram}};
    const std::map<QString, GatewayConnects> connectModes{{QStringLiteral("accept"), GatewayConnects::Accept},
                                                          {QStringLiteral("refuse"), GatewayConnects::Refuse},
                                                          {QStringLiteral("hang"), GatewayConnects::Hang}};
    if (!chunkings.contains(parser.value(chunk)) || !connectModes.contains(parser.value(connects)))
        return fail(QStringLiteral("unknown --chunk or --connects value"));
    options.chunking = chunkings.at(parser.value(chunk));
    options.connects = connectModes.at(parser.value(connects));

    if (parser.isSet(interleave)) {
        // Accepts K or K:LL:HH: "4:2A:91" sends [2A][91] after every 4 read-out telegrams, while
        // "4" keeps the default 05 31; two or four parts are rejected.
        const QStringList parts = parser.value(interleave).split(QLatin1Char(':'));
        bool good = false;
        options.interleaveEvery = parts[0].toInt(&good);
        good = good && (parts.size() == 1 || parts.size() == 3);
        if (good && parts.size() == 3) {
            options.interleaveLsb = static_cast<quint8>(parts[1].toUInt(&good, 16));
            if (good)
                options.interleaveMsb = static_cast<quint8>(parts[2].toUInt(&good, 16));
        }
        if (!good)
            return fail(QStringLiteral("bad --interleave value"));
    }

    if (parser.isSet(pause)) {
        const QStringList parts = parser.value(pause).split(QLatin1Char(':'));
        // Needs exactly N:MS; N below 0 is rejected, and MS may be -1, which the option text
        // describes as never going on.
        bool good = parts.size() == 2;
        if (good)
            options.pauseAt = parts[0].toInt(&good);
        if (good)
            options.pauseMs = parts[1].toInt(&good);
        if (!good || options.pauseAt < 0 || options.pauseMs < -1)
            return fail(QStringLiteral("bad --pause value"));
    }
    if (parser.isSet(foreign)) {
        const QStringList parts = parser.value(foreign).split(QLatin1Char(':'));
        // Accepts MS or MS:LL:HH like --interleave, but the period must be positive, since 0 would
        // leave the foreign traffic off.
        bool good = parts.size() == 1 || parts.size() == 3;
        if (good)
            options.foreignEveryMs = parts[0].toInt(&good);
        if (good && parts.size() == 3) {
            options.foreignLsb = static_cast<quint8>(parts[1].toUInt(&good, 16));
            if (good)
                options.foreignMsb = static_cast<quint8>(parts[2].toUInt(&good, 16));
        }
        if (!good || options.foreignEveryMs <= 0)
            return fail(QStringLiteral("bad --foreign value"));
    }

    QString error;
    // File modules come first and --module arguments are appended after them in order, so the
    // indices found by indexOf count the file's modules first.
    if (parser.isSet(modules)) {
        QFile file(parser.value(modules));
        if (!file.open(QIODevice::ReadOnly))
            return fail(file.errorString());
        if (!parseModuleFile(QString::fromUtf8(file.readAll()), options.modules, error))
            return fail(error);
    }
    for (const QString &text : parser.values(module)) {
        GatewayModule parsed;
        if (!parseModuleArgument(text, parsed, error))
            return fail(error);
        options.modules.push_back(parsed);
    }

    // The index of the module G.A names among the modules, or -1.
    const auto indexOf = [&options, &error](const QString &text) {
        GatewayModule named;
        if (!parseModuleArgument(text, named, error))
            return -1;
        // When the same G.A appears twice, the first one found wins.
        const auto found = std::find_if(options.modules.begin(), options.modules.end(), [&](const GatewayModule &m) {
            return m.group == named.group && m.address == named.address;
        });
        return found == options.modules.end() ? -1 : int(found - options.modules.begin());
    };
    if (parser.isSet(alsoAnswers)) {
        options.alsoAnswers = indexOf(parser.value(alsoAnswers));
        if (options.alsoAnswers < 0)
            return fail(QStringLiteral("--also-answers names no module"));
    }
    if (parser.isSet(laterAnswer)) {
        const QString value = parser.value(laterAnswer);
        // The last colon splits "2.40:100" into "2.40" and 100; colon > 0 rejects both a missing
        // colon (-1) and an empty G.A (0).
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        bool good = colon > 0;
        if (good)
            options.laterAnswerMs = value.mid(colon + 1).toInt(&good);
        if (good)
            options.laterAnswer = indexOf(value.left(colon));
        // A failed indexOf lookup also lands here, and this message replaces whatever error
        // parseModuleArgument set.
        if (!good || options.laterAnswer < 0 || options.laterAnswerMs < 0)
            return fail(QStringLiteral("bad --later-answer value, or it names no module"));
    }

    // options is moved into the gateway and is not touched again in main.
    BusGateway gateway(std::move(options));
    if (parser.isSet(verbose)) {
        // Runs on the gateway's thread; flushing each line lets a reader on a pipe see every event
        // at once instead of when the buffer fills.
        gateway.OnEvent = [](const QString &text) {
            std::printf("%s\n", qPrintable(text));
            std::fflush(stdout);
        };
    }
    // OnEvent has to be set before Start, as the gateway requires.
    if (!gateway.Start(error))
        return fail(error);
    // Printed only after Start succeeds, so a script that waits for this line knows the gateway
    // listens; with --port 0 this line is how it learns the port.
    std::printf("port %u\n", unsigned(gateway.Port()));
    std::fflush(stdout);

    int signal = 0;
    // The main thread sleeps here until SIGINT or SIGTERM; the Qt event loop is never entered, so
    // the gateway's own thread does all the work until Stop.
    sigwait(&stopSignals, &signal);
    gateway.Stop();
    return 0;
}
