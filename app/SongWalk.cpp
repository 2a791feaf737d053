// The song-list walk behind "解析歌曲".
#include "app/Application.h"
#include "app/Controls.h"
#include "app/FeedText.h"
#include "app/ServiceRequests.h"
#include "platform/codepage/CodePage.h"
#include "regex/RegexObject.h"
#include "text/core/TextOps.h"

namespace app {
namespace {

constexpr int kUidBytes = 16;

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
    RegexObject playAddress;
    const Text pattern(R"re(playurl":"(.*?)")re");
    const Text waiting = "等待下载"_gbk;
    const Text unresolved = "解析失败"_gbk;
    walk_ = WalkReport{};
    while (!stop.stop_requested() && state_.PageCursor <= state_.LastPage) {
        Retrier feedRetrier(config_.requests, stop);
        const Text problem = FetchFeedPage(feedRetrier, stop);
        if (stop.stop_requested()) return;
        const Text pageNumber = text::FromInt(state_.PageCursor);
        if (!problem.empty()) {
            // The page's songs are named as missing; the walk goes on with the next page.
            walk_.failedPages.push_back({.page = state_.PageCursor, .reason = problem});
            window_.SetStatusText(controls::kStatusBar,
                                  "第"_gbk + pageNumber + "页解析失败："_gbk + problem);
            ++state_.PageCursor;
            continue;
        }
        // The song list is read once per page; each song from its own element.
        JsonDocument songs = state_.FeedDocument->GetNode(Text("data")).GetNode(Text("ugclist"));
        const int count = songs.GetCount();
        // The service's count may be wrong: the first page without songs is the end.
        if (count <= 0) break;
        for (int i = 0; i < count && !stop.stop_requested(); ++i) {
            JsonDocument song = songs.GetElement(i);
            const Text title = CleanTitle(song.GetText(Text("title")));
            const Text shareId = song.GetText(Text("shareid"));
            Retrier playRetrier(config_.requests, stop);
            const PageAnswer play = RequestPlayPage(PlayPageAddress(config_.serviceHost, shareId),
                                                    config_.requests, playRetrier, stop);
            if (stop.stop_requested()) return;
            Text link;
            if (play.ok) {
                playAddress.Create(pattern, play.page);
                link = MediaAddressFromMatch(playAddress.MatchText(1));
            }
            const int row = window_.AppendRow(controls::kSongList);
            if (row < 0) return;  // the window has closed
            ++walk_.listed;
            if (!play.ok) ++walk_.unresolved;
            window_.SetCellText(controls::kSongList, row, controls::kNumberColumn,
                                text::FromInt(row + 1));
            window_.SetCellText(controls::kSongList, row, controls::kNameColumn, title);
            window_.SetCellText(controls::kSongList, row, controls::kLinkColumn, link);
            window_.SetCellText(controls::kSongList, row, controls::kStateColumn,
                                play.ok ? waiting : unresolved);
        }
        if (stop.stop_requested()) return;
        window_.SetStatusText(controls::kStatusBar, "第"_gbk + pageNumber + "页，解析完成"_gbk);
        ++state_.PageCursor;
    }
    if (stop.stop_requested()) return;
    window_.SetStatusText(controls::kStatusBar, WalkSummary(walk_, state_.SongCount));
}

}  // namespace app
