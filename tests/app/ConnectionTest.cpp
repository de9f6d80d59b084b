// The connection indicator, the reconnect timer and telegrams from the simulated gateway.

#include <memory>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "app/BusMonitorModel.h"
#include "app/uMainForm.h"
#include "bus/DVC_BusConnection.h"
#include "busgateway/BusGateway.h"

using namespace apptest;

// Runs the started application against a local BusGateway and checks what the main window shows
// and sends: the connection label and its two images, the reconnect timer's ticks, telegrams
// arriving in the monitor model, telegrams sent to the current member, and the timers' intervals.
// SetUp starts the gateway before writing a one-module project at group 1, address 5, named
// "Voordeur", and TearDown stops it only after the fixture has torn the application down.
// gatewaySettings points the application at the gateway with LanCon false; tests edit it before
// writeSettings and start.
class ConnectionTest : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        m_gateway = std::make_unique<BusGateway>(BusGatewayOptions{});
        QString error;
        ASSERT_TRUE(m_gateway->Start(error)) << error.toStdString();
        writeProject({{"QUV1", 1, 5, "Voordeur", "QUV_45", 6}});
    }

    void TearDown() override
    {
        AppFixture::TearDown();
        m_gateway->Stop();
    }

    Settings gatewaySettings() const
    {
        return {.lanHost = QStringLiteral("127.0.0.1"), .lanPort = m_gateway->Port(), .lanCon = false,
                .projDir = projectDir()};
    }

    bool indicatorSays(const char *text) const
    {
        return MainForm->lblConnection->text() == QLatin1String(text);
    }

    // Connected means the label text and the connected image shown with the disconnected one
    // hidden.
    bool connectedShown() const
    {
        return indicatorSays("Verbonden") && !MainForm->imgConnected->isHidden() && MainForm->imgDisconnected->isHidden();
    }

    std::unique_ptr<BusGateway> m_gateway;
};

TEST_F(ConnectionTest, ConnectsAtStartAndReconnectsWhateverLanConSays)
{
    writeSettings(gatewaySettings());
    start();
    ASSERT_TRUE(waitFor([&] { return connectedShown(); }));

    MainForm->mDisconnectClick();
    ASSERT_TRUE(waitFor([&] { return indicatorSays("Niet verbonden"); }));
    EXPECT_FALSE(MainForm->imgDisconnected->isHidden());
    EXPECT_TRUE(MainForm->imgConnected->isHidden());

    // Calls the timer's slot directly instead of waiting for its 5000 ms interval.
    MainForm->TimerReconnectTimer();
    EXPECT_TRUE(waitFor([&] { return connectedShown(); }));
    // The gateway's side of the connection may be accepted a moment after ours is up.
    EXPECT_TRUE(waitFor([&] { return m_gateway->AcceptedConnections() == 2; }));

    // A tick while the link is up leaves it alone.
    MainForm->TimerReconnectTimer();
    // A condition that is never true just lets the event loop run for 200 ms.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(m_gateway->AcceptedConnections(), 2);

    // Telegrams from the bus reach the monitor with their sender.
    m_gateway->Send({5, 0x31, 6, 0x31});
    BusMonitorModel &model = *MainForm->MonitorModel();
    // Address 6 is not in the project, so its line carries an empty name.
    ASSERT_TRUE(waitFor([&] { return model.Count() == 2; }));
    EXPECT_TRUE(model.Line(0).startsWith("Set 1 5 - Voordeur ("));
    EXPECT_TRUE(model.Line(1).startsWith("Set 1 6 -   ("));
}

TEST_F(ConnectionTest, AnEmptyHostNeverConnects)
{
    Settings s = gatewaySettings();
    s.lanHost.clear();
    s.lanCon = true;
    writeSettings(s);
    start();
    // Neither the timer nor the menu reaches the gateway without a host; the label stays at
    // "Verbinding maken..." with both images shown.
    MainForm->TimerReconnectTimer();
    MainForm->mConnectClick();
    waitFor([] { return false; }, 300);
    EXPECT_EQ(m_gateway->AcceptedConnections(), 0);
    EXPECT_TRUE(indicatorSays("Verbinding maken..."));
    EXPECT_FALSE(MainForm->imgConnected->isHidden());
    EXPECT_FALSE(MainForm->imgDisconnected->isHidden());
}

