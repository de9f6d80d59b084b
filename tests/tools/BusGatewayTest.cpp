// The simulated bus gateway seen from a plain socket: what it plays back, what it stores, and the
// program started by hand.

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include "busgateway/BusGateway.h"

namespace {

// A blocking loopback TCP client that talks to the gateway byte for byte and has no protocol logic
// of its own.
class RawClient
{
public:
    explicit RawClient(quint16 port)
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // A failed connect leaves connected() false, and the destructor still closes the socket.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(m_fd); }

    bool connected() const { return m_connected; }

    // Each send must go out in a single call; a short write fails the test at once.
    void send(std::vector<quint8> bytes) { ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }

    // Everything that arrives until count bytes are in, the peer closes, or a generous limit passes.
    std::vector<quint8> read(std::size_t count)
    {
        std::vector<quint8> bytes;
        QElapsedTimer timer;
        timer.start();
        while (bytes.size() < count && timer.elapsed() < 10000) {
            pollfd fd{m_fd, POLLIN, 0};
            // A quiet 50 ms poll just retries until count bytes are in or the 10 s limit passes. A
            // recv of 0 or an error ends the read early, so the result can be shorter than count,
            // and tests compare sizes.
            if (::poll(&fd, 1, 50) <= 0)
                continue;
            quint8 buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }

private:
    int m_fd;
    bool m_connected = false;
};

GatewayModule keypad(int group, int address)
{
    GatewayModule module;
    module.group = group;
    module.address = address;
    // Memory byte i holds 255 - i, so each value in a read-out names its own index: byte 0 is 255,
    // byte 2 is 253.
    for (int i = 0; i < GatewayModule::MemorySize; ++i)
        module.memory[std::size_t(i)] = quint8(255 - i);
    return module;
}

std::unique_ptr<BusGateway> started(BusGatewayOptions options)
{
    auto gateway = std::make_unique<BusGateway>(std::move(options));
    QString error;
    // EXPECT rather than ASSERT, since a fatal assertion cannot return a value; the gateway is
    // returned even when Start fails.
    EXPECT_TRUE(gateway->Start(error)) << error.toStdString();
    return gateway;
}

bool waitUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // done() is asked once more after the loop, so a condition met exactly at the limit still
    // counts.
    return done();
}

// Two telegrams, each sent low byte then high byte. 0x11 with 0xE0 selects function 0x11. 40 with
// 0xD2 asks for function 0xD of module 2.40, because the high byte carries the function in its top
// four bits and group 2 in its low four.
const std::vector<quint8> readOutRequest{0x11, 0xE0, 40, 0xD2};

} // namespace

TEST(BusGatewayTest, AnswersAReadOutRequestOfAKnownModuleOnly)
{
    BusGatewayOptions options;
    // SplitTelegram with no gap makes each answer byte its own write, so the reader must join them
    // again.
    options.modules = {keypad(2, 40)};
    options.chunking = GatewayChunking::SplitTelegram;
    options.splitGapMs = 0;
    auto gateway = started(options);
    RawClient client(gateway->Port());
    ASSERT_TRUE(client.connected());

    // Other modules, other data-select functions and a request cut across writes.
    client.send({0x11, 0xE0, 41, 0xD2, 0x0F, 0xE0, 40, 0xD2, 0x11, 0xE0, 40});
    client.send({0xD2});
    // Only the last request is answered. (0x11,0xE0)(41,0xD2) asks for 2.41, which does not exist,
    // and (0x0F,0xE0)(40,0xD2) selected 0x0F, not 0x11. The twelve bytes sent make the six
    // telegrams counted below.
    const std::vector<quint8> stream = client.read(980);
    ASSERT_EQ(stream.size(), 980u);
    // 490 telegrams: even ones carry memory byte i/2, odd ones carry 0, and each has high byte
    // 0x90 + group 2.
    for (int i = 0; i < 490; ++i) {
        EXPECT_EQ(stream[std::size_t(2 * i)], i % 2 == 0 ? 255 - i / 2 : 0) << i;
        EXPECT_EQ(stream[std::size_t(2 * i + 1)], 0x92) << i;
    }
    EXPECT_EQ(gateway->Received().size(), 6u);
}

