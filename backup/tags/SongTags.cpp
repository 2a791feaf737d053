#include "backup/tags/SongTags.h"

#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/tstring.h>
#include <taglib/tstringlist.h>

#include "backup/tags/DateText.h"
#include "backup/tags/FileEnding.h"
#include "backup/tags/Mp4Layout.h"
#include "backup/tags/OverlayStream.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/FileStatus.h"
#include "platform/files/PartialFile.h"
#include "text/core/Utf8.h"

namespace tags {
namespace {

TagResult Failed(const char* reason, const std::error_code& error) {
    return {.reason = std::string(reason) + ": " + error.message(), .error = error};
}


// An ending this long at most (the movie box of a song a few hours long, with its cover) is
// rewritten in place; past it the song is copied, which keeps memory flat.
constexpr std::uint64_t kMaxEndingInPlace = 1 << 20;

// Length of the well-formed UTF-8 character at the start of `text`, 0 when there is none or it
// is NUL, which readers take for the end of a text.
std::size_t CharacterLength(std::string_view text) {
    return text.front() == '\0' ? 0 : text::FirstUtf8Character(text).length;
}

// TagLib turns a string with a single ill-formed UTF-8 byte into an empty one, and reads a text
// only up to a NUL; replacing such bytes keeps every other character.
TagLib::String TagText(std::string_view utf8) {
    std::string repaired;
    repaired.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::size_t length = CharacterLength(utf8);
        if (length == 0) {
            repaired += "\xEF\xBF\xBD";
            utf8.remove_prefix(1);
        } else {
            repaired.append(utf8.substr(0, length));
            utf8.remove_prefix(length);
        }
    }
    return TagLib::String(repaired, TagLib::String::UTF8);
}

// An MP4 box counts its size in 32 bits and the cover's boxes sit inside the movie box, so a
// cover must leave room below 4 GiB for the rest of that box.
constexpr std::size_t kMaxCover = 0xF0000000;

std::optional<TagLib::MP4::CoverArt::Format> CoverFormat(const std::vector<std::uint8_t>& cover) {
    if (cover.size() > kMaxCover) return std::nullopt;
    static constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto startsWith = [&](const auto& magic) {
        return cover.size() >= sizeof magic && std::memcmp(cover.data(), magic, sizeof magic) == 0;
    };
    if (startsWith(kJpeg)) return TagLib::MP4::CoverArt::JPEG;
    if (startsWith(kPng)) return TagLib::MP4::CoverArt::PNG;
    return std::nullopt;
}

void SetText(TagLib::MP4::Tag& tag, const char* key, const std::string& value) {
    if (value.empty()) {
        tag.removeItem(key);
    } else {
        tag.setItem(key, TagLib::StringList(TagText(value)));
    }
}

void SetItems(TagLib::MP4::Tag& tag, const SongTags& tags) {
    SetText(tag, "\251nam", tags.title);
    SetText(tag, "\251ART", tags.artist);
    SetText(tag, "aART", tags.artist);
    SetText(tag, "\251cmt", tags.comment);
    SetText(tag, "\251day", tags.unixTime ? DateText(*tags.unixTime) : std::string());
    if (const auto format = CoverFormat(tags.cover)) {
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(
            *format, TagLib::ByteVector(reinterpret_cast<const char*>(tags.cover.data()),
                                        static_cast<unsigned int>(tags.cover.size()))));
        tag.setItem("covr", covers);
    } else {
        tag.removeItem("covr");
    }
}

// What TagLib may write while saving: the new item list (the tags, and the items the movie box
// had), the sizes of the boxes around it and every chunk offset once, with room to spare. Only
// a file that sends TagLib astray (a chunk table it misplaces, a count it believes) needs more,
// and the overlay then ends TagLib's work.
std::uint64_t EditBudget(std::uint64_t movieSize, const SongTags& tags) {
    // A text grows at most threefold, U+FFFD standing for each ill-formed byte.
    const std::uint64_t texts =
        3 * (tags.title.size() + 2 * tags.artist.size() + tags.comment.size()) + 64;
    return 4 * (movieSize + texts + tags.cover.size()) + (4 << 10);
}

