// Whole runs of the program against the loopback fake service, the window shown on the offscreen
// platform and driven as the operator drives it: the lookup, the walk over the feed pages and
// play pages, and the download. Unless said otherwise the service waits 20 ms before every
// answer, so what running requests side by side saves shows.
//
// BM_WholeRun/<jobs>/<tags>/<window>: 100 songs of 256 KiB (real .m4a files, tagged when <tags>
// is 1), `jobs` requests at once, into a fresh folder, the window shown (<window> 1) or never
// shown (0: what painting costs shows against 1); then the same run again by a new session on
// the same folder, every song present. Counters (each the mean over the iterations, or the most for
// the *_max ones):
//   answers            answers the first run needed (feed pages, avatar, play pages, media)
//   added_delay_s      answers x 20 ms: what a run making one request at a time waits
//   wall_s             the first run from the lookup to the download's end
//   wall_over_delay    wall_s / added_delay_s                        (target <= 0.35 at 4 jobs)
//   connections_max    connections the service saw carry requests    (target <= jobs + 2)
//   cpu_ms_per_song    CPU of the whole process (the service's TLS too) per song (target <= 3)
//   service_cpu_ms_per_song, program_cpu_ms_per_song   that CPU split between the fake
//                      service's threads (its TLS and HTTP) and the program's own
//   walk_cpu_ms_per_song, download_cpu_ms_per_song   the same split at the walk's end
//   window_cpu_ms_per_song  the part the window's thread spent (painting, serving the workers)
//   walk_s, download_s the first run up to the walk's end, and its download
//   rss_growth_MiB_max the resident high-water mark of the first run above the idle window
//                      (the service's 25 MiB of songs are in the idle part)  (target <= 64)
//   rerun_media_requests  media requests of the second run               (target 0)
//   rerun_wall_s, rerun_lookup_s, rerun_download_s   the second run, its lookup and its download
//   rerun_over_first   rerun_wall_s / wall_s                             (target <= 0.1)
//   rerun_download_over_first_download   rerun_download_s / download_s
// BM_Walk1000Songs/<window>: the lookup and walk of 1,000 songs at 4 jobs, the window shown (1)
// or not (0); wall time, CPU and resident memory: the high-water mark above the idle window
// (peak_rss_growth_MiB), and getrusage's lifetime peak (maxrss_MiB: meaningful when this benchmark
// runs alone, by --benchmark_filter). BM_Download200MBSong: one 200 MB song, no added delay; the
// resident high-water mark of the whole run above the idle window (rss_growth_MiB, target <= 8).
//
// Run: nice build/bench/app/app_bench --benchmark_filter=BM_WholeRun (or BM_Walk1000Songs,
// BM_Download200MBSong); each alone takes well under a minute.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/app/BenchSession.h"

