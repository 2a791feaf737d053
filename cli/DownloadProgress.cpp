/*
 * Turns a download's events into console output: one line for each song that ends and, on a
 * terminal, a live line of overall and current-song progress that is redrawn in place. Begin
 * stores the rows' names as UTF-8 and how many songs are fetched. Events hands out callbacks that
 * reach OnProgress and OnSongEnded on the download's threads. One mutex guards both of them and
 * the failure, untagged and changed lists, which the summary getters copy afterwards. active_
 * holds the songs under way, and lastMoved_ picks the one whose bar the live line shows.
 */
#include "cli/DownloadProgress.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "cli/TerminalText.h"
#include "platform/codepage/CodePage.h"

namespace cli {
namespace {

// The live line is drawn again at most this often while bytes arrive.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Count of '#'/'-' cells between the brackets of the current song's bar.
constexpr int kSongBarWidth = 10;
// The overall bar is wider when the terminal leaves room for it beside the song's figures.
int OverallBarWidth(int columns) { return columns >= 100 ? 20 : 10; }

// Binary units with one decimal, exact bytes below 1024; e.g. 2,726,298 bytes gives 2662.4 KiB and
// then "2.6 MiB". Units stop at TiB, so larger sizes show as thousands of TiB.
std::string Size(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// Bytes a second over `seconds`; empty while too little time has passed to tell.
std::string Speed(std::uint64_t bytes, double seconds) {
    // Below 0.05 s no speed is shown, which also keeps a zero elapsed time out of the division.
    if (seconds < 0.05) return "";
    return Size(static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
}

std::string Bar(double share, int width) {
    // The clamp keeps a share below 0 or above 1 inside the bar; truncation means share 0.37 at
    // width 10 gives 3 '#' and 7 '-', and a full bar only at 100%.
    const int filled = std::clamp(static_cast<int>(share * width), 0, width);
    return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
}

std::string Percent(double share) {
    // Truncates, so 0.999 reads 99% and 100% appears only once complete.
    return std::to_string(std::clamp(static_cast<int>(share * 100), 0, 100)) + "%";
}

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

DownloadProgress::DownloadProgress(Console& console) : console_(console) {}

// Names are converted before locking, so the lock covers only the stores; rows_ is the denominator
// of each "[n/rows]" line, fetching_ that of the live line.
void DownloadProgress::Begin(const backup::SongList& songs, int fetching) {
    std::vector<std::string> names;
    for (const backup::SongRow& row : songs.Rows())
        names.push_back(codepage::Utf8FromGbk(row.name));
    std::lock_guard lock(mutex_);
    rows_ = static_cast<int>(names.size());
    fetching_ = fetching;
    names_ = std::move(names);
}

backup::DownloadEvents DownloadProgress::Events() {
    // Each callback captures this, so the object must outlive every event the download fires.
    return backup::DownloadEvents{
        .onProgress = [this](int row, std::uint64_t received,
                             std::uint64_t total) { OnProgress(row, received, total); },
        .onSongEnded = [this](int row, backup::SongEnd end, const Text& reason,
                              const Text& untagged) { OnSongEnded(row, end, reason, untagged); },
        .onFolderWait = [this] { console_.Line("另一个下载正在使用此目录，等待中…"); },
        .onFolderUnlocked = [this](const Text& why) { console_.Line(codepage::Utf8FromGbk(why)); },
    };
}

namespace {

// Songs end in any order; the summary lists them in the list's.
std::vector<DownloadProgress::Failure> InListOrder(std::vector<DownloadProgress::Failure> songs) {
    std::sort(songs.begin(), songs.end(),
              [](const auto& a, const auto& b) { return a.number < b.number; });
    return songs;
}

}  // namespace

std::vector<DownloadProgress::Failure> DownloadProgress::Failures() const {
    std::lock_guard lock(mutex_);
    return InListOrder(failures_);
}

std::vector<DownloadProgress::Failure> DownloadProgress::Untagged() const {
    std::lock_guard lock(mutex_);
    return InListOrder(untagged_);
}

std::vector<DownloadProgress::Failure> DownloadProgress::Changed() const {
    std::lock_guard lock(mutex_);
    return InListOrder(changed_);
}

// Reads names_ without locking; callers hold the lock, and names_ changes only in Begin.
std::string DownloadProgress::SongName(int row) const {
    return row >= 0 && row < static_cast<int>(names_.size()) ? names_[static_cast<std::size_t>(row)]
                                                             : std::string();
}

void DownloadProgress::OnProgress(int row, std::uint64_t received, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    // The first event for a row records its name and start time, so speed is measured from the
    // song's first bytes.
    const bool newRow = !active_.contains(row);
    Song& song = active_[row];
    if (newRow) {
        song.name = SongName(row);
        song.start = now;
    }
    song.received = received;
    song.total = total;
    // A different reporting row forces a redraw so the bar follows the song that just moved;
    // otherwise redraws are throttled, e.g. chunks every 10 ms give about one redraw per 10
    // chunks.
    const bool switched = lastMoved_ != row;
    lastMoved_ = row;
    if (console_.live() && (switched || now - lastDraw_ >= kRedrawInterval)) DrawLive(now);
}

void DownloadProgress::OnSongEnded(int row, backup::SongEnd end, const Text& reason,
                                   const Text& untagged) {
    std::lock_guard lock(mutex_);
    const std::string name = SongName(row);
    const Clock::time_point now = Clock::now();
    std::string line = "[" + std::to_string(row + 1) + "/" + std::to_string(rows_) + "] " + name;
    if (end == backup::SongEnd::Downloaded) {
        const auto found = active_.find(row);
        // A song that ends Downloaded without any progress event reports 0 B and no speed.
        const std::uint64_t bytes = found != active_.end() ? found->second.received : 0;
        line += "  下载完成：" + Size(bytes);
        if (found != active_.end()) {
            const std::string speed = Speed(bytes, Seconds(now - found->second.start));
            if (!speed.empty()) line += "，" + speed;
        }
        if (!untagged.empty()) {
            const std::string why = codepage::Utf8FromGbk(untagged);
            untagged_.push_back(Failure{.number = row + 1, .name = name, .reason = why});
            line += "，" + why;
        }
    } else if (end == backup::SongEnd::Present) {
        line += "  已下载，跳过";
    } else if (end == backup::SongEnd::Changed) {
        changed_.push_back(Failure{.number = row + 1, .name = name, .reason = "已改动，保留"});
        line += "  已下载（已改动，保留）";
    } else {
        const std::string why = codepage::Utf8FromGbk(reason);
        failures_.push_back(Failure{.number = row + 1, .name = name, .reason = why});
        line += "  下载失败：" + why;
    }
    ++ended_;
    active_.erase(row);
    // If the shown song ended, the live line moves to the lowest active row; -1 leaves only the
    // overall part.
    if (lastMoved_ == row) lastMoved_ = active_.empty() ? -1 : active_.begin()->first;
    console_.Line(line);
    // Redrawn after the line so the overall count already includes this song.
    if (console_.live()) DrawLive(now);
}

void DownloadProgress::DrawLive(Clock::time_point now) {
    lastDraw_ = now;
    double underWay = 0;
    for (const auto& [row, song] : active_) {
        if (song.total > 0) {
            underWay += static_cast<double>(std::min(song.received, song.total)) / song.total;
        }
    }
    // Each active song adds its received/total fraction; e.g. 4 ended, two at 50% and 25%,
    // fetching 10 gives 0.475, shown as 47%. With nothing to fetch the bar is full.
    const double overallShare = fetching_ > 0 ? (ended_ + underWay) / fetching_ : 1.0;
    // The count names the song now under way, capped so the last end reads 10/10 rather than
    // 11/10.
    const std::string overall = "下载中 " + std::to_string(std::min(ended_ + 1, fetching_)) + "/" +
                                std::to_string(fetching_) + " " +
                                Bar(overallShare, OverallBarWidth(console_.columns())) + " " +
                                Percent(overallShare);
    const auto shown = active_.find(lastMoved_);
    if (shown == active_.end()) {
        console_.Live(overall);
        return;
    }
    const Song& current = shown->second;
    const double songShare =
        current.total > 0
            ? static_cast<double>(std::min(current.received, current.total)) / current.total
            : 0.0;
    // With an unknown total only the received size is shown, without bar or percent.
    std::string song = current.total > 0
                           ? Bar(songShare, kSongBarWidth) + " " + Percent(songShare) + " " +
                                 Size(current.received) + "/" + Size(current.total)
                           : Size(current.received);
    const std::string speed = Speed(current.received, Seconds(now - current.start));
    if (!speed.empty()) song += " " + speed;
    // The name gets what the terminal's width leaves; the numbers always show.
    const int room = console_.columns() - 1 - DisplayWidth(overall) - DisplayWidth(song) - 4;
    console_.Live(overall + "  " + FitWidth(OneLine(current.name), std::max(room, 0)) + "  " +
                  song);
}

}  // namespace cli
