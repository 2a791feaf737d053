// What the download record costs a run: recording one finished song (Put, then Save: the whole
// record rewritten, flushed to disk and renamed) and reading the record at the start, for records
// of 100, 1,000 and 10,000 songs. The folder is made under TMPDIR (a disk on most machines); the
// "InMemory" runs put it on /dev/shm, where flushing costs nothing, to show the rest.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <stdlib.h>

#include "backup/DownloadRecord.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under `base`, removed at the end.
class Folder {
public:
    explicit Folder(const fs::path& base) {
        std::string pattern = (base / "record-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A song as the application records it: a share id, a Chinese title with its number, a link.
backup::DownloadRecord::Entry Song(int number) {
    const std::string n = std::to_string(number);
    return {
        .shareId = "Xy7Kp2Qw9Lm3Nb" + n,
        .fileName = "\xE4\xB8\x83\xE9\x87\x8C\xE9\xA6\x99\xEF\xBC\x88Live\xE7\x89\x88\xEF\xBC\x89" +
                    n + ".m4a",
        .link = "https://k.example.invalid/node/play?s=Xy7Kp2Qw9Lm3Nb" + n + "&shareuid=669c9a8d",
        .size = 4'000'000u + static_cast<std::uint64_t>(number)};
}

// A record of `songs` songs in `folder`, saved.
backup::DownloadRecord Filled(const fs::path& folder, int songs) {
    backup::DownloadRecord record(folder);
    for (int i = 0; i < songs; ++i) (void)record.Put(Song(i));
    (void)record.Save();
    return record;
}

void PutAndSave(benchmark::State& state, const fs::path& base) {
    const Folder folder(base);
    if (folder.path().empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const int songs = static_cast<int>(state.range(0));
    backup::DownloadRecord record = Filled(folder.path(), songs - 1);
    // Each round records the last song again with another size, so every Save writes.
    std::uint64_t round = 0;
    for (auto _ : state) {
        backup::DownloadRecord::Entry last = Song(songs - 1);
        last.size += ++round;
        if (!record.Put(std::move(last)) || !record.Save()) {
            state.SkipWithError("save failed");
            return;
        }
    }
    state.counters["record_bytes"] =
        static_cast<double>(fs::file_size(folder.path() / backup::kDownloadRecordName));
}

void BM_PutAndSave(benchmark::State& state) { PutAndSave(state, fs::temp_directory_path()); }
BENCHMARK(BM_PutAndSave)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PutAndSaveInMemory(benchmark::State& state) { PutAndSave(state, "/dev/shm"); }
BENCHMARK(BM_PutAndSaveInMemory)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
    const Folder folder(fs::temp_directory_path());
    Filled(folder.path(), static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string problem;
        const backup::DownloadRecord record = backup::DownloadRecord::Load(folder.path(), &problem);
        if (!problem.empty() || record.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("load failed");
            return;
        }
    }
}
BENCHMARK(BM_Load)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
