#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tags {

// What a downloaded song is tagged with. Texts are UTF-8 and kept whole, whatever their length
// or characters; only a byte that does not begin a well-formed UTF-8 character, and NUL (which
// readers take for the end of the text), become U+FFFD. An empty text writes no item.
struct SongTags {
    std::string title;    // ©nam: the song's title as listed
    std::string artist;   // ©ART and aART: the user's nickname
    std::string comment;  // ©cmt: the song's play-page address
    // ©day: the day of this Unix time in UTC, as DateText writes it; no date when not given.
    std::optional<std::int64_t> unixTime;
    // covr: the picture as given, typed JPEG or PNG by its first bytes; no cover when empty,
    // neither of the two, or too large for an MP4 box (past 3.75 GiB).
    std::vector<std::uint8_t> cover;
};

struct TagResult {
    bool tagged = false;
    std::string reason;  // why not, in a few English words; empty when tagged
};

// Writes `tags` into the MP4 file `file` (a regular file, not a symbolic link) with TagLib.
// The items named in SongTags are set, or removed when the field is empty or not given; the
// file's other items stay. An item the file already carries is replaced, never doubled. The
// audio data is carried over byte for byte, and checked to be before the file is replaced.
//
// `file` is either wholly tagged or, on every failure, left byte for byte as it was: TagLib
// edits an in-memory overlay of the file, the result is written beside it under a hidden name
// and then renamed over it. Not tagged, with the reason: a file that is not MP4, is cut short,
// has bytes after its last box or boxes that do not fit each other, is fragmented (TagLib
// cannot move its fragments), or that TagLib cannot read, or a tagged copy that cannot be
// written (the disk is full, ...). The tagged file is a new file (mode 0644): a descriptor
// opened on `file` earlier still reads the untagged bytes, and closing it frees them. Needs
// room for a second copy of the song while it runs. Memory stays flat whatever the song's
// size: about a few copies of the tags plus a 256 KiB buffer. Never throws; any thread, one
// call per file at a time.
TagResult WriteSongTags(const std::filesystem::path& file, const SongTags& tags);

}  // namespace tags
