#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backup/DownloadRecord.h"
#include "backup/WalkFetcher.h"

// A walk that catches up with a folder that holds a user's songs already: it reads the user's
// feed from page 1 and stops where nothing is new to the folder's record.
namespace backup {

// How old the last walk over all of a user's pages may be for a walk to stop early: older, and
// every page is read again (a song deleted on the service shows only there).
inline constexpr std::chrono::days kFullWalkEvery{7};

// The songs a folder's record holds of one user, as a walk that may stop early needs them.
struct KnownSongs {
    // By key (SongKey, UTF-8): whether the record marks the song gone from the service.
    std::map<std::string, bool, std::less<>> songs;
    int songCount = 0;  // the lookup's count of the user's songs
};

// The songs `record` holds of the user `uid` (UTF-8), when a walk may stop early: the record holds
// songs of the user and a walk read all of them within kFullWalkEvery before `nowNs` (ns since
// the Unix epoch). nullopt: every page is to be read (an older record, which keeps no walk time,
// included).
std::optional<KnownSongs> KnownSongsOf(const DownloadRecord& record, std::string_view uid,
                                       int songCount, std::int64_t nowNs);
// KnownSongsOf the record of `folder` as it stands now (DownloadRecord::Peek).
std::optional<KnownSongs> KnownSongsIn(const std::filesystem::path& folder, std::string_view uid,
                                       int songCount);

// Decides, page by page, whether a walk over the feed from page 1 has caught up with `known`.
// It stops after the first page that lists no song new to the record, as long as the lookup's
// count is explained: the distinct songs listed so far and those of the record the service still
// lists (not marked gone) are as many as counted. Where they are more, or the page added nothing
// and they are fewer (songs deleted, a count grown, a feed not newest-first), it reads every page.
class CatchUp {
public:
    explicit CatchUp(KnownSongs known);

    enum class Next {
        ReadNext,  // the page listed new songs: the next page is wanted
        Stop,      // caught up: the record holds the rest
        ReadAll,   // the count is not explained: read every page, ask no more
    };
    // The songs of the next page of the feed, in order from page 1.
    Next AfterPage(const std::vector<ListedSong>& page);

    // The songs of the record (not marked gone) no page given so far listed.
    int Unlisted() const;

private:
    KnownSongs known_;
    int stillListed_;                            // the record's songs not marked gone
    std::set<std::string, std::less<>> listed_;  // every key listed so far
    int knownListed_ = 0;                        // of those, the record's songs not marked gone
    int unkeyed_ = 0;                            // songs listed without a share id
};

}  // namespace backup
