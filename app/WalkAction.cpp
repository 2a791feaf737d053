// The song-list walk behind "解析歌曲".
#include <optional>
#include <utility>
#include <vector>

#include "app/Application.h"
#include "app/Controls.h"
#include "backup/DownloadRecord.h"
#include "backup/FeedText.h"
#include "backup/SongList.h"
#include "backup/WalkFetcher.h"
#include "backup/settings/Settings.h"
#include "platform/codepage/CodePage.h"
#include "text/core/TextOps.h"

namespace app {
namespace {

// "解析结束：列出 X 首，共 Y 首", then the pages that failed.
Text WalkSummary(const WalkReport& walk, int songCount) {
    Text summary = "解析结束：列出 "_gbk + text::FromInt(walk.listed) + " 首，共 "_gbk +
                   text::FromInt(songCount) + " 首"_gbk;
    if (walk.unresolved > 0) {
        summary = summary + "，"_gbk + text::FromInt(walk.unresolved) + " 首解析失败"_gbk;
    }
    if (!walk.failedPages.empty()) {
        summary = summary + "；解析失败的页："_gbk;
        for (std::size_t i = 0; i < walk.failedPages.size(); ++i) {
            summary = summary + (i == 0 ? Text() : "、"_gbk) + "第"_gbk +
                      text::FromInt(walk.failedPages[i].page) + "页"_gbk;
        }
    }
    return summary;
}

}  // namespace

void Application::OnParseSongsClicked() {
    if (StopIfRunning(Action::Walk) || IsBusy()) return;
    const Text uid = window_.EditText(controls::kUidBox);
    if (uid.empty()) {
        window_.ShowMessage("请输入UID！"_gbk);
    } else if (uid.size() == kUidBytes) {
        StartWorker(Action::Walk, &Application::CollectSongs);
    } else if (state_.SongCount == 0) {
        window_.ShowMessage("该用户没有歌曲或UID错误！"_gbk);
    }
}

void Application::CollectSongs(std::stop_token stop) {
    const Text uid = window_.EditText(controls::kUidBox);
    walk_ = WalkReport{};
    WalkFetcher::Plan plan{.client = &client_,
                           .serviceHost = config_.serviceHost,
                           .uid = uid,
                           .first = state_.PageCursor,
                           .last = state_.LastPage,
                           .jobs = settings::ClampJobs(config_.jobs)};
    // The lookup has read page 1 already.
    if (lookupPage_ && lookupPage_->uid == uid && state_.PageCursor == 1) {
        plan.firstPage = std::move(lookupPage_->songs);
    }
    lookupPage_.reset();
    // A song whose file an earlier download left in the folder needs no play page: its address
    // is in the folder's record.
    std::optional<files::DownloadRecord> record;
    const std::filesystem::path folder = DownloadFolder();
    if (config_.linksFromRecord && !config_.fetchAgain && !folder.empty()) {
        record.emplace(files::DownloadRecord::Peek(folder));
        plan.knownLink = [&record](const Text& shareId) -> std::optional<Text> {
            const auto entry = record->Find(codepage::Utf8FromGbk(shareId));
            if (!entry || entry->link.empty() || !record->IsPresent(*entry)) return std::nullopt;
            return codepage::GbkFromUtf8(entry->link);
        };
    }
    const int first = plan.first;
    const int last = plan.last;
    WalkFetcher fetcher(std::move(plan), stop);
    SongList& songs = *state_.Songs;
    bool ended = false;
    for (int page = first; !ended && page <= last && !stop.stop_requested();) {
        // The next page, waited for, and those after it that are through already: their rows go
        // into the list in one step.
        std::vector<std::pair<int, WalkFetcher::TakenPage>> batch;
        for (int next = page; next <= last; ++next) {
            std::optional<WalkFetcher::TakenPage> taken = fetcher.TakePage(next, next == page);
            if (!taken) break;
            batch.emplace_back(next, std::move(*taken));
        }
        if (batch.empty()) return;  // stopped
        page += static_cast<int>(batch.size());

        std::vector<SongRow> rows;
        std::vector<Text> statuses;
        for (const auto& [number, taken] : batch) {
            const auto& [problem, walked] = taken;
            const Text pageNumber = text::FromInt(number);
            if (!problem.empty()) {
                // The page's songs are named as missing; the walk goes on with the next page.
                walk_.failedPages.push_back({.page = number, .reason = problem});
                statuses.push_back("第"_gbk + pageNumber + "页解析失败："_gbk + problem);
                ++state_.PageCursor;
                continue;
            }
            // The service's count may be wrong: the first page without songs is the end.
            if (walked.empty()) {
                ended = true;
                break;
            }
            for (const WalkedSong& song : walked) {
                rows.push_back(
                    {.name = song.listed.title,
                     .link = song.link,
                     .state = song.resolved ? "等待下载"_gbk : "解析失败"_gbk,
                     .shareId = song.listed.shareId,
                     .playPage = PlayPageAddress(config_.serviceHost, song.listed.shareId),
                     .posted = song.listed.posted,
                     .user = user_});
                ++walk_.listed;
                if (!song.resolved) ++walk_.unresolved;
            }
            statuses.push_back("第"_gbk + pageNumber + "页，解析完成"_gbk);
            ++state_.PageCursor;
        }
        songs.Append(std::move(rows));
        for (const Text& status : statuses) window_.SetStatusText(controls::kStatusBar, status);
    }
    if (stop.stop_requested()) return;
    window_.SetStatusText(controls::kStatusBar, WalkSummary(walk_, state_.SongCount));
}

}  // namespace app
