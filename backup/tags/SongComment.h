#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tags {

// The longest comment ReadSongComment gives; a longer one is taken for none.
inline constexpr std::size_t kMaxSongCommentBytes = 64 * 1024;

// The comment item (©cmt) of the MP4 file `file`, as the tagging writes it (WriteSongTags puts
// the song's play-page address there): the text of the first UTF-8 `data` box under
// moov/udta/meta/ilst/©cmt, byte for byte. nullopt when `file` is not a regular file (a
// symbolic link is not followed, a FIFO not waited on), cannot be read, its boxes do not nest
// within each other and the file on that path, or it carries no such comment of at most
// kMaxSongCommentBytes.
//
// Safe on any bytes: only box headers on that path and the comment itself are read; at most a
// few thousand boxes are looked at, so time and memory are bounded whatever sizes and counts
// the file claims. Never throws; any thread.
std::optional<std::string> ReadSongComment(const std::filesystem::path& file);

}  // namespace tags
