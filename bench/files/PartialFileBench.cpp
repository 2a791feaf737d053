// What flushing a finished song costs: a song of 4 MiB written into a hidden partial file and
// renamed into place, with the commit left to the system's write-back (Cached) or flushed, its
// bytes before the rename and the folder after (Flushed), as every downloaded song is. The
// folder is made under TMPDIR (a disk on most machines). Each round writes a new song, as a
// download does; the songs of a run are removed after it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>

#include <stdlib.h>

#include "platform/files/PartialFile.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSongBytes = 4u << 20;

void CommitSong(benchmark::State& state, files::PartialFile::Durability durability) {
    std::string pattern = (fs::temp_directory_path() / "commit-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path folder = pattern;
    std::string song(kSongBytes, '\0');
    for (std::size_t i = 0; i < song.size(); ++i) song[i] = static_cast<char>(i * 131 % 251);
    int number = 0;
    for (auto _ : state) {
        std::optional<files::PartialFile> file = files::PartialFile::Create(folder);
        if (!file || !file->Write(song.data(), song.size()) ||
            !file->Commit(folder / (std::to_string(++number) + ".m4a"), nullptr, true,
                          durability)) {
            state.SkipWithError("commit failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSongBytes));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void BM_CommitSongCached(benchmark::State& state) {
    CommitSong(state, files::PartialFile::Durability::Cached);
}
BENCHMARK(BM_CommitSongCached)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommitSongFlushed(benchmark::State& state) {
    CommitSong(state, files::PartialFile::Durability::Flushed);
}
BENCHMARK(BM_CommitSongFlushed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
