#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backup/DownloadRecord.h"
#include "backup/SongList.h"

// What a download records of the user whose walks listed its rows.
namespace backup {

// The user whose walks listed a download's rows, and how far they read.
struct WalkedUser {
    std::string uid;       // UTF-8, as looked up
    std::string nickname;  // UTF-8, as the lookup gave it
    // The walks read every page of the user's feed (WalkReport::readAll): a song the record holds
    // of the user that they did not list is gone from the service.
    bool readAll = false;
};

// Notes in `record` what the walks of `walked` listed (`listed`: the keys, SongKey, of the rows
// they listed): the user's nickname; when they read every page, `nowNs` as the user's
// lastFullWalkNs and each song of the user's that they did not list marked gone from the service
// since `today` ("YYYY-MM-DD"; a mark set before is kept); and each listed song's mark removed.
// Returns the songs of the user the record marks gone afterwards whose files the folder holds,
// by key. Nothing is removed, from the record or the folder.
std::vector<DownloadRecord::Entry> NoteWalk(DownloadRecord& record, const WalkedUser& walked,
                                            const std::set<std::string, std::less<>>& listed,
                                            std::string_view today, std::int64_t nowNs);

// The songs of `walked` the record of `folder` marks gone after walks that listed `listed`, as
// NoteWalk finds them, without writing anything: for a walk that downloads nothing.
std::vector<DownloadRecord::Entry> GoneAfterWalk(const std::filesystem::path& folder,
                                                 const WalkedUser& walked,
                                                 const std::set<std::string, std::less<>>& listed);

// The keys (SongKey) of the songs of `rows` listed for the user `uid` (UTF-8).
std::set<std::string, std::less<>> KeysOfUser(const std::vector<SongRow>& rows,
                                              std::string_view uid);

// The local date today, "YYYY-MM-DD".
std::string Today();

// The time now, nanoseconds since the Unix epoch.
std::int64_t NowNs();

}  // namespace backup
