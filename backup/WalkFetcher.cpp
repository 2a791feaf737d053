#include "backup/WalkFetcher.h"

#include <algorithm>
#include <cmath>

#include "backup/FeedText.h"
#include "backup/settings/Settings.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "regex/RegexObject.h"
#include "text/core/TextOps.h"

namespace backup {
namespace {

// What a thread needs to read play pages, each pattern compiled once, on first use: the one that
// finds a page's charset, and the one that finds the media address in it.
class PlayPageReader {
public:
    RegexObject* CharsetPattern() { return &charset_; }

    Text LinkIn(const Text& page) {
        const bool matched =
            compiled_ ? pattern_.Execute(page)
                      : (compiled_ = true, pattern_.Create(kPattern, page, {.global = false}));
        return matched ? MediaAddressFromMatch(pattern_.MatchText(1)) : Text();
    }

private:
    inline static const Text kPattern{R"re(playurl":"(.*?)")re"};
    RegexObject charset_;
    RegexObject pattern_;
    bool compiled_ = false;
};

FeedPageSongs ReadFeedPage(const ServiceClient& client, const std::string& address,
                           std::stop_token stop) {
    Retrier retrier(client.Settings(), stop);
    const PageAnswer answer = client.FeedPage(address, retrier, stop);
    if (!answer.ok) return {.problem = answer.reason};
    const Text json = UnwrapFeedBody(answer.body);
    if (json.empty()) return {.problem = "回答没有 JSONP 包装"_gbk};
    JsonDocument feed;
    if (!feed.Parse(json)) return {.problem = "回答不是可读的数据"_gbk};
    return {.songs = SongsOfFeed(feed, stop)};
}

}  // namespace

std::vector<ListedSong> SongsOfFeed(JsonDocument& feed, std::stop_token stop) {
    JsonDocument list = feed.GetNode(Text("data")).GetNode(Text("ugclist"));
    std::vector<ListedSong> songs;
    const int count = list.GetCount();
    for (int i = 0; i < count && !stop.stop_requested(); ++i) {
        // The element's members read where they stand in the list: no document of its own.
        const Text index = Text("[") + text::FromInt(i) + Text("]");
        const Text element = index + Text(".");
        const double posted = list.GetNumber(element + Text("time"));
        songs.push_back({
            .title = CleanTitle(list.GetText(element + Text("title"))),
            .shareId = list.GetText(element + Text("shareid")),
            .posted = std::isfinite(posted) && posted > 0 && posted < 1e13
                          ? std::optional<std::int64_t>(static_cast<std::int64_t>(posted))
                          : std::nullopt,
            // Kept for every song: some hundred bytes, and a few microseconds beside the page's
            // parse, less than asking whether an info file is wanted would cost to pass down.
            .feedItem = list.GetJson(index),
        });
    }
    return songs;
}

WalkFetcher::WalkFetcher(Plan plan, std::stop_token stop)
    : plan_(std::move(plan)),
      stop_(std::move(stop)),
      lastWanted_(plan_.last),
      nextFeedPage_(plan_.again.empty() ? plan_.first : plan_.again.front()),
      nextTaken_(nextFeedPage_),
      oneAhead_(plan_.oneAhead),
      wantedThrough_(nextTaken_) {
    if (plan_.firstPage && plan_.again.empty() && plan_.first <= plan_.last) {
        FilePage(plan_.first, WithKnownLinks(*plan_.firstPage));
        nextFeedPage_ = PageAfter(plan_.first);
    }
    QueueFeedPages();
    const int threads = settings::ClampJobs(plan_.jobs);
    for (int t = 0; t < threads; ++t) {
        threads_.emplace_back([this] { Serve(); });
    }
}

WalkFetcher::~WalkFetcher() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        queued_.clear();
    }
    changed_.notify_all();
    threads_.clear();  // joins
}

int WalkFetcher::PageAfter(int page) const {
    const auto again = std::upper_bound(plan_.again.begin(), plan_.again.end(), page);
    if (again != plan_.again.end()) return *again;
    return std::max(page + 1, plan_.first);
}

