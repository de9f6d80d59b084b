// Telegrams a second from the simulated gateway: through the bus link's reader and hand-over to a
// handler that counts them, against a bare loop reading the same stream straight off a socket.

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "bus/DVC_BusConnection.h"
#include "busgateway/BusGateway.h"

namespace {

constexpr int kTelegrams = 100'000;

// Builds what the gateway sends: two bytes per telegram, lsb the low byte of the index and msb
// 0x90 plus bits 8 to 11 of it. For example, i = 300 gives lsb 0x2C (300 & 0xFF) and msb 0x91 (300
// >> 8 = 1).
std::vector<quint8> stream()
{
    std::vector<quint8> bytes;
    bytes.reserve(2 * kTelegrams);
    for (int i = 0; i < kTelegrams; ++i) {
        bytes.push_back(quint8(i));
        bytes.push_back(quint8(0x90 + (i >> 8) % 16));
    }
    return bytes;
}

// Recomputes the i-th pair exactly as stream() wrote it, so that both benchmarks catch lost, extra
// or reordered telegrams.
bool expected(int i, quint8 lsb, quint8 msb)
{
    return lsb == quint8(i) && msb == quint8(0x90 + (i >> 8) % 16);
}

// Returns null when Start fails, and the error text is discarded.
std::unique_ptr<BusGateway> startGateway()
{
    auto gateway = std::make_unique<BusGateway>(BusGatewayOptions{});
    QString error;
    if (!gateway->Start(error))
        return nullptr;
    return gateway;
}

// Polls done until it holds or 60 s pass, returning false on the timeout. With runEvents it runs
// the Qt event loop for up to 5 ms per turn, so queued work can make done true; otherwise it
// sleeps 1 ms.
bool waitFor(const std::function<bool()> &done, bool runEvents)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        if (runEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BM_BareSocketRead(benchmark::State &state)
{
    auto gateway = startGateway();
    const std::vector<quint8> bytes = stream();
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(gateway->Port());
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || !waitFor([&] { return gateway->OpenConnections() == 1; }, false)) {
            state.SkipWithError("no connection");
            break;
        }
        // Only sending and receiving are timed; connecting and teardown fall outside and are
        // excluded through manual time.
        const auto start = std::chrono::steady_clock::now();
        gateway->Send(bytes);
        int count = 0;
        bool inOrder = true;
        // Holds a telegram's first byte when a recv ends between its two bytes; -1 means no byte
        // is pending.
        int odd = -1;
        quint8 buffer[4096];
        while (count < kTelegrams) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A close or an error ends the read early, and the count check below then reports the
            // shortfall.
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                if (odd < 0) {
                    odd = buffer[i];
                } else {
                    inOrder = inOrder && expected(count, quint8(odd), buffer[i]);
                    ++count;
                    odd = -1;
                }
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ::close(fd);
        // Brings the gateway back to zero clients, so that the next iteration's wait for exactly
        // one connection can hold.
        gateway->DropClients();
        if (count != kTelegrams || !inOrder) {
            state.SkipWithError("telegrams lost or out of order");
            break;
        }
    }
    // Reports telegrams rather than iterations, so the rate reads as telegrams a second.
    state.SetItemsProcessed(state.iterations() * kTelegrams);
}

void BM_BusLinkHandOver(benchmark::State &state)
{
    auto gateway = startGateway();
    const std::vector<quint8> bytes = stream();
    TdmBusConnection bus;
    int count = 0;
    bool inOrder = true;
    // Runs once per decoded telegram. count and inOrder live outside the loop, and inOrder is
    // never reset, so a fault in one iteration stays visible.
    bus.TranslateData = [&](quint8 lsb, quint8 msb) {
        inOrder = inOrder && expected(count, lsb, msb);
        ++count;
    };
    for (auto _ : state) {
        bus.SetConnection(QStringLiteral("127.0.0.1"), gateway->Port());
        if (!waitFor([&] { return bus.Connected() && gateway->OpenConnections() == 1; }, true)) {
            state.SkipWithError("no connection");
            break;
        }
        // Reset only after the link is up, so each iteration counts just its own send.
        count = 0;
        const auto start = std::chrono::steady_clock::now();
        gateway->Send(bytes);
        // The user-interface thread: its event loop carries out every hand-over.
        waitFor([&] { return count >= kTelegrams; }, true);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bus.ResetConnection();
        // The gateway must see the close before the next SetConnection, or the one-connection wait
        // could match a stale client.
        waitFor([&] { return gateway->OpenConnections() == 0; }, true);
        if (count != kTelegrams || !inOrder) {
            state.SkipWithError("telegrams lost or out of order");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kTelegrams);
}

// Five iterations each, and only the time passed to SetIterationTime counts.
BENCHMARK(BM_BareSocketRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BusLinkHandOver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    // Must exist before any benchmark runs, because the hand-over benchmark drives its event loop
    // through processEvents.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
