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
    // The disk failed while a new ending was written in place and the old one could not be
    // put back: the file is no longer the song.
    bool damaged = false;
};

// Writes `tags` into the MP4 file `file` (a regular file, not a symbolic link) with TagLib.
// The items named in SongTags are set, or removed when the field is empty or not given; the
// file's other items stay. An item the file already carries is replaced, never doubled. The
// audio data is carried over byte for byte, and checked to be before the file is replaced.
//
// TagLib edits an in-memory overlay of the file; nothing is written until it has succeeded and
// the audio is checked. When the edit changed only the file's ending (the movie box stands
// last) and that ending is at most 1 MiB, the new ending is written over the old one in the
// file itself. Otherwise the result is written beside the file under a hidden name and renamed
// over it: the tagged file is then a new file, and a descriptor opened on `file` earlier still
// reads the untagged bytes; this needs room for a second copy of the song. Either way the
// tagged song has mode 0644.
// `file` is either wholly tagged or, on every failure, left byte for byte as it was; the one
// exception is `damaged`, a disk that fails while an ending is written in place and again
// while the old one is put back. Not tagged, with the reason: a file that is not MP4, is cut
// short, has bytes after its last box or boxes that do not fit each other, is fragmented
// (TagLib cannot move its fragments), or that TagLib cannot read, or tags that cannot be
// written (the disk is full, ...). Memory stays flat whatever the song's size: about a few
// copies of the tags, the old and new endings when written in place, plus a 256 KiB buffer.
// Never throws; any thread, one call per file at a time.
TagResult WriteSongTags(const std::filesystem::path& file, const SongTags& tags);

}  // namespace tags
