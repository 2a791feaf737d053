#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// The info file kept beside a song: what the service said of it and what the download made of
// it, as JSON for the user's own tools.
namespace backup {

// What an info file holds; every text UTF-8.
struct SongInfo {
    std::string uid;
    std::string nickname;
    std::string title;  // as listed
    std::string shareId;
    std::optional<std::int64_t> posted;  // Unix seconds; nullopt: the feed gave none (null)
    std::string playPage;
    std::string mediaUrl;
    std::string file;  // the song's file name
    std::uint64_t size = 0;
    std::string sha256;      // of the song's file, 64 lowercase hexadecimal digits
    std::string downloaded;  // ISO 8601 UTC, "2026-12-14T04:40:00Z"
    // The song's element of the feed as JSON, put in as it stands (never re-read, so the
    // feed's member order holds); empty: none (null).
    std::string feedItem;
};

// "<song file name without .m4a>.info.json". The song's name may fill the file system's limit,
// so the part before ".info.json" is cut (at a character's start) to keep the name within it.
std::string SongInfoFileName(std::string_view songFile);

// The info file's text: one JSON object, UTF-8, its members those of SongInfo
// ("uid", "nickname", "title", "shareid", "posted", "play_page", "media_url", "file", "size",
// "sha256", "downloaded", "feed_item").
std::string SongInfoJson(const SongInfo& info);

// The current time as SongInfo::downloaded gives it.
std::string InfoTimeNow();

// What SongInfo::sha256 and SongInfo::size say of the song file at `path`, read without following
// a link; false (with the system's error) when it cannot be read.
bool DigestSongFile(const std::filesystem::path& path, SongInfo* info, std::error_code* error);

// Whether an info file may be put at `path`: nothing there, a symbolic link (which gives way,
// never written through), or, with `replaceOwn`, an info file this program wrote for the song
// file `songFile` (a JSON object whose "file" names it and which has a "sha256"). Anything else
// is another's file and is kept.
bool MayPutSongInfo(const std::filesystem::path& path, std::string_view songFile, bool replaceOwn);

// Puts `json` at `path` in one step (files::PutFile), a link at the name replaced, never followed;
// the file's mode as a song's. The system's error when it failed.
std::error_code PutSongInfo(const std::filesystem::path& path, std::string_view json);

}  // namespace backup
