#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <QString>
#include <QtGlobal>

// Makes connect attempts to the bus gateway on a thread of its own, one at a time. A new request
// abandons the attempt in flight: an attempt that waits for the peer stops at once, one that waits
// for a name look-up finishes it and then gives up. Only attempts still wanted report a result.
class BusConnector
{
public:
    // Called on the connector's thread with the attempt's generation and either a connected,
    // blocking socket (fd >= 0; the handler owns it) or the reason of the failure.
    using ResultHandler = std::function<void(quint64 generation, int fd, const QString &error)>;

    explicit BusConnector(ResultHandler handler);
    ~BusConnector();

    BusConnector(const BusConnector &) = delete;
    BusConnector &operator=(const BusConnector &) = delete;

    void Start(const QString &host, quint16 port, quint64 generation);
    // No attempt made so far is wanted any more.
    void Abandon();
    // Abandons every attempt and ends the thread; the handler is not called after this returns.
    void Shutdown();

private:
    struct Request
    {
        QString host;
        quint16 port = 0;
        quint64 generation = 0;
    };

    void run();
    int attempt(const Request &request, QString &error);
    bool isWanted(quint64 generation);
    void wake();

    ResultHandler m_handler;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Request> m_request;
    quint64 m_wanted = 0;
    bool m_quit = false;
    int m_wakeFd = -1;
    std::thread m_thread;
};