TEST(BusGatewayTest, ReadOutKnobsShapeTheStream)
{
    // Each case sets one or two gateway knobs and the stream that must result; pauseAt through
    // tookAtLeastMs default to having no effect.
    struct Case
    {
        const char *name;
        int stopAfter, interleaveEvery, dropAfter;
        std::vector<quint8> expected; // telegrams after the first few read-out ones are checked by count
        std::size_t bytes;
        int pauseAt = -1;
        int pauseMs = 0;
        bool alsoAnswers = false;     // the module at 3.41 answers along
        int foreignEveryMs = 0;
        qint64 tookAtLeastMs = 0;
    };
    // Traces: stopAfter 3 gives memory byte 0, a 0, then memory byte 1. interleaveEvery 2 with
    // stopAfter 5 adds the gateway's interleave telegram after read-out telegrams 2 and 4, for 7
    // telegrams. A 300 ms pause after telegram 2 makes the read take at least 300 ms. With module
    // 3.41 answering along, its telegrams alternate with those of 2.40. stopAfter 0 leaves only
    // foreign telegrams, the first one 100 ms after start.
    const std::vector<Case> cases = {
        {"stop after 3", 3, 0, -1, {255, 0x92, 0, 0x92, 254, 0x92}, 6},
        {"interleaved every 2", 5, 2, -1, {255, 0x92, 0, 0x92, 5, 0x31, 254, 0x92, 0, 0x92, 5, 0x31, 253, 0x92}, 14},
        {"dropped after 3", -1, 0, 3, {255, 0x92, 0, 0x92, 254, 0x92}, 6},
        {"paused after 2", 3, 0, -1, {255, 0x92, 0, 0x92, 254, 0x92}, 6, 2, 300, false, 0, 300},
        {"a second module answers along", 2, 0, -1, {255, 0x92, 255, 0x93, 0, 0x92, 0, 0x93}, 8, -1, 0, true},
        {"foreign telegrams at a rate, answer or not", 0, 0, -1, {0x2A, 0x91, 0x2A, 0x91}, 4, -1, 0, false, 100, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BusGatewayOptions options;
        options.modules = {keypad(2, 40), keypad(3, 41)};
        options.stopAfter = c.stopAfter;
        options.interleaveEvery = c.interleaveEvery;
        options.dropAfter = c.dropAfter;
        options.pauseAt = c.pauseAt;
        options.pauseMs = c.pauseMs;
        // alsoAnswers is an index into options.modules, where 1 names keypad(3, 41); -1 turns it
        // off.
        options.alsoAnswers = c.alsoAnswers ? 1 : -1;
        options.foreignEveryMs = c.foreignEveryMs;
        // A rate of 5000 spaces telegrams 200 µs apart in the gateway's pacing.
        options.rate = 5000;
        auto gateway = started(options);
        RawClient client(gateway->Port());
        QElapsedTimer took;
        took.start();
        client.send(readOutRequest);
        // A dropping case asks for more bytes than can come, so the read ends only when the
        // gateway closes the connection.
        std::vector<quint8> stream = client.read(c.dropAfter >= 0 ? 10000 : c.bytes);
        // Foreign telegrams never stop: a reader that a busy machine let wait finds more of them.
        if (c.foreignEveryMs > 0 && stream.size() > c.bytes)
            stream.resize(c.bytes);
        EXPECT_GE(took.elapsed(), c.tookAtLeastMs);
        EXPECT_EQ(stream, c.expected);
        if (c.dropAfter >= 0) {
            // After the close, the gateway must also stop counting the connection as open.
            EXPECT_TRUE(waitUntil([&] { return gateway->OpenConnections() == 0; }));
        }
    }
}

// Shapes that need more than one request, or the whole of an answer: a pause in every answer (or
// one whose rest never comes), a telegram every answer leaves out, and another module's whole
// answer after each read-out request, even one for a module that is not there.
TEST(BusGatewayTest, AnswersPauseEveryTimeLoseATelegramOrAreFollowedByAnother)
{
    // bytes holds the expected size after each of two requests sent on one connection, which shows
    // whether a shape repeats.
    struct Case
    {
        const char *name;
        int pauseAt;
        bool pauseEvery;
        int skip;
        bool laterAnswer;
        std::vector<quint8> request;
        std::vector<quint8> first;   // the first telegrams of each answer
        std::size_t bytes[2];        // all that comes after the first request, and after the second
    };
    const std::vector<quint8> absentRequest{0x11, 0xE0, 42, 0xD2};
    // Traces: pauseAt 2 with pauseMs -1 sends two telegrams and never the rest. Without pauseEvery
    // the gateway pauses once in its lifetime, so the second answer comes whole, 980 bytes. skip 2
    // leaves out telegram 2 (the 0 after byte 0), leaving 489 telegrams, 978 bytes. laterAnswer 1
    // appends the whole 980-byte answer of 3.41 after the answer of 2.40. For the absent 2.42,
    // only the answer of 3.41 comes.
    const Case cases[] = {
        {"each answer pauses, its rest never comes", 2, true, -1, false, readOutRequest, {255, 0x92, 0, 0x92}, {4, 4}},
        {"only the first answer pauses", 2, false, -1, false, readOutRequest, {255, 0x92, 0, 0x92}, {4, 980}},
        {"telegram 2 left out", -1, false, 2, false, readOutRequest, {255, 0x92, 254, 0x92, 0, 0x92}, {978, 978}},
        {"another module answers after", -1, false, -1, true, readOutRequest, {255, 0x92, 0, 0x92, 254, 0x92},
         {1960, 1960}},
        {"another module answers after a request for none", -1, false, -1, true, absentRequest, {255, 0x93, 0, 0x93},
         {980, 980}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BusGatewayOptions options;
        options.modules = {keypad(2, 40), keypad(3, 41)};
        options.pauseAt = c.pauseAt;
        // A negative pause means whatever follows the pause is never sent.
        options.pauseMs = -1;
        options.pauseEvery = c.pauseEvery;
        options.skip = c.skip;
        options.laterAnswer = c.laterAnswer ? 1 : -1;
        auto gateway = started(options);
        RawClient client(gateway->Port());
        for (const std::size_t bytes : c.bytes) {
            SCOPED_TRACE(bytes);
            client.send(c.request);
            const std::vector<quint8> stream = client.read(bytes);
            ASSERT_EQ(stream.size(), bytes);
            EXPECT_EQ(std::vector<quint8>(stream.begin(), stream.begin() + std::ptrdiff_t(c.first.size())), c.first);
            // The later answer starts at byte 980, right after the 490 telegrams of 2.40, with
            // memory byte 0 of module 3.41.
            if (bytes == 1960) {
                EXPECT_EQ(stream[980], 255);
                EXPECT_EQ(stream[981], 0x93);
            }
        }
    }
}

TEST(BusGatewayTest, StoresProgrammedLinesAndPairsBytesPerConnection)
{
    BusGatewayOptions options;
    options.modules = {keypad(0, 7)};
    auto gateway = started(options);
    RawClient first(gateway->Port());
    RawClient second(gateway->Port());
    // Both connections must be accepted before anything is sent, so the first connect gets id 1
    // and the second id 2.
    ASSERT_TRUE(waitUntil([&] { return gateway->OpenConnections() == 2; }));

    // Bytes pair up per connection, whatever the interleaving. first forms (7,0xF0), which
    // programs module 0.7, then (0x21,0x43) as data and (23,0) as action 23, writing memory 46 and
    // 47. second forms only (1,2).
    first.send({7, 0xF0, 0x21});
    second.send({1});
    first.send({0x43, 23});
    second.send({2});
    first.send({0});
    // Line 122 lies past the memory; only its low byte fits at 244.
    first.send({7, 0xF0, 0xAB, 0xCD, 122, 0});
    // Seven telegrams: six from first and one from second.
    ASSERT_TRUE(waitUntil([&] { return gateway->Received().size() == 7; }));

    const auto memory = gateway->Memory(0, 7);
    EXPECT_EQ(memory[46], 0x21);
    EXPECT_EQ(memory[47], 0x43);
    EXPECT_EQ(memory[244], 0xAB);
    EXPECT_EQ(memory[45], 255 - 45);
    const auto received = gateway->Received();
    // GatewayTelegram holds the connection id, the low byte and the high byte.
    EXPECT_EQ(std::count(received.begin(), received.end(), GatewayTelegram{2, 1, 2}), 1);
}

// Only the parsers' results are checked here: file lines holding module, at and comments, and the
// group.address@index=hex argument form. Each bad input must be rejected.
TEST(BusGatewayTest, ModulesComeFromAFileOrArguments)
{
    std::vector<GatewayModule> modules;
    QString error;
    ASSERT_TRUE(parseModuleFile(QStringLiteral("# keypads\nmodule 2 40\nat 46 21 b3\n\nmodule 15 255 # last\n"), modules, error))
        << error.toStdString();
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0].memory[46], 0x21);
    EXPECT_EQ(modules[0].memory[47], 0xB3);
    EXPECT_EQ(modules[1].group, 15);

    GatewayModule module;
    ASSERT_TRUE(parseModuleArgument(QStringLiteral("3.45@243=0102"), module, error));
    EXPECT_EQ(module.address, 45);
    EXPECT_EQ(module.memory[244], 2);

    for (const char *bad : {"module 16 1", "module 1", "at 0 01", "module 1 1\nat 244 01 02", "module 1 1\nat 3 1FF"}) {
        std::vector<GatewayModule> none;
        EXPECT_FALSE(parseModuleFile(QString::fromLatin1(bad), none, error)) << bad;
    }
    for (const char *bad : {"1", "1.256", "1.2@3=1", "1.2@245=00", "x.2"})
        EXPECT_FALSE(parseModuleArgument(QString::fromLatin1(bad), module, error)) << bad;
}

TEST(BusGatewayTest, TheProgramPrintsItsPortAndPlaysItsModules)
{
    QProcess program;
    // The first line the program prints must read "port N", naming the port it listens on.
    program.start(QStringLiteral(DV_GATEWAY_EXE), {"--module", "2.40@0=7F", "--chunk", "single", "--verbose"});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(program.waitForReadyRead(10000));
    const QByteArray first = program.readLine().trimmed();
    ASSERT_TRUE(first.startsWith("port ")) << first.toStdString();
    RawClient client(quint16(first.mid(5).toUInt()));
    ASSERT_TRUE(client.connected());
    client.send(readOutRequest);
    const std::vector<quint8> stream = client.read(980);
    ASSERT_EQ(stream.size(), 980u);
    EXPECT_EQ(stream[0], 0x7F);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    const QByteArray log = program.readAll();
    // The log must show connection 1's two request telegrams in hex, where 0x28 is address 40, and
    // then the read-out. Termination must also end with exit code 0.
    EXPECT_TRUE(log.contains("rx 1 11 E0\nrx 1 28 D2\nreadout 2.40\n")) << log.toStdString();
}
