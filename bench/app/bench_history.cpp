// What a telegram costs the real main window once its bus monitor is long. The window (a project
// of 2,000 members, shown, its user-interface thread blocking in its event loop) is fed 1,000
// telegrams a second by a simulated gateway for several seconds: first with an empty monitor, then
// again after a million more lines have reached the monitor's view. The monitor keeps every line,
// so the second figure should not be above the first by more than noise.
//
// Gives the processor time a telegram of the user-interface thread and of the process (the
// gateway's own threads left out), and the ratio of the long monitor to the fresh one.
//
// Run: build/bench/app/bench_history [seconds a measure, default 5] (offscreen; writes only inside
// a temporary folder).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QTemporaryDir>

#include "BenchProject.h"
#include "PacedFeed.h"
#include "app/AppModules.h"
#include "app/BusMonitorModel.h"
#include "app/uMainForm.h"

namespace {

constexpr int kMembers = 2000;
constexpr int kRate = 1000;
constexpr int kHistory = 1'000'000;

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir root;
    benchproject::useSandbox(root.path());
    QApplication app(argc, argv);
    benchproject::silenceSeams();
    benchproject::write(root.path(), kMembers);

    std::unique_ptr<pacedfeed::Gateway> gateway = pacedfeed::startGateway(kRate);
    if (!gateway->started()) {
        std::fprintf(stderr, "gateway did not start\n");
        return 1;
    }
    AppModules::CreateAll();
    MainForm->show();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    const std::string loadBefore = pacedfeed::loadAverage();

    BusMonitorModel &monitor = *MainForm->MonitorModel();
    pacedfeed::Phase fresh, long_;
    int linesBefore = 0;
    {
        pacedfeed::WindowFeed feed;
        if (!feed.connectTo(*gateway)) {
            std::fprintf(stderr, "no connection\n");
            return 1;
        }
        MainForm->btnEraseBusMonClick();
        pacedfeed::runFor(300);
        fresh = feed.feed(*gateway, kRate, seconds, clock);

        // The history, through the window's own handler, and shown before the second measure.
        for (int i = 0; i < kHistory; ++i) {
            quint8 lsb, msb;
            benchproject::telegram(i, lsb, msb);
            MainForm->TranslateData(lsb, msb);
        }
        monitor.Publish();
        pacedfeed::runFor(1000);
        linesBefore = monitor.Count();
        long_ = feed.feed(*gateway, kRate, seconds, clock);
        feed.disconnect();
    }
    monitor.Publish();
    QApplication::processEvents();
    const int lines = monitor.Count();
    const std::string loadAfter = pacedfeed::loadAverage();

    std::printf("%d telegrams a second for %d s; load average %s before, %s after; gateway threads left out\n\n",
                kRate, seconds, loadBefore.c_str(), loadAfter.c_str());
    std::printf("%-26s %9s %14s %16s %14s\n", "monitor", "telegrams", "ui us/tel", "process us/tel",
                "process s/s");
    const auto row = [](const char *name, const pacedfeed::Phase &p) {
        std::printf("%-26s %9d %14.1f %16.1f %14.4f\n", name, p.telegrams, p.uiCpu * 1e6 / p.telegrams,
                    p.used.cpu * 1e6 / p.telegrams, p.used.cpu / p.used.seconds);
    };
    row("fresh", fresh);
    row(("after " + std::to_string(linesBefore) + " lines").c_str(), long_);
    std::printf("\nlong / fresh: ui thread %.2f, process %.2f (%d lines at the end)\n",
                (long_.uiCpu / long_.telegrams) / (fresh.uiCpu / fresh.telegrams),
                (long_.used.cpu / long_.telegrams) / (fresh.used.cpu / fresh.telegrams), lines);
    AppModules::FreeAll();
    if (!fresh.whole || !long_.whole || lines != fresh.telegrams + kHistory + long_.telegrams) {
        std::fprintf(stderr, "telegrams lost, repeated or out of order\n");
        return 1;
    }
    return 0;
}