namespace {

using appbench::CpuSeconds;
using appbench::SecondsSince;
using Clock = std::chrono::steady_clock;

constexpr auto kAddedDelay = std::chrono::milliseconds(20);
constexpr int kSongs = 100;
constexpr std::size_t kSongBytes = 256 * 1024;

benchmark::Counter Mean(double sum) {
    return benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
}

// The answers the service gave since `feedsBefore` feed and `mediaBefore` media requests, with
// one play page per listed row and the lookup's avatar.
int Answers(const fake::Service& service, std::size_t feedsBefore, int mediaBefore, int rows) {
    return static_cast<int>(service.FeedRequests().size() - feedsBefore) +
           (service.MediaRequests() - mediaBefore) + rows + 1;
}

void BM_WholeRun(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    const bool tags = state.range(1) == 1;
    const bool shown = state.range(2) == 1;
    const std::string uid = "000000000000b100";
    const std::set<pid_t> before = appbench::ThreadIds();
    fake::Service service;
    // The threads the service started to answer on (it starts them all before it serves).
    std::set<pid_t> serviceThreads;
    std::ranges::set_difference(appbench::ThreadIds(), before,
                                std::inserter(serviceThreads, serviceThreads.end()));
    service.AddUser(uid, appbench::Songs(kSongs, "w", appbench::M4aSong(kSongBytes)));
    service.SetAnswerDelay(kAddedDelay);
    const app::ApplicationConfig config{.jobs = jobs, .writeTags = tags};

    double answers = 0, wall = 0, walk = 0, download = 0, cpu = 0, walkCpu = 0, windowCpu = 0;
    double serviceCpu = 0;
    double rerunWall = 0, rerunLookup = 0, rerunDownload = 0, rerunMedia = 0;
    double connections = 0, growth = 0;
    for (auto _ : state) {
        appbench::TemporaryFolder folder;
        {
            appbench::Session session(service, folder.path(), config, shown);
            const std::size_t feedsBefore = service.FeedRequests().size();
            const int mediaBefore = service.MediaRequests();
            const int connectionsBefore = service.Connections();
            appbench::ResetPeakMemory();
            const double idle = appbench::ResidentMiB();
            const double cpuBefore = CpuSeconds();
            const double windowCpuBefore = appbench::ThreadCpuSeconds();
            const double serviceCpuBefore = appbench::ThreadsCpuSeconds(serviceThreads);
            const auto start = Clock::now();
            session.LookUp(uid);
            session.Walk();
            const double walked = SecondsSince(start);
            walkCpu += CpuSeconds() - cpuBefore;
            session.Download();
            const double whole = SecondsSince(start);
            cpu += CpuSeconds() - cpuBefore;
            serviceCpu += appbench::ThreadsCpuSeconds(serviceThreads) - serviceCpuBefore;
            windowCpu += appbench::ThreadCpuSeconds() - windowCpuBefore;
            growth = std::max(growth, appbench::PeakResidentMiB() - idle);
            connections = std::max(connections, double(service.Connections() - connectionsBefore));
            if (session.App().LastDownload().downloaded != kSongs) {
                state.SkipWithError("the first run did not download every song");
                break;
            }
            answers += Answers(service, feedsBefore, mediaBefore, session.Rows());
            walk += walked;
            download += whole - walked;
            wall += whole;
            state.SetIterationTime(whole);
        }
        appbench::Session again(service, folder.path(), config, shown);
        const int mediaBefore = service.MediaRequests();
        const auto start = Clock::now();
        again.LookUp(uid);
        rerunLookup += SecondsSince(start);
        again.Walk();
        const auto downloadStart = Clock::now();
        again.Download();
        rerunDownload += SecondsSince(downloadStart);
        rerunWall += SecondsSince(start);
        rerunMedia += service.MediaRequests() - mediaBefore;
        if (again.App().LastDownload().present != kSongs) {
            state.SkipWithError("the second run did not find every song present");
            break;
        }
    }
    const double delay = answers * std::chrono::duration<double>(kAddedDelay).count();
    state.counters["answers"] = Mean(answers);
    state.counters["added_delay_s"] = Mean(delay);
    state.counters["wall_s"] = Mean(wall);
    state.counters["wall_over_delay"] = wall / delay;
    state.counters["connections_max"] = connections;
    state.counters["cpu_ms_per_song"] = Mean(cpu * 1000.0 / kSongs);
    state.counters["service_cpu_ms_per_song"] = Mean(serviceCpu * 1000.0 / kSongs);
    state.counters["program_cpu_ms_per_song"] = Mean((cpu - serviceCpu) * 1000.0 / kSongs);
    state.counters["service_threads"] = static_cast<double>(serviceThreads.size());
    state.counters["walk_cpu_ms_per_song"] = Mean(walkCpu * 1000.0 / kSongs);
    state.counters["download_cpu_ms_per_song"] = Mean((cpu - walkCpu) * 1000.0 / kSongs);
    state.counters["window_cpu_ms_per_song"] = Mean(windowCpu * 1000.0 / kSongs);
    state.counters["walk_s"] = Mean(walk);
    state.counters["download_s"] = Mean(download);
    state.counters["rss_growth_MiB_max"] = growth;
    state.counters["rerun_media_requests"] = Mean(rerunMedia);
    state.counters["rerun_wall_s"] = Mean(rerunWall);
    state.counters["rerun_lookup_s"] = Mean(rerunLookup);
    state.counters["rerun_download_s"] = Mean(rerunDownload);
    state.counters["rerun_over_first"] = rerunWall / wall;
    state.counters["rerun_download_over_first_download"] = rerunDownload / download;
}
BENCHMARK(BM_WholeRun)
    ->ArgNames({"jobs", "tags", "window"})
    ->Args({4, 1, 1})
    ->Args({1, 1, 1})
    ->Args({4, 0, 1})
    ->Args({4, 1, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_Walk1000Songs(benchmark::State& state) {
    constexpr int kMany = 1000;
    const std::string uid = "00000000000b1000";
    fake::Service service;
    service.AddUser(uid, appbench::Songs(kMany, "k", "m"));
    service.SetAnswerDelay(kAddedDelay);
    double wall = 0, cpu = 0, answers = 0, idle = 0, peak = 0;
    for (auto _ : state) {
        appbench::TemporaryFolder folder;
        appbench::Session session(service, folder.path(), {.jobs = 4}, state.range(0) == 1);
        const std::size_t feedsBefore = service.FeedRequests().size();
        appbench::ResetPeakMemory();
        idle = appbench::ResidentMiB();
        const double cpuBefore = CpuSeconds();
        const auto start = Clock::now();
        session.LookUp(uid);
        session.Walk();
        wall = SecondsSince(start);
        cpu = CpuSeconds() - cpuBefore;
        peak = appbench::PeakResidentMiB();
        if (session.Rows() != kMany) state.SkipWithError("the walk did not list every song");
        answers = Answers(service, feedsBefore, service.MediaRequests(), session.Rows());
        state.SetIterationTime(wall);
    }
    const double delay = answers * std::chrono::duration<double>(kAddedDelay).count();
    state.counters["wall_s"] = wall;
    state.counters["answers"] = answers;
    state.counters["wall_over_delay"] = wall / delay;
    state.counters["cpu_ms_per_song"] = cpu * 1000.0 / kMany;
    state.counters["rss_idle_MiB"] = idle;
    state.counters["peak_rss_MiB"] = peak;
    state.counters["peak_rss_growth_MiB"] = peak - idle;
    state.counters["maxrss_MiB"] = appbench::LifetimePeakMiB();
}
BENCHMARK(BM_Walk1000Songs)
    ->ArgName("window")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_Download200MBSong(benchmark::State& state) {
    constexpr std::uint64_t kBytes = 200ull * 1000 * 1000;
    const std::string uid = "000000000000b200";
    fake::Service service;
    fake::User user = appbench::Songs(1, "g", "");
    user.songs[0].generatedMediaBytes = kBytes;
    service.AddUser(uid, std::move(user));
    double idle = 0, peak = 0;
    for (auto _ : state) {
        appbench::TemporaryFolder folder;
        appbench::Session session(service, folder.path());
        appbench::ResetPeakMemory();
        idle = appbench::ResidentMiB();
        const auto start = Clock::now();
        session.LookUp(uid);
        session.Walk();
        session.Download();
        state.SetIterationTime(SecondsSince(start));
        peak = appbench::PeakResidentMiB();
        if (session.App().LastDownload().downloaded != 1) state.SkipWithError("not downloaded");
    }
    state.counters["rss_idle_MiB"] = idle;
    state.counters["peak_rss_MiB"] = peak;
    state.counters["rss_growth_MiB"] = peak - idle;
    state.counters["song_MB"] = kBytes / 1e6;
}
BENCHMARK(BM_Download200MBSong)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
