// The whole program at the rates a real bus carries, against a bare Qt list that does the same
// job. A simulated gateway sends a telegram every 1/rate seconds; for several seconds at each of
// idle (link up, nothing sent), 50, 500 and 1,000 telegrams a second it measures, in one run:
//
//   yardstick  a plain Qt Widgets receiver: the user-interface thread reads the socket when it has
//              bytes, makes each telegram's line and appends the lines to a QListView in batches
//              every 100 ms, following the end; no bus link, no hand-over, no project;
//   window     the real main window (a project of 2,000 members, shown) with its bus link,
//              the user-interface thread blocking in its event loop as in the program, its bus
//              monitor emptied before each rate.
//
// For each: the process's processor time a second and a telegram (the gateway's own threads left
// out), the user-interface thread's time a telegram, the wake-ups a second of every thread
// (voluntary context switches: each is a sleep that something ended), and every thread's time a
// telegram. Every telegram is checked to
// arrive once and in order.
//
// Run: build/bench/app/bench_paced [seconds per rate, default 5] (offscreen; writes only inside a
// temporary folder).

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>

#include "BenchProject.h"
#include "PacedFeed.h"
#include "app/AppModules.h"
#include "app/uMainForm.h"

namespace {

constexpr int kMembers = 2000;
const int kRates[] = {0, 50, 500, 1000};

// Lines held as text; new ones reach the view in batches.
class LinesModel : public QAbstractListModel
{
public:
    void append(const QString &line) { m_lines.append(line); }
    void publish()
    {
        if (m_published == m_lines.size())
            return;
        beginInsertRows(QModelIndex(), int(m_published), int(m_lines.size()) - 1);
        m_published = m_lines.size();
        endInsertRows();
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_published);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole && index.row() < m_published ? QVariant(m_lines.at(index.row())) : QVariant();
    }

private:
    QStringList m_lines;
    qsizetype m_published = 0;
};

class Yardstick
{
public:
    Yardstick()
    {
        const char *const functions[] = {"Null", "Reset",  "Toggle", "Set",    "Misc",     "Status",
                                         "Timer/Direct",   "Value",  "Dimmer", "Readout",  "Teller",
                                         "System", "Settings", "Select", "Data", "Program"};
        for (const char *f : functions)
            m_functions.append(QString::fromLatin1(f));
        for (int i = 0; i < kMembers; ++i)
            m_names.append(QStringLiteral("Module %1").arg(i));
        m_view.setUniformItemSizes(true);
        m_view.setModel(&m_model);
        m_view.resize(274, 600);
        m_view.show();
        m_publish.setSingleShot(true);
        m_publish.setInterval(100);
        QObject::connect(&m_publish, &QTimer::timeout, &m_view, [this] {
            const QScrollBar *bar = m_view.verticalScrollBar();
            const bool follow = bar->value() == bar->maximum();
            m_model.publish();
            if (follow)
                m_view.scrollToBottom();
        });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_view, [this] { read(); });
    }

    bool connectTo(pacedfeed::Gateway &gateway)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), gateway->Port());
        return pacedfeed::settle([&] {
            return m_socket.state() == QAbstractSocket::ConnectedState && gateway->OpenConnections() == 1;
        });
    }

    pacedfeed::Receiver receiver;

private:
    void read()
    {
        const QByteArray bytes = m_socket.readAll();
        for (const char c : bytes) {
            if (m_odd < 0) {
                m_odd = quint8(c);
                continue;
            }
            const quint8 lsb = quint8(m_odd), msb = quint8(c);
            m_odd = -1;
            const int function = msb >> 4, group = msb & 15;
            const int member = group * 256 + lsb;
            const QTime now = QTime::currentTime();
            m_model.append(m_functions.at(function) + QLatin1Char(' ') + QString::number(group) + QLatin1Char(' ')
                           + QString::number(lsb) + QLatin1String(" - ")
                           + (member < kMembers ? m_names.at(member) : QStringLiteral(" ")) + QLatin1String(" (")
                           + QString::number(now.hour()) + QLatin1Char(':') + QString::number(now.minute())
                           + QLatin1Char(':') + QString::number(now.second()) + QLatin1Char(')'));
            receiver.take(lsb, msb);
        }
        if (!m_publish.isActive())
            m_publish.start();
    }

    QStringList m_functions;
    QStringList m_names;
    LinesModel m_model;
    QListView m_view;
    QTimer m_publish;
    QTcpSocket m_socket;
    int m_odd = -1;
};

