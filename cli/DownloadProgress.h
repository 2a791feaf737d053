#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backup/DownloadEvents.h"
#include "backup/SongList.h"
#include "cli/Console.h"
#include "text/core/Text.h"

namespace cli {

// A download's progress on the console, and what its summary needs. A download that waits for
// another one in its folder says so in a line ("另一个下载正在使用此目录，等待中…"), and so does
// one that goes on without the folder's lock ("下载目录无法加锁：..."). Every song
// that ends gets a line ("[3/25] name  下载完成：2.6 MiB，850.0 KiB/s", "... 已下载，跳过", "...
// 已下载（已改动，保留）" or "... 下载失败： reason"); on a terminal a live line below shows the
// overall progress (songs, with the shares of those under way) and the bar, size and speed of the
// song that last moved.
//
// Thread-safe: the events come on the download's threads, the summary is read afterwards.
class DownloadProgress {
public:
    // A song that failed, or that was downloaded without tags.
    struct Failure {
        int number;          // the row's number in the list (its index + 1)
        std::string name;    // UTF-8
        std::string reason;  // UTF-8
    };

    // `console` is not owned and must outlive this object.
    explicit DownloadProgress(Console& console);
    DownloadProgress(const DownloadProgress&) = delete;
    DownloadProgress& operator=(const DownloadProgress&) = delete;

    // Before the download starts: the list whose rows it fetches (their names are taken now)
    // and how many of them it fetches.
    void Begin(const backup::SongList& songs, int fetching);

    // The events to hand to the application; they call into this object.
    backup::DownloadEvents Events();

    std::vector<Failure> Failures() const;
    std::vector<Failure> Untagged() const;
    // The present songs the user changed since the program wrote them, kept as they are (counted
    // in Present()); their reason is "已改动，保留".
    std::vector<Failure> Changed() const;

private:
    using Clock = std::chrono::steady_clock;

    void OnProgress(int row, std::uint64_t received, std::uint64_t total);
    void OnSongEnded(int row, backup::SongEnd end, const Text& reason, const Text& untagged);
    // These two with the lock held.
    void DrawLive(Clock::time_point now);
    // Empty for a row the list did not have at Begin.
    std::string SongName(int row) const;

    Console& console_;
    mutable std::mutex mutex_;
    std::vector<std::string> names_;  // UTF-8, row by row
    int rows_ = 0;
    int fetching_ = 0;
    int ended_ = 0;
    std::vector<Failure> failures_;
    std::vector<Failure> untagged_;
    std::vector<Failure> changed_;
    // The songs under way, by row: name, bytes and when their first bytes came.
    struct Song {
        std::string name;
        std::uint64_t received = 0;
        std::uint64_t total = 0;
        Clock::time_point start;
    };
    std::map<int, Song> active_;
    int lastMoved_ = -1;  // the row whose bar the live line shows
    Clock::time_point lastDraw_;
};

}  // namespace cli
