// What tagging adds to a song's download: a 10 MB song with a 100 KB cover, in each layout of
// the fixtures (movie box first or last, with or without tags already). As in the download, a
// descriptor is open on the finished hidden file while it is tagged and closed afterwards (when
// the song was copied to move its media box, the close then frees the untagged copy; a movie box
// that stands last is rewritten in place). The time is WriteSongTags and that close (the copy of
// the untagged song before each call is not counted), close_ms the part of it the close took;
// peak_heap is the most heap held above what was in use before the call, over every call.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench/support/GrownSong.h"
#include "backup/tags/SongTags.h"

namespace fs = std::filesystem;

namespace {

std::atomic<std::int64_t> liveHeap{0};
std::atomic<std::int64_t> peakHeap{0};

void* Allocated(void* pointer) {
    if (!pointer) return nullptr;
    const auto now = liveHeap += static_cast<std::int64_t>(malloc_usable_size(pointer));
    for (auto peak = peakHeap.load(); now > peak && !peakHeap.compare_exchange_weak(peak, now);) {
    }
    return pointer;
}

void Freed(void* pointer) {
    if (!pointer) return;
    liveHeap -= static_cast<std::int64_t>(malloc_usable_size(pointer));
    std::free(pointer);
}

}  // namespace

// Every operator new of the program and of TagLib comes through here, so the heap is counted.
void* operator new(std::size_t size) {
    if (void* pointer = Allocated(std::malloc(size ? size : 1))) return pointer;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocated(std::malloc(size ? size : 1));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocated(std::malloc(size ? size : 1));
}
void operator delete(void* pointer) noexcept { Freed(pointer); }
void operator delete[](void* pointer) noexcept { Freed(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Freed(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Freed(pointer); }

namespace {

constexpr std::size_t kSongBytes = 10 * 1024 * 1024;
constexpr std::size_t kCoverBytes = 100 * 1024;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture grown to a song of kSongBytes (see GrownSong).
std::string BigSong(const std::string& fixture) {
    return benchsupport::GrownSong(Read(fs::path(TAGS_FIXTURE_DIR) / fixture), kSongBytes);
}

tags::SongTags SongTags() {
    std::vector<std::uint8_t> cover(kCoverBytes);
    std::mt19937 random(2);
    for (auto& byte : cover) byte = static_cast<std::uint8_t>(random());
    cover[0] = 0xFF, cover[1] = 0xD8, cover[2] = 0xFF;
    return {.title = "七里香（Live版）",
            .artist = "歌手小王",
            .comment = "https://karaoke.example.invalid/play?s=Xy7Kp2Qw9Lm3Nb0",
            .unixTime = 1690000000,
            .cover = std::move(cover)};
}

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "tags-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Folder() {
        if (!path_.empty()) fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const char* const kFixtures[] = {"faststart.m4a", "plain.m4a", "tagged.m4a"};

void BM_TagSong(benchmark::State& state) {
    const char* fixture = kFixtures[state.range(0)];
    state.SetLabel(fixture);
    Folder folder;
    const fs::path untagged = folder.path() / "untagged.m4a";
    const fs::path song = folder.path() / ".partial-song";
    std::ofstream(untagged, std::ios::binary) << BigSong(fixture);
    const tags::SongTags tags = SongTags();
    std::int64_t peak = 0;
    std::chrono::duration<double, std::milli> closeTime{0};
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(untagged, song, fs::copy_options::overwrite_existing);
        const int download = ::open(song.c_str(), O_RDONLY | O_CLOEXEC);
        const std::int64_t before = liveHeap.load();
        peakHeap = before;
        state.ResumeTiming();

        const tags::TagResult result = tags::WriteSongTags(song, tags);
        // As the download commits a rewritten song in place of its partial file.
        if (!result.rewritten.empty()) fs::rename(result.rewritten, song);
        const auto closing = std::chrono::steady_clock::now();
        ::close(download);
        closeTime += std::chrono::steady_clock::now() - closing;

        state.PauseTiming();
        peak = std::max(peak, peakHeap.load() - before);
        if (!result.tagged) state.SkipWithError(result.reason.c_str());
        state.ResumeTiming();
    }
    state.counters["peak_heap"] = static_cast<double>(peak);
    // Of the time, what the close took: the file system freeing the untagged copy.
    state.counters["close_ms"] = closeTime.count() / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSongBytes));
}
BENCHMARK(BM_TagSong)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// For scale: copying the same untagged song, about what WriteSongTags writes.
void BM_CopySong(benchmark::State& state) {
    Folder folder;
    const fs::path untagged = folder.path() / "untagged.m4a";
    std::ofstream(untagged, std::ios::binary) << BigSong("faststart.m4a");
    for (auto _ : state) {
        fs::copy_file(untagged, folder.path() / "copy.m4a", fs::copy_options::overwrite_existing);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSongBytes));
}
BENCHMARK(BM_CopySong)->Unit(benchmark::kMillisecond);

}  // namespace
