#pragma once

#include <cstdint>
#include <functional>

#include "text/core/Text.h"

namespace backup {

// How a row's song ended in a download.
enum class SongEnd {
    Downloaded,  // fetched now ("下载完成")
    Present,     // already in the folder, as its record says ("已下载")
    // Already in the folder, but changed since the program wrote it: the user's, kept as it is
    // ("已下载（已改动，保留）"); counted with the present songs.
    Changed,
    Failed,  // "下载失败"
};

// What a download tells a front end beyond the song list's rows (a terminal's progress bar and
// summary). Songs download side by side, but the calls never overlap: one at a time, on one of
// the download's threads. An empty one is not called.
struct DownloadEvents {
    // Bytes of row `row`'s song received so far; `total` is 0 while unknown.
    std::function<void(int row, std::uint64_t received, std::uint64_t total)> onProgress;
    // Row `row` is done with. `reason` (GBK) says why it failed, empty otherwise; `untagged`
    // (GBK) why a downloaded song carries no tags, empty when it does or tags are off. Not
    // called for a row a stop interrupts.
    std::function<void(int row, SongEnd end, const Text& reason, const Text& untagged)> onSongEnded;
    // Another download holds the folder: this one waits for it (once, before any song).
    std::function<void()> onFolderWait;
    // The folder's lock cannot be taken at all: the download goes on without it, which `why`
    // (GBK, one line) says (once, before any song).
    std::function<void(const Text& why)> onFolderUnlocked;
};

}  // namespace backup
