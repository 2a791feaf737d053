/*
 * Decides how far a walk over a user's feed must go when a recent full walk is on record.
 * KnownSongsOf turns the record's songs of the user into a map from key to gone mark, but only
 * while the last full walk is younger than kFullWalkEvery. CatchUp then takes the feed's pages in
 * order. It collects the distinct keys listed, counts songs without a key, and counts the record's
 * still-listed songs that reappear. After each page it compares the songs it can account for with
 * the lookup's count. Unlisted, asked afterwards, counts the record's songs that no page listed.
 */
#include "backup/CatchUp.h"

#include <algorithm>
#include <utility>

#include "backup/WalkedUser.h"
#include "platform/codepage/CodePage.h"

namespace backup {

std::optional<KnownSongs> KnownSongsOf(const DownloadRecord& record, std::string_view uid,
                                       int songCount, std::int64_t nowNs) {
    const std::optional<DownloadRecord::UserState> user = record.User(uid);
    if (!user || !user->lastFullWalkNs) return std::nullopt;
    const std::int64_t age = nowNs - *user->lastFullWalkNs;
    // A walk time ahead of the clock is not trusted either.
    if (age < 0 || age >= std::chrono::nanoseconds(kFullWalkEvery).count()) return std::nullopt;
    KnownSongs known{.songCount = songCount};
    for (const DownloadRecord::Entry& entry : record.SongsOf(uid)) {
        known.songs.emplace(entry.shareId, entry.missingSince.has_value());
    }
    // With no songs on record there is nothing to compare a page with, so every page is read.
    if (known.songs.empty()) return std::nullopt;
    return known;
}

std::optional<KnownSongs> KnownSongsIn(const std::filesystem::path& folder, std::string_view uid,
                                       int songCount) {
    return KnownSongsOf(DownloadRecord::Peek(folder), uid, songCount, NowNs());
}

// Counted once at construction: the entries whose gone mark is false.
CatchUp::CatchUp(KnownSongs known)
    : known_(std::move(known)),
      stillListed_(static_cast<int>(std::count_if(known_.songs.begin(), known_.songs.end(),
                                                  [](const auto& song) { return !song.second; }))) {
}

CatchUp::Next CatchUp::AfterPage(const std::vector<ListedSong>& page) {
    bool anyNew = false;
    for (const ListedSong& song : page) {
        // A song without a share id cannot be told apart from another: it counts as new.
        const std::string key = codepage::Utf8FromGbk(song.shareId);
        if (key.empty()) {
            anyNew = true;
            ++unkeyed_;
            continue;
        }
        const auto found = known_.songs.find(key);
        if (found == known_.songs.end()) anyNew = true;
        // A key already seen on an earlier page is skipped here, so a song repeated across pages
        // is counted only once in listed_ and knownListed_.
        if (!listed_.insert(key).second) continue;
        if (found != known_.songs.end() && !found->second) ++knownListed_;
    }
    // Distinct songs: all listed, and the record's others the service still lists.
    const long long explained =
        static_cast<long long>(listed_.size()) + unkeyed_ + (stillListed_ - knownListed_);
    if (explained > known_.songCount) return Next::ReadAll;
    if (anyNew) return Next::ReadNext;
    return explained == known_.songCount ? Next::Stop : Next::ReadAll;
}

// Scans the whole record on each call, checking every key not marked gone against the keys listed
// so far.
int CatchUp::Unlisted() const {
    int unlisted = 0;
    for (const auto& [key, marked] : known_.songs) {
        if (!marked && !listed_.contains(key)) ++unlisted;
    }
    return unlisted;
}

}  // namespace backup
