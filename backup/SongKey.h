#pragma once

#include <string>

#include "backup/SongList.h"

namespace backup {

// The key a download folder's record lists a row's song by (UTF-8, DownloadRecord::Entry's
// shareId): the song's share id when the feed gave one; else its media address, the one thing
// the walk has that tells such a song from another (without a share id, a song's play page is
// the service's one page for every such song). Empty for a row with neither: there is nothing
// to fetch or record. Whoever looks a row's song up in a record looks it up by this key.
std::string SongKey(const SongRow& row);

}  // namespace backup
