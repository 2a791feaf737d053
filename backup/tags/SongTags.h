#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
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
    // The tagged song when it was written as a new file: beside `file`, under a fresh hidden
    // name (made exclusively, mode 0644), now the caller's to put in place of `file` or to
    // remove. Empty when the tags went into `file` itself, and when not tagged.
    std::filesystem::path rewritten;
};

// Writes `tags` into the MP4 file `file` (a regular file, not a symbolic link) with TagLib.
// The items named in SongTags are set, or removed when the field is empty or not given; the
// file's other items stay. An item the file already carries is replaced, never doubled. The
// audio data is carried over byte for byte, and checked to be before anything is written.
//
// TagLib edits an in-memory overlay of the file; nothing is written until it has succeeded and
// the audio is checked. When the edit changed only the file's ending (the movie box stands
// last) and that ending is at most 1 MiB, the new ending is written over the old one in the
// file itself, which becomes mode 0644. Otherwise the tagged song is written beside the file
// and handed back as `rewritten`, `file` left byte for byte as it was: the file the caller
// holds (open, locked) is never replaced behind its back, and the caller puts the new one in
// its place when it commits. This needs room for a second copy of the song.
// On every failure `file` is left byte for byte as it was and no file is left beside it; the
// one exception is `damaged`, a disk that fails while an ending is written in place and again
// while the old one is put back. Not tagged, with the reason: a file that is not MP4, is cut
// short, has bytes after its last box or boxes that do not fit each other, is fragmented
// (TagLib cannot move its fragments), or that TagLib cannot read, or tags that cannot be
// written (the disk is full, ...), or a stop (kStoppedReason of OverlayStream.h).
// Bounded by the file and the tags, never by counts the file claims: TagLib may edit the
// overlay by a few times the movie box and the tags in bytes, and a file that would make it
// do more is not tagged ("TagLib would write far more than the tags"). So time and memory
// stay in proportion to the movie box and the tags, whatever the song's size: a few copies
// of the movie box and the tags, the old and new endings when written in place, plus buffers of
// 256 and 64 KiB. `stop` ends the work at once (between slices of 8 MiB while a song is
// copied).
// Never throws; any thread, one call per file at a time.
TagResult WriteSongTags(const std::filesystem::path& file, const SongTags& tags,
                        std::stop_token stop = {});

}  // namespace tags
