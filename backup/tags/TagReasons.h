#pragma once

#include <string_view>

// Why a song was left untagged: each reason the tag writer gives, in a few English words, the
// technical detail a front end shows beside its own words for it. All of them stand here, so
// a front end's table can be checked to cover every one.
namespace tags {

inline constexpr char kNotMp4[] = "not an MP4 file";
inline constexpr char kDamaged[] = "the MP4 file is damaged or cut short";
inline constexpr char kFragmented[] = "fragmented MP4 files cannot be tagged";
inline constexpr char kCannotOpen[] = "cannot open the file";
inline constexpr char kNotRegularFile[] = "not a regular file";
inline constexpr char kCannotRead[] = "cannot read the file";
inline constexpr char kTagLibCannotRead[] = "TagLib cannot read the MP4 file";
inline constexpr char kTagLibCannotSave[] = "TagLib cannot save the tags";
inline constexpr char kTagLibOverwrites[] = "TagLib would write far more than the tags";
inline constexpr char kTagLibDamaged[] = "TagLib would damage the MP4 file";
inline constexpr char kCannotWrite[] = "cannot write the tagged file";
inline constexpr char kOutOfMemory[] = "out of memory";
inline constexpr char kTaggingFailed[] = "tagging failed";
// The reason given when tagging ends on a stop.
inline constexpr char kStoppedReason[] = "tagging was stopped";

inline constexpr std::string_view kReasons[] = {
    kNotMp4,           kDamaged,          kFragmented,    kCannotOpen,   kNotRegularFile,
    kCannotRead,       kTagLibCannotRead, kTagLibCannotSave, kTagLibOverwrites, kTagLibDamaged,
    kCannotWrite,      kOutOfMemory,      kTaggingFailed, kStoppedReason,
};

}  // namespace tags
