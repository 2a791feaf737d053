#include "backup/SongWalk.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "backup/DownloadRecord.h"
#include "backup/FeedText.h"
#include "platform/codepage/CodePage.h"
#include "text/core/TextOps.h"

namespace backup {

Text WalkSummary(const WalkReport& walk, int songCount) {
    // A walk again over the list: its rows are the songs new since.
    Text summary = (walk.held > 0 ? "解析结束：新增 "_gbk : "解析结束：列出 "_gbk) +
                   text::FromInt(walk.listed) + " 首，共 "_gbk + text::FromInt(songCount) +
                   " 首"_gbk;
    if (walk.caughtUp) {
        summary = summary + "，其余 "_gbk + text::FromInt(walk.recorded) + " 首已在下载记录中"_gbk;
    }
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

WalkReport WalkSongs(WalkRequest request, SongList& songs, std::stop_token stop) {
    const auto status = [&request](const Text& text) {
        if (request.status) request.status(text);
    };
    WalkReport walk;
    // The songs listed already, by share id (a song without one cannot be told apart: never
    // passed over), and of those the rows still without a link, whose play pages this walk
    // reads again. Only this walk appends meanwhile.
    std::set<Text> listed;
    std::map<Text, int> unresolved;
    const std::vector<SongRow> before = songs.Rows();
    walk.held = static_cast<int>(before.size());
    for (int index = 0; index < static_cast<int>(before.size()); ++index) {
        const SongRow& row = before[static_cast<std::size_t>(index)];
        if (row.shareId.empty()) continue;
        listed.insert(row.shareId);
        if (row.link.empty()) unresolved.emplace(row.shareId, index);
    }
    WalkFetcher::Plan plan{.client = request.client,
                           .serviceHost = request.serviceHost,
                           .uid = request.uid,
                           .first = request.first,
                           .last = request.last,
                           .jobs = request.jobs,
                           .firstPage = std::move(request.firstPage)};
    const bool fromStart = request.first == 1 && request.again.empty();
    std::optional<CatchUp> catchUp;
    if (request.known && fromStart) catchUp.emplace(std::move(*request.known));
    plan.oneAhead = catchUp.has_value();
    // A song whose file an earlier download left in the folder needs no play page: its address
    // is in the folder's record.
    std::shared_ptr<const DownloadRecord> record;
    if (!request.recordFolder.empty()) {
        record = std::make_shared<const DownloadRecord>(DownloadRecord::Peek(request.recordFolder));
    }
    // Called from the fetcher's threads while this one adds to `listed`: it reads a copy.
    plan.knownLink = [record, alreadyListed = listed,
                      retried = unresolved](const Text& shareId) -> std::optional<Text> {
        // A listed song with its link is passed over: its play page is not wanted.
        if (alreadyListed.contains(shareId) && !retried.contains(shareId)) return Text();
        if (!record) return std::nullopt;
        const auto entry = record->FindPresent(codepage::Utf8FromGbk(shareId));
        if (!entry || entry->link.empty()) return std::nullopt;
        return codepage::GbkFromUtf8(entry->link);
    };
    // The pages read again stay unread where the walk does not reach them.
    std::vector<FailedPage> againLeft = std::move(request.again);
    for (const FailedPage& page : againLeft) plan.again.push_back(page.page);
    const auto passed = [&](int page) {
        if (page >= request.first) {
            ++walk.pagesPassed;
        } else {
            std::erase_if(againLeft, [page](const FailedPage& left) { return left.page == page; });
        }
    };
    WalkFetcher fetcher(std::move(plan), stop);
    while (!walk.ended && !walk.caughtUp && !stop.stop_requested()) {
        // The next page, waited for, and those after it that are through already: their rows go
        // into the list in one step.
        std::vector<WalkFetcher::TakenPage> batch;
        for (bool wait = true; auto taken = fetcher.TakeNext(wait); wait = false) {
            batch.push_back(std::move(*taken));
        }
        // A stop aborts the play pages under way, which would list their songs as failed.
        if (batch.empty() || stop.stop_requested()) break;

        std::vector<SongRow> rows;
        std::vector<Text> statuses;
        for (const WalkFetcher::TakenPage& taken : batch) {
            if (walk.caughtUp) break;
            const Text pageNumber = text::FromInt(taken.page);
            if (!taken.problem.empty()) {
                // The page's songs are named as missing; the walk goes on with the next page.
                walk.failedPages.push_back({.page = taken.page, .reason = taken.problem});
                statuses.push_back("第"_gbk + pageNumber + "页解析失败："_gbk + taken.problem);
                passed(taken.page);
                if (catchUp) fetcher.WantNext();
                continue;
            }
            // The service's count may be wrong: the first page without songs is the end.
            if (taken.songs.empty()) {
                walk.ended = true;
                break;
            }
            for (const WalkedSong& song : taken.songs) {
                if (!song.listed.shareId.empty() && !listed.insert(song.listed.shareId).second) {
                    // Listed before without a link: its play page, read again, may give one.
                    if (const auto row = unresolved.find(song.listed.shareId);
                        row != unresolved.end() && song.resolved && !song.link.empty()) {
                        songs.Resolve(row->second, song.link);
                        unresolved.erase(row);
                    }
                    continue;
                }
                rows.push_back(
                    {.name = song.listed.title,
                     .link = song.link,
                     .state = song.resolved ? "等待下载"_gbk : "解析失败"_gbk,
                     .shareId = song.listed.shareId,
                     .playPage = PlayPageAddress(request.serviceHost, song.listed.shareId),
                     .posted = song.listed.posted,
                     .user = request.user,
                     .feedItem = song.listed.feedItem});
                ++walk.listed;
                if (!song.resolved) ++walk.unresolved;
            }
            statuses.push_back("第"_gbk + pageNumber + "页，解析完成"_gbk);
            passed(taken.page);
            if (!catchUp) continue;
            std::vector<ListedSong> listedOnPage;
            for (const WalkedSong& song : taken.songs) listedOnPage.push_back(song.listed);
            switch (catchUp->AfterPage(listedOnPage)) {
                case CatchUp::Next::ReadNext:
                    fetcher.WantNext();
                    break;
                case CatchUp::Next::Stop:
                    walk.caughtUp = true;
                    walk.recorded = catchUp->Unlisted();
                    break;
                case CatchUp::Next::ReadAll:
                    catchUp.reset();
                    fetcher.ReadOn();
                    break;
            }
        }
        songs.Append(std::move(rows));
        for (const Text& text : statuses) status(text);
    }
    walk.readAll = fromStart && !walk.caughtUp && !stop.stop_requested() &&
                   walk.failedPages.empty() &&
                   (walk.ended || request.first + walk.pagesPassed > request.last);
    walk.unread = std::move(againLeft);
    walk.unread.insert(walk.unread.end(), walk.failedPages.begin(), walk.failedPages.end());
    std::sort(walk.unread.begin(), walk.unread.end(),
              [](const FailedPage& a, const FailedPage& b) { return a.page < b.page; });
    return walk;
}

}  // namespace backup