TagResult Tag(const std::filesystem::path& file, const SongTags& tags, std::stop_token stop) {
    if (stop.stop_requested()) return {.reason = kStoppedReason};
    // Writable when it may be: a new ending is then written in place.
    std::error_code openError;
    files::FileDescriptor original =
        files::OpenNoFollow(file, files::FileAccess::ReadWrite, &openError);
    const bool writable = static_cast<bool>(original);
    if (!writable &&
        (openError == std::errc::permission_denied ||
         openError == std::errc::read_only_file_system || openError == std::errc::text_file_busy ||
         openError == std::errc::is_a_directory)) {
        original = files::OpenNoFollow(file, files::FileAccess::Read, &openError);
    }
    const std::optional<files::FileStatus> status =
        original ? files::StatusOf(original.get(), &openError) : std::nullopt;
    if (!status) return Failed(kCannotOpen, openError);
    if (!status->regular) return {.reason = kNotRegularFile};
    const std::uint64_t size = status->size;

    // TagLib edits an overlay in memory: nothing reaches the disk until its save has succeeded
    // and the audio is checked.
    OverlayStream stream(original.get(), size, file.string());
    stream.StopOn(stop);
    // A stop fails the stream's reads and the copy: the reason is then the stop.
    const auto failure = [&](const char* reason) -> TagResult {
        return {.reason = stop.stop_requested() ? kStoppedReason : reason};
    };
    Mp4Layout before = InspectMp4(stream);
    if (stream.failed()) return failure(kCannotRead);
    if (!before.problem.empty()) return {.reason = std::move(before.problem)};
    stream.Limit(EditBudget(before.movieSize, tags));
    try {
        TagLib::MP4::File mp4(&stream, false);
        if (!mp4.isValid() || stream.failed()) return failure(kTagLibCannotRead);
        SetItems(*mp4.tag(), tags);
        if (!mp4.save() || stream.failed()) return failure(kTagLibCannotSave);
    } catch (const OverlayStream::Refused& refused) {
        return {.reason = refused.what()};
    }
    // What TagLib made must still be whole, with the audio where the boxes say and unedited.
    const Mp4Layout after = InspectMp4(stream);
    if (stream.failed()) return failure(kCannotRead);
    if (!after.problem.empty() || !MediaKept(before, after, stream)) {
        return {.reason = kTagLibDamaged};
    }

    // Where only the ending changed, as when the movie box stands last, that ending alone is
    // written over the old one: the audio before it is neither copied nor moved.
    const std::uint64_t kept = stream.UneditedPrefix();
    const auto length = static_cast<std::uint64_t>(stream.length());
    if (stop.stop_requested()) return {.reason = kStoppedReason};
    if (writable && length - kept <= kMaxEndingInPlace && size - kept <= kMaxEndingInPlace) {
        std::string ending;
        if (!stream.ReadTail(kept, ending)) return failure(kCannotRead);
        switch (ReplaceEnding(original.get(), size, kept, ending)) {
            case EndingWrite::Written:
                // A finished song is an ordinary file, whatever the download made it.
                files::MakeOrdinaryFile(original.get());
                return {.tagged = true};
            case EndingWrite::Unchanged:
                return {.reason = kCannotWrite};
            case EndingWrite::Damaged:
                return {.reason = kCannotWrite, .damaged = true};
            case EndingWrite::Unsupported:
                break;
        }
    }

    // Otherwise a new file: the one the caller holds (open, locked) is never replaced behind its
    // back; the caller puts this one in its place when it commits.
    std::error_code error;
    std::optional<files::PartialFile> tagged =
        files::PartialFile::Create(file.parent_path(), &error);
    if (!tagged) return Failed(kCannotWrite, error);
    tagged->Reserve(static_cast<std::uint64_t>(stream.length()));
    if (!stream.WriteTo(*tagged)) return failure(kCannotWrite);
    std::filesystem::path rewritten = tagged->HandOver(&error);
    if (rewritten.empty()) return Failed(kCannotWrite, error);
    return {.tagged = true, .rewritten = std::move(rewritten)};
}

}  // namespace

TagResult WriteSongTags(const std::filesystem::path& file, const SongTags& tags,
                        std::stop_token stop) {
    try {
        return Tag(file, tags, stop);
    } catch (const std::bad_alloc&) {
        return {.reason = kOutOfMemory};
    } catch (const std::exception& failure) {
        return {.reason = std::string(kTaggingFailed) + ": " + failure.what()};
    }
}

}  // namespace tags