void print(const char *who, const pacedfeed::Phase &p)
{
    const double perTelegram = p.telegrams > 0 ? 1e6 / p.telegrams : 0;
    std::printf("%-10s %6d %9d %10.4f %12.1f %12.1f  ", who, p.rate, p.telegrams, p.used.cpu / p.used.seconds,
                p.used.cpu * perTelegram, p.uiCpu * perTelegram);
    for (const auto &[name, rate] : p.used.wakeUpsPerSecond) {
        if (rate >= 0.5)
            std::printf(" %s %.0f", name.c_str(), rate);
    }
    std::printf("\n");
    if (p.telegrams > 0) {
        std::printf("%-10s %6s %9s %10s   us a telegram by thread:", "", "", "", "");
        for (const auto &[name, cpu] : p.used.cpuPerSecond) {
            if (cpu * p.used.seconds * perTelegram >= 0.05)
                std::printf(" %s %.1f", name.c_str(), cpu * p.used.seconds * perTelegram);
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir root;
    benchproject::useSandbox(root.path());
    QApplication app(argc, argv);
    benchproject::silenceSeams();
    benchproject::write(root.path(), kMembers);

    std::map<int, std::unique_ptr<pacedfeed::Gateway>> gateways;
    for (const int rate : kRates) {
        // Idle uses the slowest gateway and sends nothing.
        gateways[rate] = pacedfeed::startGateway(rate > 0 ? rate : 50);
        if (!gateways[rate]->started()) {
            std::fprintf(stderr, "gateway did not start\n");
            return 1;
        }
    }
    QElapsedTimer clock;
    clock.start();
    const std::string loadBefore = pacedfeed::loadAverage();

    std::vector<pacedfeed::Phase> yardstick;
    for (const int rate : kRates) {
        pacedfeed::Gateway &gateway = *gateways[rate];
        auto y = std::make_unique<Yardstick>();
        if (!y->connectTo(gateway)) {
            std::fprintf(stderr, "yardstick: no connection\n");
            return 1;
        }
        pacedfeed::runFor(300);
        yardstick.push_back(pacedfeed::feed(
            gateway, rate, seconds, [&] { return y->receiver.count; }, [&] { return y->receiver.firstWrong < 0; },
            clock));
        y.reset();
        pacedfeed::settle([&] { return gateway->OpenConnections() == 0; });
    }

    AppModules::CreateAll();
    MainForm->show();
    QApplication::processEvents();
    std::vector<pacedfeed::Phase> window;
    {
        pacedfeed::WindowFeed feed;
        for (const int rate : kRates) {
            pacedfeed::Gateway &gateway = *gateways[rate];
            if (!feed.connectTo(gateway)) {
                std::fprintf(stderr, "window: no connection\n");
                return 1;
            }
            MainForm->btnEraseBusMonClick();
            pacedfeed::runFor(300);
            window.push_back(feed.feed(gateway, rate, seconds, clock));
            feed.disconnect();
            pacedfeed::settle([&] { return gateway->OpenConnections() == 0; });
        }
    }
    const std::string loadAfter = pacedfeed::loadAverage();

    std::printf("%d s a rate; load average %s before, %s after; gateway threads left out\n\n", seconds,
                loadBefore.c_str(), loadAfter.c_str());
    std::printf("%-10s %6s %9s %10s %12s %12s   %s\n", "", "rate", "telegrams", "cpu s/s", "cpu us/tel",
                "ui us/tel", "wake-ups a second by thread");
    bool whole = true;
    for (std::size_t i = 0; i < yardstick.size(); ++i) {
        print("yardstick", yardstick[i]);
        print("window", window[i]);
        whole = whole && yardstick[i].whole && window[i].whole;
    }
    std::printf("\nwindow / yardstick, process cpu a second:");
    for (std::size_t i = 0; i < yardstick.size(); ++i) {
        const double y = yardstick[i].used.cpu / yardstick[i].used.seconds;
        const double w = window[i].used.cpu / window[i].used.seconds;
        std::printf("  %d/s %.2f", window[i].rate, y > 0 ? w / y : 0.0);
    }
    std::printf("\n");
    AppModules::FreeAll();
    if (!whole) {
        std::fprintf(stderr, "telegrams lost, repeated or out of order\n");
        return 1;
    }
    return 0;
}
