#include "BusTestSupport.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"

namespace bustest {

bool waitBlocked(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::unique_ptr<BusGateway> startGateway(BusGatewayOptions options)
{
    auto gateway = std::make_unique<BusGateway>(std::move(options));
    QString error;
    if (!gateway->Start(error)) {
        ADD_FAILURE() << "gateway did not start: " << error.toStdString();
        return nullptr;
    }
    return gateway;
}

std::vector<Telegram> telegramsOf(const std::vector<GatewayTelegram> &received, int connection)
{
    std::vector<Telegram> result;
    for (const GatewayTelegram &t : received) {
        if (connection == 0 || t.connection == connection)
            result.emplace_back(t.lsb, t.msb);
    }
    return result;
}

SlotProbe::SlotProbe(TdmBusConnection &bus)
{
    bus.TranslateData = [this](quint8 lsb, quint8 msb) { telegrams.emplace_back(lsb, msb); };
    bus.ConnectEvent = [this] { events << QStringLiteral("connect"); };
    bus.DisconnectEvent = [this] { events << QStringLiteral("disconnect"); };
    bus.EraseBusMonitor = [this] { events << QStringLiteral("erase"); };
    bus.ClearLedVersionEvent = [this] { events << QStringLiteral("clearled"); };
}

ScopedDayLog::ScopedDayLog()
{
    dmTheLocations = new TdmTheLocations;
    dmTheLocations->AppName = QStringLiteral("BusTest");
    dmTheLocations->SetTheBaseDir();
    dmTheLocations->SetBasicLocations();
    dmCStuff = new TdmCStuff;
    dmCStuff->SetLogListFileName();
}

ScopedDayLog::~ScopedDayLog()
{
    delete dmCStuff;
    dmCStuff = nullptr;
    delete dmTheLocations;
    dmTheLocations = nullptr;
}

QStringList ScopedDayLog::lines() const
{
    return dmCStuff->LogList ? *dmCStuff->LogList : QStringList();
}

} // namespace bustest