void WalkFetcher::QueueFeedPages() {
    const int ahead = settings::ClampJobs(plan_.jobs);
    // One ahead: only the page the walk has asked for, once it has taken the one before, so
    // that a walk that stops after any page has asked for no page after it.
    const auto beyondOneAhead = [&] { return oneAhead_ && nextFeedPage_ > wantedThrough_; };
    for (; feedPagesAhead_ < ahead && nextFeedPage_ <= lastWanted_ && !beyondOneAhead();
         ++feedPagesAhead_) {
        queued_.insert({nextFeedPage_, -1});
        nextFeedPage_ = PageAfter(nextFeedPage_);
    }
}

WalkFetcher::ReadPage WalkFetcher::WithKnownLinks(FeedPageSongs read) const {
    ReadPage page{.problem = std::move(read.problem)};
    page.songs.reserve(read.songs.size());
    for (ListedSong& song : read.songs) {
        std::optional<Text> known;
        if (plan_.knownLink) known = plan_.knownLink(song.shareId);
        page.songs.push_back({.listed = std::move(song),
                              .resolved = known.has_value(),
                              .link = std::move(known).value_or(Text())});
    }
    return page;
}

void WalkFetcher::FilePage(int page, ReadPage read) {
    if (read.problem.empty() && read.songs.empty()) {
        // The first page without songs ends the walk: the pages after it are not wanted.
        lastWanted_ = std::min(lastWanted_, page);
        std::erase_if(queued_, [&](const Request& request) { return request.first > page; });
    }
    Page& filed = pages_[page];
    filed.read = true;
    filed.problem = std::move(read.problem);
    filed.songs = std::move(read.songs);
    for (std::size_t index = 0; index < filed.songs.size(); ++index) {
        if (filed.songs[index].resolved) continue;
        ++filed.unresolved;
        if (page <= lastWanted_) queued_.insert({page, static_cast<int>(index)});
    }
}

void WalkFetcher::Serve() {
    com::ApartmentScope apartment;
    PlayPageReader reader;
    for (;;) {
        Request request;
        Text shareId;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, stop_, [&] { return closing_ || !queued_.empty(); });
            if (closing_ || stop_.stop_requested()) return;
            request = *queued_.begin();
            queued_.erase(queued_.begin());
            if (request.second >= 0)
                shareId = pages_[request.first].songs[request.second].listed.shareId;
        }
        const auto [page, song] = request;
        if (song < 0) {
            ReadPage read = WithKnownLinks(ReadFeedPage(
                *plan_.client, FeedAddress(plan_.serviceHost, page, plan_.uid), stop_));
            std::lock_guard lock(mutex_);
            FilePage(page, std::move(read));
            --feedPagesAhead_;
            QueueFeedPages();
        } else {
            Retrier retrier(plan_.client->Settings(), stop_);
            const PageAnswer answer =
                plan_.client->PlayPage(PlayPageAddress(plan_.serviceHost, shareId), retrier, stop_,
                                       reader.CharsetPattern());
            // The page itself is not kept: only its address is wanted.
            const Text link = answer.ok ? reader.LinkIn(answer.page) : Text();
            std::lock_guard lock(mutex_);
            Page& filed = pages_[page];
            filed.songs[song].resolved = answer.ok;
            filed.songs[song].link = link;
            --filed.unresolved;
        }
        changed_.notify_all();
    }
}

void WalkFetcher::WantNext() {
    {
        std::lock_guard lock(mutex_);
        wantedThrough_ = nextTaken_;
        QueueFeedPages();
    }
    changed_.notify_all();
}

void WalkFetcher::ReadOn() {
    {
        std::lock_guard lock(mutex_);
        oneAhead_ = false;
        QueueFeedPages();
    }
    changed_.notify_all();
}

std::optional<WalkFetcher::TakenPage> WalkFetcher::TakeNext(bool wait) {
    std::unique_lock lock(mutex_);
    const int page = nextTaken_;
    // A page without songs may end the feed before the page while it is waited for.
    const auto isThrough = [&] {
        if (page > lastWanted_) return true;
        const auto found = pages_.find(page);
        return found != pages_.end() && found->second.read && found->second.unresolved == 0;
    };
    if (!(wait ? changed_.wait(lock, stop_, isThrough) : isThrough())) return std::nullopt;
    if (page > lastWanted_) return std::nullopt;
    Page taken = std::move(pages_[page]);
    pages_.erase(page);
    nextTaken_ = PageAfter(page);
    QueueFeedPages();
    changed_.notify_all();
    return TakenPage{
        .page = page, .problem = std::move(taken.problem), .songs = std::move(taken.songs)};
}

}  // namespace backup
