#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>
#include <QtGlobal>

#include "busgateway/GatewayModules.h"

// How the gateway cuts what it sends into writes.
enum class GatewayChunking {
    AllAtOnce,     // a whole stream in one write
    OneTelegram,   // one write per telegram
    SplitTelegram, // each telegram in two writes, splitGapMs apart
};

// What a client's connect meets.
enum class GatewayConnects {
    Accept,
    Refuse, // the port is taken but nothing listens: connects are refused at once
    Hang,   // the listener's queue is full and never drained: connects get no answer
};

struct BusGatewayOptions
{
    quint16 port = 0;
    std::vector<GatewayModule> modules;
    GatewayChunking chunking = GatewayChunking::AllAtOnce;
    int rate = 0; // telegrams per second; 0 sends as fast as the link takes them
    int splitGapMs = 3;
    int startDelayMs = 0;       // before a read-out stream begins
    int stopAfter = -1;         // read-out telegrams sent before the stream stops
    int interleaveEvery = 0;    // after every so many read-out telegrams, one foreign telegram
    quint8 interleaveLsb = 5;
    quint8 interleaveMsb = 0x31;
    int dropAfter = -1;         // read-out telegrams sent before the gateway closes the link
    int pauseAt = -1;           // read-out telegrams of the first answer sent before it pauses for
    int pauseMs = 0;            // pauseMs and goes on (never, when negative); later answers come whole
    bool pauseEvery = false;    // every answer pauses, not only the first
    int skip = -1;              // the read-out telegram (from 1) that every answer leaves out
    int laterAnswer = -1;       // index in modules of a module whose whole answer follows every read-out
    int laterAnswerMs = 0;      // request for another module (answered or not) this long after what was
                                // sent before, as another tool's read-out would
    int alsoAnswers = -1;       // index in modules of a module that answers every other one's read-out
                                // too, its telegrams alternating with those of the module asked
    int foreignEveryMs = 0;     // every so many ms, one telegram [foreignLsb][foreignMsb] to every
                                // connection, whatever else it is sent
    quint8 foreignLsb = 0x2A;
    quint8 foreignMsb = 0x91;
    GatewayConnects connects = GatewayConnects::Accept;
};

struct GatewayTelegram
{
    int connection = 0; // numbered from 1 in the order connections were accepted
    quint8 lsb = 0;
    quint8 msb = 0;

    bool operator==(const GatewayTelegram &) const = default;
};

// A simulated bus gateway on loopback that plays keypad modules. Per connection it pairs the
// incoming bytes into telegrams (an odd byte waits for the next read), records every telegram,
// answers a data-select with function 0x11 for a known module with its read-out stream (each of
// the 245 memory bytes as [byte][0x90 + group], followed by a filler [0][0x90 + group]) and stores
// programmed lines (program-select, data telegram, action number n: the data lands at memory
// bytes 2n and 2n + 1). The options shape the answers (paced, cut, paused, mixed with another
// module's answer or other traffic) the way a busy or faulty bus would. It runs on a thread of its
// own; every public call is thread-safe.
class BusGateway
{
public:
    explicit BusGateway(BusGatewayOptions options);
    ~BusGateway();

    BusGateway(const BusGateway &) = delete;
    BusGateway &operator=(const BusGateway &) = delete;

    // Called on the gateway's thread for every connection, telegram, read-out and programmed
    // line; set it before Start.
    std::function<void(const QString &)> OnEvent;

    bool Start(QString &error);
    void Stop();
    quint16 Port() const { return m_port; }

    // Sends raw bytes to every open connection, cut and paced by the options.
    void Send(std::vector<quint8> bytes);
    // Closes every open connection; returns once they are closed.
    void DropClients();

    int OpenConnections() const;
    int AcceptedConnections() const;
    std::vector<GatewayTelegram> Received() const;
    std::array<quint8, GatewayModule::MemorySize> Memory(int group, int address) const;

private:
    struct Client;

    void run();
    void acceptClient();
    void readClient(Client &client);
    void handleTelegram(Client &client, quint8 lsb, quint8 msb);
    void startReadOut(Client &client, const GatewayModule &module);
    // The laterAnswer module's whole answer, after a read-out request for asked (none: unknown).
    void answerLater(Client &client, const GatewayModule *asked);
    void sendForeign();
    void schedule(Client &client, const std::vector<quint8> &bytes, int delayMs, int closeAfterTelegrams);
    bool flush(Client &client);
    void closeClient(Client &client);
    GatewayModule *findModule(int group, int address);
    void event(const QString &text);
    void wake();

    BusGatewayOptions m_options;
    quint16 m_port = 0;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    std::vector<int> m_fillers;
    bool m_paused = false;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
    std::vector<std::vector<quint8>> m_toSend;
    int m_dropRequests = 0;
    int m_dropsDone = 0;
    int m_open = 0;
    int m_accepted = 0;
    std::vector<GatewayTelegram> m_received;
};
