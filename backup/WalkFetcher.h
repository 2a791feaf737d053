#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backup/ServiceRequests.h"
#include "json/JsonDocument.h"
#include "text/core/Text.h"

namespace backup {

// One song as a feed page lists it.
struct ListedSong {
    Text title;    // cleaned for the list
    Text shareId;  // GBK, as the feed gives it
    std::optional<std::int64_t> posted;
    // GBK: the song's element of the feed as JSON, every member as the engine parsed it (strings
    // as their characters, numbers as the engine writes them), in the feed's order.
    Text feedItem;
};

// One feed page of the walk, read on its own.
struct FeedPageSongs {
    Text problem;  // GBK; empty when the page was read
    std::vector<ListedSong> songs;
};

// The songs of a parsed feed page: its "ugclist", read once, one element per song.
std::vector<ListedSong> SongsOfFeed(JsonDocument& feed, std::stop_token stop);

// A song of a read feed page with what its play page (or the download record) gave.
struct WalkedSong {
    ListedSong listed;
    // Its play page was read (or its address known without it); false: it failed ("解析失败").
    bool resolved = false;
    Text link;  // GBK; empty when the page held no address
};

// The walk's requests, up to `jobs` at once on threads of its own: the feed pages `again`, then
// those from `first` to `last`, and each listed song's play page as soon as its page is read.
// Earlier pages go first, so the songs are ready about in the feed's order and the threads never
// idle while a request is left. The first page without songs ends the requests. The walk takes
// the results page by page, in that order, while the requests go on.
class WalkFetcher {
public:
    struct Plan {
        const ServiceClient* client = nullptr;  // outlives the fetcher
        std::string serviceHost;
        Text uid;
        int first = 1;
        int last = 0;
        // Pages before `first` to read first (those an earlier walk could not), ascending.
        std::vector<int> again;
        int jobs = 4;
        // Page `first` as read already (by the lookup), when `again` is empty; fetched when
        // omitted.
        std::optional<FeedPageSongs> firstPage;
        // A song's media address known without its play page (GBK); empty: none.
        // Called from several threads at once.
        std::function<std::optional<Text>(const Text& shareId)> knownLink;
        // Feed pages read one at a time, each once the walk has taken the page before it and
        // asked for it (WantNext), not `jobs` ahead, until ReadOn: for a walk that may stop after
        // any page, so it asks for no page past that one.
        bool oneAhead = false;
    };

    WalkFetcher(Plan plan, std::stop_token stop);
    // Drops the requests not begun and waits for those under way (a stop aborts them).
    ~WalkFetcher();
    WalkFetcher(const WalkFetcher&) = delete;
    WalkFetcher& operator=(const WalkFetcher&) = delete;

    // A page taken: its number, its problem (GBK, empty when it was read) and its songs.
    struct TakenPage {
        int page = 0;
        Text problem;
        std::vector<WalkedSong> songs;
    };

    // Waits until the next page in the fetcher's order and every song it lists are through and
    // takes it; nullopt after a stop, and when no page is left (the last taken, or one without
    // songs before it). Unless `wait`, takes it only when it is through already, else gives
    // nullopt at once.
    std::optional<TakenPage> TakeNext(bool wait = true);

    // With Plan::oneAhead: the page after the one taken last is wanted; it is asked for now.
    void WantNext();
    // From now on feed pages are read ahead `jobs` at a time, as without Plan::oneAhead.
    void ReadOn();

private:
    struct Page {
        bool read = false;
        Text problem;
        std::vector<WalkedSong> songs;
        int unresolved = 0;  // songs whose play page is still to come
    };
    // A feed page (song -1) or a play page; ordered so earlier pages come first.
    using Request = std::pair<int, int>;
    // A feed page as read, each song with the address known without its play page, if any.
    struct ReadPage {
        Text problem;
        std::vector<WalkedSong> songs;
    };

    // One thread's work: requests taken from the queue until the fetcher closes or stops.
    void Serve();
    // Looks up the addresses known without play pages (the folder is read: outside the lock).
    ReadPage WithKnownLinks(FeedPageSongs read) const;
    // Files a read page and queues the play pages of its songs without a known address. Under
    // the lock.
    void FilePage(int page, ReadPage read);
    // Queues the next feed pages, so that as many as requests may run at once are queued or
    // under way: a count of millions of pages costs nothing before they are reached. Under the
    // lock.
    void QueueFeedPages();
    // The page read after `page`: the next of `again`, else `first`, else page + 1.
    int PageAfter(int page) const;

    const Plan plan_;
    std::stop_token stop_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::set<Request> queued_;
    std::map<int, Page> pages_;
    int lastWanted_;
    int nextFeedPage_;        // the first feed page not queued yet
    int nextTaken_;           // the page TakeNext takes next
    int feedPagesAhead_ = 0;  // feed pages queued or under way
    bool oneAhead_;           // Plan::oneAhead until ReadOn
    int wantedThrough_;       // with oneAhead_, the last feed page the walk wants now
    bool closing_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace backup
