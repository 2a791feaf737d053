// The command line against the loopback fake service: what its progress display costs while a
// 200 MB song downloads (on a terminal and as plain lines), and a list of 100 songs.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "cli/RunCli.h"
#include "platform/codepage/CodePage.h"
#include "tests/app/FakeKaraokeService.h"

namespace fs = std::filesystem;

namespace {

// This user has one song whose media is given only as a byte count, 200 MiB (kBigSongBytes),
// rather than as a stored string.
const std::string kBigSong = "00000000000000b2";
const std::string kHundred = "0000000000000100";
// Five users of 100 songs each, for a family's backup.
const std::vector<std::string> kFamily = {"00000000000005a1", "00000000000005a2",
                                          "00000000000005a3", "00000000000005a4",
                                          "00000000000005a5"};
// 200 × 1024 × 1024 = 209,715,200 bytes; the ull suffix keeps the product in 64 bits.
constexpr std::uint64_t kBigSongBytes = 200ull * 1024 * 1024;

fake::Service& Service() {
    // Built once, on the first call, and never deleted, so all three benchmarks share one service;
    // answer delay and connection count carry over between them.
    static fake::Service* service = [] {
        auto* made = new fake::Service();
        made->AddUser(kBigSong,
                      fake::User{.nickname = Text("big"),
                                 .songs = {fake::Song{.title = Text("big"),
                                                      .shareId = "b2big",
                                                      .generatedMediaBytes = kBigSongBytes}}});
        fake::User hundred{.nickname = Text("hundred")};
        // Each title is the GBK bytes of "第n首", for n from 1 to 100.
        for (int n = 1; n <= 100; ++n) {
            hundred.songs.push_back(
                fake::Song{.title = codepage::GbkFromUtf8("第" + std::to_string(n) + "首"),
                           .shareId = "h" + std::to_string(n),
                           .media = "m"});
        }
        made->AddUser(kHundred, hundred);
        for (const std::string& uid : kFamily) {
            // substr(12) keeps the last four characters of each 16-character id, e.g. "05a1". It
            // also prefixes the share ids, so they stay distinct across the five users.
            fake::User member{.nickname = Text(uid.substr(12))};
            for (int n = 1; n <= 100; ++n) {
                // Each song carries 64 KiB of media, so each user holds 6.4 MiB.
                member.songs.push_back(
                    fake::Song{.title = codepage::GbkFromUtf8("第" + std::to_string(n) + "首"),
                               .shareId = uid.substr(12) + "s" + std::to_string(n),
                               .media = std::string(64 * 1024, 'm')});
            }
            made->AddUser(uid, std::move(member));
        }
        return made;
    }();
    return *service;
}

// Counts what is written and keeps none of it.
class CountingBuffer : public std::streambuf {
public:
    std::size_t written = 0;

protected:
    // No put area is ever set, so every single character arrives here. Returning c rather than EOF
    // reports success to the stream.
    int overflow(int c) override {
        ++written;
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        written += static_cast<std::size_t>(n);
        return n;
    }
};

// Counts user plus system time of the whole process, so the fake service's threads are included.
// Example: 1 s 200000 µs of user time and 0 s 300000 µs of system time give 1.5.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

fs::path TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "cli-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place in the string's buffer; without a folder no benchmark
    // can run.
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

int Run(const std::vector<std::string>& args, const fs::path& folder, bool terminal,
        CountingBuffer* err) {
    // Standard output is counted and dropped on each run, while `err` belongs to the caller, so
    // its count grows across runs.
    CountingBuffer outBuffer;
    std::ostream out(&outBuffer);
    std::ostream errStream(err);
    // The fake service's certificate comes from a test authority: trusted on purpose here.
    std::vector<std::string> insecure = args;
    insecure.push_back("--insecure");
    // The width is fixed at 120 columns, so both modes lay out the same bar.
    return cli::RunCli(insecure, out, errStream,
                       cli::CliEnvironment{.defaultServiceHost = Service().Host(),
                                           .currentDirectory = folder,
                                           .errIsTerminal = terminal,
                                           .terminalColumns = 120});
}

// Arg: 1 = a terminal (the live bar), 0 = plain lines. Counters: the CPU time of the whole
// process per MiB (server included) and the bytes written to standard error.
void BM_DownloadBigSong(benchmark::State& state) {
    const bool terminal = state.range(0) == 1;
    const fs::path folder = TemporaryFolder();
    CountingBuffer err;
    double cpu = 0;
    for (auto _ : state) {
        // Only the span around Run is added, leaving out the framework's own work between
        // iterations.
        const double before = CpuSeconds();
        if (Run({"download", kBigSong}, folder, terminal, &err) != 0) {
            state.SkipWithError("download failed");
            break;
        }
        cpu += CpuSeconds() - before;
    }
    // All three downloads go into the same folder, which is removed only here.
    fs::remove_all(folder);
    const double mib = static_cast<double>(kBigSongBytes) / (1024 * 1024);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigSongBytes));
    // Example: 3 CPU seconds over 3 iterations give 1000 × 3 / (200 × 3) = 5 ms per MiB.
    state.counters["cpu_ms_per_MiB"] = 1000 * cpu / (mib * state.iterations());
    // `err` has gathered every iteration's output, so this divides it back to bytes per run.
    state.counters["stderr_bytes"] = static_cast<double>(err.written) / state.iterations();
}
BENCHMARK(BM_DownloadBigSong)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ListHundredSongs(benchmark::State& state) {
    const fs::path folder = TemporaryFolder();
    CountingBuffer err;
    for (auto _ : state) {
        if (Run({"list", kHundred}, folder, false, &err) != 0) {
            state.SkipWithError("list failed");
            break;
        }
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_ListHundredSongs)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Five users of 100 songs (64 KiB each) downloaded with jobs 4, each answer 2 ms late: Arg 1 =
// one run for all five (--by-user), 0 = five runs, one a user. Counter: the connections the
// service saw per iteration.
void BM_DownloadFiveUsers(benchmark::State& state) {
    const bool oneRun = state.range(0) == 1;
    // Set on the shared service and put back to zero at the end, so later benchmarks see no delay.
    // The break on failure still reaches that reset.
    Service().SetAnswerDelay(std::chrono::milliseconds(2));
    CountingBuffer err;
    // The service's count covers its whole life, so only the difference from this value is
    // reported.
    const int connectionsBefore = Service().Connections();
    for (auto _ : state) {
        // Folder creation and removal are paused so that only the downloads are timed.
        state.PauseTiming();
        const fs::path folder = TemporaryFolder();
        state.ResumeTiming();
        bool ok = true;
        if (oneRun) {
            std::vector<std::string> args = {"download", "--by-user", "--no-tags", "-j4"};
            args.insert(args.end(), kFamily.begin(), kFamily.end());
            ok = Run(args, folder, false, &err) == 0;
        } else {
            for (const std::string& uid : kFamily) {
                // The && stops running users after the first failure. Each run writes into its own
                // -o subfolder, K歌歌曲/<uid>.
                ok = ok && Run({"download", uid, "-o", "K歌歌曲/" + uid, "--no-tags", "-j4"},
                               folder, false, &err) == 0;
            }
        }
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
        // This is checked after the cleanup, so the folder is removed even when a download failed.
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }
    }
    Service().SetAnswerDelay(std::chrono::milliseconds(0));
    // Example: 12 new connections over 3 iterations give 4.
    state.counters["connections"] =
        static_cast<double>(Service().Connections() - connectionsBefore) / state.iterations();
}
BENCHMARK(BM_DownloadFiveUsers)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