TEST_F(ConnectionTest, AConnectionMadeElsewhereStillReachesTheWindow)
{
    // Started without a host; the settings form then connects the link itself.
    Settings s = gatewaySettings();
    s.lanHost.clear();
    writeSettings(s);
    start();
    // Connects the bus module directly, outside the main window's own connect calls.
    dmBusConnection->SetConnection(QStringLiteral("127.0.0.1"), m_gateway->Port());
    ASSERT_TRUE(waitFor([&] { return connectedShown(); }));
    ASSERT_TRUE(waitFor([&] { return m_gateway->AcceptedConnections() == 1; }));

    m_gateway->Send({5, 0x31});
    BusMonitorModel &model = *MainForm->MonitorModel();
    ASSERT_TRUE(waitFor([&] { return model.Count() == 1; }));
    EXPECT_TRUE(model.Line(0).startsWith("Set 1 5 - Voordeur ("));
}

TEST_F(ConnectionTest, BusMessagesAddressTheCurrentMemberRow)
{
    writeSettings(gatewaySettings());
    start();
    ASSERT_TRUE(waitFor([&] { return connectedShown(); }));
    // The current member is the project's only row, with its group, address, version and type.
    const TBusMember m = dmBusConnection->CurrentMember();
    EXPECT_EQ(m.Group, 1);
    EXPECT_EQ(m.Address, 5);
    EXPECT_EQ(m.Version, "QUV_45");
    EXPECT_EQ(m.MemberType, 6);

    dmBusConnection->SendProgramToModule();
    ASSERT_TRUE(waitFor([&] { return !m_gateway->Received().empty(); }));
    const GatewayTelegram t = m_gateway->Received().front();
    // The first telegram the gateway receives is addressed by its low byte to the member's
    // address, 5.
    EXPECT_EQ(t.lsb, 5);
    EXPECT_EQ(t.msb, 0xF1);
}

TEST_F(ConnectionTest, AProjectThatDoesNotOpenStillConnectsAtStart)
{
    // A folder stands where the member file should be: the project folder exists, its tables do not open.
    ASSERT_TRUE(QFile::remove(projectDir() + "Members.xml"));
    // A folder with the member file's name makes opening its table fail while the project folder
    // itself exists.
    ASSERT_TRUE(QDir().mkpath(projectDir() + "Members.xml"));
    writeSettings(gatewaySettings());
    start();
    // Only the start-up's own connect counts, not a later tick of the reconnect timer.
    MainForm->TimerReconnect->stop();

    EXPECT_TRUE(waitFor([&] { return m_gateway->AcceptedConnections() == 1; }));
    // One message naming the failing file and one matching log line, yet the connection is still
    // made.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Het project kon niet geopend worden.\n")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(projectDir() + "Members.xml")) << messages[0].toStdString();
    EXPECT_EQ(logLines().filter(QRegularExpression("^OpenProject: .*Members\\.xml")).size(), 1)
        << logLines().join('\n').toStdString();
}

TEST_F(ConnectionTest, TimersRunAtTheirIntervals)
{
    writeSettings(gatewaySettings());
    start();
    ASSERT_TRUE(waitFor([&] { return connectedShown(); }));
    // The watchdog is found by object name inside the bus module.
    const auto *linkWatchdog = dmBusConnection->findChild<QTimer *>(QStringLiteral("TCPTimer"));
    ASSERT_NE(linkWatchdog, nullptr);

    const struct
    {
        const char *what;
        const QTimer *timer;
        // The read-out timer's interval is set each time it starts, so only whether it runs is
        // checked.
        int intervalMs; // -1: set at each start
        bool running;  // with the link up and no read-out or code change yet
    } timers[] = {
        {"reconnect", MainForm->TimerReconnect, 5000, true},
        {"date watcher", MainForm->timerNow, 1000, true},
        {"read-out deadlines", MainForm->TimerRO, -1, false},
        {"code-changed panel", MainForm->timerProgrammed, 4000, false},
        {"link watchdog", linkWatchdog, 200, true},
    };
    for (const auto &t : timers) {
        if (t.intervalMs >= 0)
            EXPECT_EQ(t.timer->interval(), t.intervalMs) << t.what;
        EXPECT_EQ(t.timer->isActive(), t.running) << t.what;
    }
}
