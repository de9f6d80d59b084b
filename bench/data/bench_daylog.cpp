// Cost of a day with 10,000 log lines: the day log as built, against rewriting the whole file
// at every line.

#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "data/DVC_CStuff.h"
#include "data/DVC_TheLocations.h"
#include "platform/Clock.h"

namespace {

constexpr int kLines = 10000;

// A fixed clock gives every line the same time. Per iteration, the folder and objects are set up
// untimed, and then only the 10,000 AddLogList calls are measured.
void BM_DayLog_10000Lines(benchmark::State &state)
{
    Clock::setSource([] { return QDateTime(QDate(2017, 5, 29), QTime(14, 5, 9)); });
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        TdmTheLocations locations;
        // Points the global at a local, and it is cleared at the end of the iteration, before
        // locations is destroyed.
        dmTheLocations = &locations;
        locations.AppName = QStringLiteral("DVAccessCTRL");
        locations.TheLogFolder = dir.path() + QLatin1Char('/');
        TdmCStuff stuff;
        stuff.SetLogListFileName();
        state.ResumeTiming();
        for (int i = 0; i < kLines; ++i)
            stuff.AddLogList(QStringLiteral("Fout bij SendData: Connection reset by peer"));
        dmTheLocations = nullptr;
    }
    // The empty function restores the default source for whatever runs afterwards.
    Clock::setSource({});
    state.counters["lines"] = kLines;
}
BENCHMARK(BM_DayLog_10000Lines)->Unit(benchmark::kMillisecond);

// The same day when every line rewrites the whole file.
void BM_WholeFileRewrite_10000Lines(benchmark::State &state)
{
    // Line k rewrites all k lines behind a UTF-8 BOM, so one pass writes 1 + 2 + ... + 10,000 =
    // 50,005,000 lines.
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("day.txt"));
        QStringList lines;
        state.ResumeTiming();
        for (int i = 0; i < kLines; ++i) {
            lines.append(QStringLiteral("Fout bij SendData: Connection reset by peer @ 14:05:09"));
            QByteArray bytes("\xEF\xBB\xBF");
            for (const QString &l : std::as_const(lines))
                bytes += l.toUtf8() + '\n';
            QSaveFile file(name);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            file.commit();
        }
    }
    state.counters["lines"] = kLines;
}
// A single iteration, since one pass already rewrites the file 10,000 times.
BENCHMARK(BM_WholeFileRewrite_10000Lines)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
