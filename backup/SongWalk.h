#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/CatchUp.h"
#include "backup/ServiceRequests.h"
#include "backup/SongList.h"
#include "backup/WalkFetcher.h"
#include "text/core/Text.h"

// The song-list walk: a user's feed pages and its songs' play pages, listed into a SongList.
namespace backup {

// A feed page the walk could not read after its tries.
struct FailedPage {
    int page = 0;
    Text reason;  // GBK
};

// What a walk listed and what it could not.
struct WalkReport {
    int listed = 0;                       // rows appended (songs the list held are not)
    int unresolved = 0;                   // rows whose play page failed ("解析失败")
    std::vector<FailedPage> failedPages;  // in the order read
    int pagesPassed = 0;                  // feed pages from `first` taken, read or failed
    bool ended = false;                   // a page without songs came: the feed ends before it
    // The pages before `first` + pagesPassed left unread, ascending: those of `again` the walk
    // did not reach and those that failed. A later walk reads them again.
    std::vector<FailedPage> unread;
    int held = 0;  // rows the list held before the walk
    // The walk stopped after a page that listed nothing new to the folder's record
    // (WalkRequest::known): the record holds the user's other songs.
    bool caughtUp = false;
    // When caughtUp, the songs of the record the service lists that the walk did not reach.
    int recorded = 0;
    // The walk read every page of the feed from page 1 to its end, none failed, without a stop
    // and without catching up: a song of the user it did not list is gone from the service.
    bool readAll = false;
};

struct WalkRequest {
    const ServiceClient* client = nullptr;  // outlives the walk
    std::string serviceHost;
    Text uid;  // GBK, as typed
    int first = 1;
    int last = 0;
    // Pages before `first` an earlier walk could not read, ascending: read first.
    std::vector<FailedPage> again;
    int jobs = 4;  // within settings::ClampJobs
    // Page `first` as the lookup read it already, when `again` is empty; fetched when omitted.
    std::optional<FeedPageSongs> firstPage;
    // The download folder whose record gives the address of each song whose file it holds,
    // instead of its play page; empty: every play page is read.
    std::filesystem::path recordFolder;
    // The user the rows are listed for.
    std::shared_ptr<const SongUser> user;
    // The songs a download folder's record holds of the user (KnownSongsOf), when the walk may
    // stop where it has caught up with them (CatchUp); only a walk from page 1 with nothing in
    // `again` does. nullopt: every page is read.
    std::optional<KnownSongs> known;
    // What a status bar says as pages are listed (GBK): "第n页，解析完成" or
    // "第n页解析失败：reason". Called on the walking thread; empty: not called.
    std::function<void(const Text&)> status;
};

// Appends to `songs` the songs of the feed pages `again`, then those from `first` to `last`, in
// that order, page by page, each with its address ("等待下载") or without ("解析失败"). A song is
// listed once: one whose share id a row holds already (listed by an earlier walk of the user, or
// earlier in this one) is passed over, its play page unread. A page that cannot be
// read is reported and skipped; the first page without songs ends the walk, and so does a page
// after which the walk has caught up with `known` (feed pages are then read one ahead only,
// until it is clear every page is wanted). Returns after a
// stop as soon as the requests under way are aborted, listing nothing more. Blocks the calling
// thread, which must have a component apartment.
WalkReport WalkSongs(WalkRequest request, SongList& songs, std::stop_token stop);

// "解析结束：列出 X 首，共 Y 首" ("新增 X 首" when the list held rows before), "，其余 Z
// 首已在下载记录中" when the walk caught up, then the songs and pages that failed.
Text WalkSummary(const WalkReport& walk, int songCount);

}  // namespace backup
