// The song-list walk behind "解析歌曲".
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/Application.h"
#include "app/Controls.h"
#include "app/FeedText.h"
#include "app/Parallel.h"
#include "platform/codepage/CodePage.h"
#include "regex/RegexObject.h"
#include "text/core/TextOps.h"

namespace app {
namespace {

// A UID of exactly this many bytes starts a walk.
constexpr int kUidBytes = 16;

// One song as a feed page lists it.
struct ListedSong {
    Text title;  // cleaned for the list
    Text shareId;
    std::optional<std::int64_t> posted;
};

// One feed page of the walk, read on its own.
struct FeedPageSongs {
    Text problem;  // GBK; empty when the page was read
    std::vector<ListedSong> songs;
};

// Each page gets its own Retrier. A failed answer passes its reason through as the page's problem.
FeedPageSongs ReadFeedPage(const ServiceClient& client, const std::string& address,
                           std::stop_token stop) {
    Retrier retrier(client.Settings(), stop);
    const PageAnswer answer = client.FeedPage(address, retrier, stop);
    if (!answer.ok) return {.problem = answer.reason};
    const Text json = UnwrapFeedBody(answer.body);
    // An empty result means the body had no JSONP wrapper to remove.
    if (json.empty()) return {.problem = "回答没有 JSONP 包装"_gbk};
    JsonDocument feed;
    if (!feed.Parse(json)) return {.problem = "回答不是可读的数据"_gbk};
    // The song list is read once per page; each song from its own element.
    JsonDocument list = feed.GetNode(Text("data")).GetNode(Text("ugclist"));
    FeedPageSongs page;
    const int count = list.GetCount();
    // A stop mid-page returns the songs read so far.
    for (int i = 0; i < count && !stop.stop_requested(); ++i) {
        JsonDocument song = list.GetElement(i);
        // The posting time is kept only when it is finite, positive and below 1e13, and is then
        // truncated to an integer. For example 1.6e12 is kept, while 0, NaN or 2e13 give no time.
        const double posted = song.GetNumber(Text("time"));
        page.songs.push_back({
            .title = CleanTitle(song.GetText(Text("title"))),
            .shareId = song.GetText(Text("shareid")),
            .posted = std::isfinite(posted) && posted > 0 && posted < 1e13
                          ? std::optional<std::int64_t>(static_cast<std::int64_t>(posted))
                          : std::nullopt,
        });
    }
    return page;
}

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

// A UID of any other non-empty length shows the message only when no songs are counted; otherwise
// the click does nothing.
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
    const Text pattern(R"re(playurl":"(.*?)")re");
    const Text uid = window_.EditText(controls::kUidBox);
    // At most 8 fetches run at once, and at least 1.
    const int jobs = std::clamp(config_.jobs, 1, 8);
    walk_ = WalkReport{};
    bool ended = false;
    while (!ended && !stop.stop_requested() && state_.PageCursor <= state_.LastPage) {
        // The next pages are fetched side by side; their songs are listed page by page.
        const int first = state_.PageCursor;
        // The batch is the smaller of jobs and the pages left, computed in 64 bits so a LastPage
        // near the int limit cannot overflow. For example, jobs 4 with the cursor at 9 and last
        // page 10 gives 2.
        const int batch = static_cast<int>(
            std::min<std::int64_t>(jobs, std::int64_t{state_.LastPage} - first + 1));
        std::vector<FeedPageSongs> pages(static_cast<std::size_t>(batch));
        ForEachAtOnce(batch, jobs, stop, [&](int i) {
            pages[i] =
                ReadFeedPage(client_, FeedAddress(config_.serviceHost, first + i, uid), stop);
        });
        // Pages are listed in page order whatever order their fetches finished in.
        for (int i = 0; i < batch && !stop.stop_requested(); ++i) {
            const FeedPageSongs& page = pages[i];
            const Text pageNumber = text::FromInt(first + i);
            if (!page.problem.empty()) {
                // The page's songs are named as missing; the walk goes on with the next page.
                walk_.failedPages.push_back({.page = first + i, .reason = page.problem});
                window_.SetStatusText(controls::kStatusBar,
                                      "第"_gbk + pageNumber + "页解析失败："_gbk + page.problem);
                // A failed page still advances the cursor, so the next walk does not retry it.
                ++state_.PageCursor;
                continue;
            }
            // The service's count may be wrong: the first page without songs is the end.
            if (page.songs.empty()) {
                // The cursor stays on the empty page.
                ended = true;
                break;
            }
            const int count = static_cast<int>(page.songs.size());
            std::vector<PageAnswer> plays(page.songs.size());
            // Every play page of this feed page is fetched at once, each with its own Retrier.
            // Each result is stored at its song's index, so list order is kept.
            ForEachAtOnce(count, jobs, stop, [&](int s) {
                Retrier retrier(client_.Settings(), stop);
                plays[s] = client_.PlayPage(
                    PlayPageAddress(config_.serviceHost, page.songs[s].shareId), retrier, stop);
            });
            if (stop.stop_requested()) return;
            for (int s = 0; s < count; ++s) {
                const ListedSong& song = page.songs[s];
                const PageAnswer& play = plays[s];
                Text link;
                if (play.ok) {
                    RegexObject playAddress;
                    // The link is the pattern's first capture group from the play page. A failed
                    // play page leaves the link empty.
                    playAddress.Create(pattern, play.page);
                    link = MediaAddressFromMatch(playAddress.MatchText(1));
                }
                const int row = window_.AppendRow(controls::kSongList);
                if (row < 0) return;  // the window has closed
                // songDetails_ is grown so that its index matches the new row's number.
                songDetails_.resize(static_cast<std::size_t>(row) + 1);
                songDetails_[row] = {.shareId = song.shareId,
                                     .playPage = PlayPageAddress(config_.serviceHost, song.shareId),
                                     .posted = song.posted};
                ++walk_.listed;
                // Unresolved songs are still listed, with no link.
                if (!play.ok) ++walk_.unresolved;
                window_.SetCellText(controls::kSongList, row, controls::kNumberColumn,
                                    text::FromInt(row + 1));
                window_.SetCellText(controls::kSongList, row, controls::kNameColumn, song.title);
                window_.SetCellText(controls::kSongList, row, controls::kLinkColumn, link);
                window_.SetCellText(controls::kSongList, row, controls::kStateColumn,
                                    play.ok ? "等待下载"_gbk : "解析失败"_gbk);
            }
            window_.SetStatusText(controls::kStatusBar, "第"_gbk + pageNumber + "页，解析完成"_gbk);
            ++state_.PageCursor;
        }
    }
    if (stop.stop_requested()) return;
    window_.SetStatusText(controls::kStatusBar, WalkSummary(walk_, state_.SongCount));
}

}  // namespace app
