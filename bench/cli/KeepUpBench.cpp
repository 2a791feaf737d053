// A re-run of a user with 1,000 songs (100 feed pages) into a folder that holds them, with 0, 1
// or 15 songs new since: what it asks of the loopback fake service and how long it takes, against
// a re-run that reads every page (--full). Every answer comes 2 ms late, as over a network.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/RunCli.h"
#include "platform/codepage/CodePage.h"
#include "tests/app/FakeKaraokeService.h"

namespace fs = std::filesystem;

namespace {

const std::string kUid = "0000000000001000";
constexpr int kSongs = 1000;

fake::Song Numbered(int n) {
    return {.title = codepage::GbkFromUtf8("第" + std::to_string(n) + "首"),
            .shareId = "k" + std::to_string(n),
            .media = std::string(4096, 'm')};
}

// Songs `count` down to 1, newest first.
fake::User Newest(int count) {
    fake::User user{.nickname = Text("keepup")};
    for (int n = count; n >= 1; --n) user.songs.push_back(Numbered(n));
    return user;
}

fake::Service& Service() {
    static fake::Service* service = new fake::Service();
    return *service;
}

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

int Run(std::vector<std::string> args, const fs::path& folder) {
    NullBuffer buffer;
    std::ostream out(&buffer);
    std::ostream err(&buffer);
    // The fake service's certificate comes from a test authority: trusted on purpose here.
    args.push_back("--insecure");
    return cli::RunCli(
        args, out, err,
        cli::CliEnvironment{.defaultServiceHost = Service().Host(), .currentDirectory = folder});
}

fs::path TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "keepup-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// The folder a first download of the 1,000 songs filled, made once.
const fs::path& BackedUp() {
    static const fs::path folder = [] {
        const fs::path made = TemporaryFolder();
        Service().AddUser(kUid, Newest(kSongs));
        if (Run({"download", kUid, "--no-tags", "-o", "songs"}, made) != 0) std::abort();
        return made;
    }();
    return folder;
}

// Arg 0: the songs new since the folder was filled; Arg 1: 1 = --full (every page read, as
// every re-run did before). Counters: the feed pages, play pages and media files asked for.
void BM_ReRun(benchmark::State& state) {
    const int added = static_cast<int>(state.range(0));
    const bool full = state.range(1) == 1;
    const fs::path& template_ = BackedUp();
    Service().AddUser(kUid, Newest(kSongs + added));
    Service().SetAnswerDelay(std::chrono::milliseconds(2));
    std::size_t feed = 0, play = 0;
    int media = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path work = TemporaryFolder();
        fs::copy(template_ / "songs", work / "songs", fs::copy_options::recursive);
        const std::size_t feedBefore = Service().FeedRequests().size();
        const std::size_t playBefore = Service().PlayRequests().size();
        const int mediaBefore = Service().MediaRequests();
        state.ResumeTiming();
        std::vector<std::string> args = {"download", kUid, "--no-tags", "-o", "songs"};
        if (full) args.push_back("--full");
        const int status = Run(args, work);
        state.PauseTiming();
        feed += Service().FeedRequests().size() - feedBefore;
        play += Service().PlayRequests().size() - playBefore;
        media += Service().MediaRequests() - mediaBefore;
        fs::remove_all(work);
        state.ResumeTiming();
        if (status != 0) {
            state.SkipWithError("re-run failed");
            break;
        }
    }
    Service().SetAnswerDelay(std::chrono::milliseconds(0));
    const double runs = static_cast<double>(state.iterations());
    state.counters["feed"] = static_cast<double>(feed) / runs;
    state.counters["play"] = static_cast<double>(play) / runs;
    state.counters["media"] = media / runs;
}
BENCHMARK(BM_ReRun)
    ->ArgsProduct({{0, 1, 15}, {0, 1}})
    ->ArgNames({"new", "full"})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
