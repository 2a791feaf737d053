#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "backup/SongList.h"

namespace backup {

// What writing a playlist did.
struct PlaylistWrite {
    std::filesystem::path file;  // the playlist's path
    int songs = 0;               // songs it names
    std::error_code error;       // why it could not be written; the old playlist then stays
};

// Writes `fileName` (a bare file name, see PlaylistFileName) in `folder`, replacing the one
// there in one step (files::PutFile: a symbolic link at the name is replaced, never written
// through; a new playlist gets the mode songs get, 0644 under the usual umask): UTF-8, "#EXTM3U",
// then for each of `rows` in their order whose song the folder's download record lists and holds
// (the file there, of the recorded size) "#EXTINF:-1,<title>" and the song's file name, relative
// to the playlist. With `uid` (UTF-8) the other songs the record holds of that user follow, their
// file names as titles, newest first as far as the record knows when they were posted: first
// those the service lists (a walk that caught up with the record did not list them), then those
// it marks gone from the service. A file that is not there is never
// named. Changes nothing else in the folder; a folder standing at the playlist's name is left
// alone (std::errc::is_a_directory).
PlaylistWrite WritePlaylist(const std::filesystem::path& folder, const std::string& fileName,
                            const std::vector<SongRow>& rows, std::string_view uid = {});

}  // namespace backup
