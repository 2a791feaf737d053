/*
 * Writes a user's avatar as the folder's cover picture, with the name chosen from the image's
 * leading bytes. The record keeps a note of each cover the program writes (its name, size and
 * modification time). PutFolderCover reads that note through AsLeft to tell its own file from one
 * a person put there, and uses Holds to skip a write when the bytes are unchanged. Only then does
 * it write through files::PutFile. It stores the new file's status in the record, then removes the
 * program's earlier cover under the other name. The record is changed in memory only.
 */
#include "backup/FolderCover.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/files/FileDescriptor.h"
#include "platform/files/FileStatus.h"
#include "platform/files/PositionedIo.h"
#include "platform/files/PutFile.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

using Cover = DownloadRecord::UserState::Cover;

constexpr std::string_view kJpegName = "cover.jpg";
constexpr std::string_view kPngName = "cover.png";

bool StartsWith(const ByteSet& bytes, std::initializer_list<std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// Whether what stands at `path` is the file the program left there, as `cover` keeps it.
bool AsLeft(const fs::path& path, const Cover& cover) {
    const std::optional<files::FileStatus> status = files::StatusAt(path);
    // A file rewritten or touched since it was written fails this check, because its modification
    // time, kept to the nanosecond, no longer matches.
    return status && status->regular && status->size == cover.size &&
           status->stamp.modifiedNs == cover.modifiedNs;
}

// Whether the file at `path` holds `bytes` (read without following a link).
bool Holds(const fs::path& path, const ByteSet& bytes) {
    const files::FileDescriptor file = files::OpenNoFollow(path, files::FileAccess::Read);
    std::string held;
    // A file that cannot be opened, or a truthy result from ReadWholeFile, counts as not holding
    // the bytes, so the cover is written again.
    if (!file || files::ReadWholeFile(file.get(), bytes.size(), &held)) return false;
    return std::equal(held.begin(), held.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::string_view CoverFileName(const ByteSet& image) {
    if (StartsWith(image, {0xFF, 0xD8, 0xFF})) return kJpegName;
    if (StartsWith(image, {0x89, 0x50, 0x4E, 0x47})) return kPngName;
    return {};
}

std::error_code PutFolderCover(DownloadRecord& record, std::string_view uid,
                               const ByteSet& avatar) {
    const std::string_view name = CoverFileName(avatar);
    // Returns no error when nothing is to be done: an image that is neither kind, or a record
    // whose user set is anything but exactly {uid}.
    if (name.empty() || record.Uids() != std::set<std::string, std::less<>>{std::string(uid)}) {
        return {};
    }
    DownloadRecord::UserState state = record.User(uid).value_or(DownloadRecord::UserState{});
    const fs::path path = record.folder() / name;
    const std::optional<Cover> earlier = state.cover;
    // The cover counts as the program's only when the record names the same file and the file
    // still matches the recorded size and time.
    const bool ours = earlier && earlier->fileName == name && AsLeft(path, *earlier);
    if (ours && Holds(path, avatar)) return {};
    std::error_code error;
    const fs::file_status standing = fs::symlink_status(path, error);
    // A link, or nothing at the name, falls through to the write. Any other file the record does
    // not vouch for is left alone, and no error is returned.
    if (!ours && fs::exists(standing) && !fs::is_symlink(standing)) return {};  // the user's

    const std::string_view bytes(reinterpret_cast<const char*>(avatar.data()), avatar.size());
    // As songs are made: their owner writes them, everyone may read them.
    if (const std::error_code written =
            files::PutFile(path, bytes, {.link = files::LinkAtName::Replace, .newMode = 0644})) {
        return written;
    }
    const std::optional<files::FileStatus> status = files::StatusAt(path);
    // The size and time read back are what a later AsLeft compares against. When no regular file
    // stands there after the write, the record keeps its old note.
    if (!status || !status->regular) return std::make_error_code(std::errc::io_error);
    state.cover = Cover{.fileName = std::string(name),
                        .size = status->size,
                        .modifiedNs = status->stamp.modifiedNs};
    // The result of PutUser is dropped; the caller saves the record.
    static_cast<void>(record.PutUser(std::string(uid), std::move(state)));
    // The cover of the avatar's other kind, when the program left it, is this one's old version.
    if (earlier && earlier->fileName != name &&
        (earlier->fileName == kJpegName || earlier->fileName == kPngName)) {
        const fs::path old = record.folder() / earlier->fileName;
        // The old cover is removed only while it still matches its note, and a failed removal is
        // not reported.
        if (AsLeft(old, *earlier)) fs::remove(old, error);
    }
    return {};
}

}  // namespace backup
