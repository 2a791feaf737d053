#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "backup/tags/TagReasons.h"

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
    // Why not: one of TagReasons.h, followed by ": " and the system's or TagLib's words where
    // they add to it; empty when tagged.
    std::string reason;
    std::error_code error;  // the system's error behind the reason, when one was
    // The disk failed while a new ending was written in place and the old one could not be
    // put back: the file is no longer the song.
    bool damaged = false;
    // The tagged song when it was written as a new file: beside `file`, under a fresh hidden
    // name (made exclusively, mode 0644), now the caller's to put in place of `file` or to
    // remove. Empty when the tags went into `file` itself, and when not tagged.
    std::filesystem::path rewritten;
};

// Writes `tags` into the MP4 file `file` (a regular file, not a symbolic link) with TagLib. The
// items named in SongTags are set, each once, or removed when the field is empty or not given;
// the file's other items and its audio data stay byte for byte (checked before anything is
// written). When only the file's ending changes and it is at most 1 MiB, the tags go into
// `file` itself, which becomes mode 0644; otherwise the tagged song comes back as `rewritten`,
// which needs room for a second copy of the song, and `file` stays as it was.
// On every failure `file` is left as it was and nothing is left beside it, save `damaged`. Not
// tagged, with the reason: a file that is not MP4, is cut short, has bytes after its last box or
// boxes that do not fit each other, is fragmented, or that TagLib cannot read; tags that cannot
// be written (the disk is full, ...); a file that would make TagLib write far more than the
// tags; a stop (kStoppedReason of OverlayStream.h), which ends the work promptly.
// Time and memory grow with the file's movie box and the tags, not with the song's size.
// Never throws; any thread, one call per file at a time.
TagResult WriteSongTags(const std::filesystem::path& file, const SongTags& tags,
                        std::stop_token stop = {});

}  // namespace tags
