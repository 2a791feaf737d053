// What the program's bounds and retries cost when the service misbehaves, the window shown on the
// offscreen platform and driven as the operator drives it.
//
// BM_LookUpDrippingFeed: the lookup against a feed whose page 1 sends its headers, then one byte
// every 500 ms without end, with the program's own request settings (a page fails below
// 1024 bytes a second over 15 s, retries after 1 s and 2 s, the lookup ends within 45 s). Runs
// once and takes about 45 s. Counters: wall_s (target <= bound_s), tries (the feed's answers),
// unreachable (1 when the lookup ended as "the service cannot be used", as it must).
//
// BM_WalkWithFailingPages/<first retry ms>: a walk of 25 songs (three feed pages, 20 ms before
// every answer, 4 jobs) done twice per iteration on one lookup: once with every page served,
// once with pages 2 and 3 answering 503 twice before they serve. The program's retry waits are
// the first retry delay and twice it (each within +-20 %); 1000 ms is the program's own, 50 ms
// shows the rest of the retry path's cost. Counters (means over the iterations): clean_walk_s,
// faulted_walk_s, extra_s (their difference), waited_s (the waits the retries of one page make
// at the nominal delays), listed (rows the faulted walk listed; 25 when no song is lost).
//
// Run: nice build/bench/app/app_backup_bench --benchmark_filter=BM_LookUpDrippingFeed (or
// BM_WalkWithFailingPages).
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/app/BenchSession.h"

namespace {

using appbench::SecondsSince;
using Clock = std::chrono::steady_clock;

benchmark::Counter Mean(double sum) {
    return benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
}

void BM_LookUpDrippingFeed(benchmark::State& state) {
    const std::string uid = "00000000000drip1";
    fake::Service service;
    service.AddUser(uid, appbench::Songs(10, "d", "m"));
    const backup::RequestSettings settings;  // the program's own
    double wall = 0, tries = 0, unreachable = 0;
    for (auto _ : state) {
        service.SetFault("feed/" + uid + "/1", fake::Fault{.drip = true});
        appbench::TemporaryFolder folder;
        appbench::Session session(service, folder.path(), {.requests = settings});
        const auto start = Clock::now();
        session.LookUp(uid);
        wall = SecondsSince(start);
        tries = service.Answers("feed/" + uid + "/1");
        unreachable = session.App().LastLookup() == backup::LookupOutcome::Unreachable ? 1 : 0;
        state.SetIterationTime(wall);
    }
    state.counters["wall_s"] = wall;
    state.counters["bound_s"] = std::chrono::duration<double>(settings.lookupDeadline).count();
    state.counters["tries"] = tries;
    state.counters["unreachable"] = unreachable;
}
BENCHMARK(BM_LookUpDrippingFeed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_WalkWithFailingPages(benchmark::State& state) {
    const std::string uid = "00000000000retry";
    fake::Service service;
    service.AddUser(uid, appbench::Songs(25, "r", "m"));
    service.SetAnswerDelay(std::chrono::milliseconds(20));
    backup::RequestSettings settings;
    settings.firstRetryDelay = std::chrono::milliseconds(state.range(0));
    double clean = 0, faulted = 0, listed = 0;
    for (auto _ : state) {
        appbench::TemporaryFolder folder;
        appbench::Session session(service, folder.path(), {.requests = settings, .jobs = 4});
        session.LookUp(uid);
        auto start = Clock::now();
        session.Walk();
        clean += SecondsSince(start);

        appbench::Session again(service, folder.path(), {.requests = settings, .jobs = 4});
        again.LookUp(uid);
        for (const char* page : {"2", "3"}) {
            service.SetFault("feed/" + uid + "/" + page, fake::Fault{.failures = 2, .status = 503});
        }
        start = Clock::now();
        again.Walk();
        const double walked = SecondsSince(start);
        faulted += walked;
        state.SetIterationTime(walked);
        listed += again.Rows();
        for (const char* page : {"2", "3"}) {
            if (service.Answers("feed/" + uid + "/" + page) != 3) {
                state.SkipWithError("a failing page was not asked for three times");
            }
            service.SetFault("feed/" + uid + "/" + page, fake::Fault{.failures = 0});
        }
    }
    state.counters["clean_walk_s"] = Mean(clean);
    state.counters["faulted_walk_s"] = Mean(faulted);
    state.counters["extra_s"] = Mean(faulted - clean);
    state.counters["waited_s"] =
        3 * std::chrono::duration<double>(settings.firstRetryDelay).count();
    state.counters["listed"] = Mean(listed);
}
BENCHMARK(BM_WalkWithFailingPages)
    ->ArgName("first_retry_ms")
    ->Arg(1000)
    ->Arg(50)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
