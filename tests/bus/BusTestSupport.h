#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "bus/DVC_BusConnection.h"
#include "busgateway/BusGateway.h"
#include "support/TestSupport.h"

namespace bustest {

using Telegram = std::pair<int, int>;

using dvtest::waitFor;

// Waits without running the event loop, as a busy user-interface thread would.
bool waitBlocked(const std::function<bool()> &done, int timeoutMs = 30000);

std::unique_ptr<BusGateway> startGateway(BusGatewayOptions options = {});

std::vector<Telegram> telegramsOf(const std::vector<GatewayTelegram> &received, int connection = 0);

// Fills every slot of a bus connection and records what they report.
struct SlotProbe
{
    explicit SlotProbe(TdmBusConnection &bus);

    std::vector<Telegram> telegrams;
    QStringList events; // "connect", "disconnect", "erase", "clearled"
    int count(const QString &event) const { return int(events.count(event)); }
};

// The day log list in the test's sandbox, for the lines the bus writes.
class ScopedDayLog
{
public:
    ScopedDayLog();
    ~ScopedDayLog();
    QStringList lines() const;
};

} // namespace bustest
