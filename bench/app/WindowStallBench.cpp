// How long the window's thread goes without serving its events while the program works: a
// timer on the window's thread asks to fire every 5 ms, and the time between two of its firings
// beyond those 5 ms is how late the window was to answer anything (a click, a repaint).
//
// BM_WindowStalls/<delay ms>: the window shown on the offscreen platform, the lookup, the walk
// and the download of 100 songs of 256 KiB (real .m4a files, tagged) at 4 jobs from the loopback
// fake service, which waits <delay ms> before every answer (0: as fast as loopback goes, the
// most window updates a second). Counters, the worst over the iterations, in ms:
//   idle_stall_ms                    half a second of the idle window, for the machine's noise
//   lookup_stall_ms, walk_stall_ms, download_stall_ms   each action's worst
//   stall_ms                         the worst of the three                (target <= 50)
// and ticks_per_s, the timer's firings a second over the three (200 when never late).
//
// Run: nice build/bench/app/app_window_stall_bench (about 10 s).
#include <algorithm>
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "bench/app/BenchSession.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(5);

// A precise 5 ms timer on the window's thread and the longest gap between its firings beyond
// those 5 ms. Window's thread.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            worst_ = std::max(worst_, now - last_ - kTick);
            last_ = now;
            ++ticks_;
        });
    }

    void Start() {
        worst_ = Clock::duration::zero();
        last_ = Clock::now();
        timer_.start(kTick);
    }
    // The worst lateness since Start, in ms.
    double Stop() {
        timer_.stop();
        return std::chrono::duration<double, std::milli>(worst_).count();
    }
    long Ticks() const { return ticks_; }

private:
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration worst_{};
    long ticks_ = 0;
};

void BM_WindowStalls(benchmark::State& state) {
    const std::string uid = "00000000000stall";
    fake::Service service;
    service.AddUser(uid, appbench::Songs(100, "v", appbench::M4aSong(256 * 1024)));
    service.SetAnswerDelay(std::chrono::milliseconds(state.range(0)));
    double idle = 0, lookup = 0, walk = 0, download = 0, busy = 0;
    long ticks = 0;
    for (auto _ : state) {
        appbench::TemporaryFolder folder;
        appbench::Session session(service, folder.path(), {.jobs = 4});
        StallMeter meter;

        meter.Start();
        QElapsedTimer idling;
        idling.start();
        while (idling.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        idle = std::max(idle, meter.Stop());

        const long ticksBefore = meter.Ticks();
        const auto start = Clock::now();
        meter.Start();
        session.LookUp(uid);
        lookup = std::max(lookup, meter.Stop());
        meter.Start();
        session.Walk();
        walk = std::max(walk, meter.Stop());
        meter.Start();
        session.Download();
        download = std::max(download, meter.Stop());
        const double seconds = appbench::SecondsSince(start);
        busy += seconds;
        ticks += meter.Ticks() - ticksBefore;
        state.SetIterationTime(seconds);
        if (session.App().LastDownload().downloaded != 100) state.SkipWithError("not downloaded");
    }
    state.counters["idle_stall_ms"] = idle;
    state.counters["lookup_stall_ms"] = lookup;
    state.counters["walk_stall_ms"] = walk;
    state.counters["download_stall_ms"] = download;
    state.counters["stall_ms"] = std::max({lookup, walk, download});
    state.counters["ticks_per_s"] = ticks / busy;
}
BENCHMARK(BM_WindowStalls)
    ->ArgName("delay_ms")
    ->Arg(0)
    ->Arg(20)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
