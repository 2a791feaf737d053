#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files/FileDescriptor.h"
#include "platform/files/FileStatus.h"

namespace files {

// A file being written that carries no final name until it is complete. It lives in the folder
// where it will end up (so the final rename stays on one file system) under a hidden name;
// Commit renames it into place in one step, so a reader never sees a partly written file under
// the final name. Two kinds: an anonymous one (Create) is removed unless committed or handed over;
// a kept one (OpenKept) has a name chosen by the caller and stays on disk when destroyed
// uncommitted, so a later run can continue it. One thread at a time; movable, not copyable.
class PartialFile {
public:
    // A new empty file in `folder` under a fresh name: `prefix` and six random characters (a
    // hidden ".partial-..." unless the caller names its own kind of file). Nullopt (with the
    // cause in `error` when not null) when it cannot be made.
    static std::optional<PartialFile> Create(const std::filesystem::path& folder,
                                             std::error_code* error = nullptr,
                                             std::string_view prefix = ".partial-");

    // The kept partial file `path`, opened to append to what an earlier run left there (size()
    // tells how much), or made new and empty. A symbolic link is never followed: a link at that
    // name, and anything else there that is not a regular file of this user with a single link
    // (a FIFO, another user's file, a hard link to some other name), loses the name (the link,
    // never what it points to) and a new empty file takes it. Held under an exclusive advisory
    // lock until it is committed or destroyed (Close keeps it), and only a file that still bears
    // the name once locked is taken: one that a holder committed or removed meanwhile is not.
    // Nullopt with the cause in `error` (when not null) when it cannot be opened or made (a
    // directory in the way, ...), std::errc::device_or_resource_busy when another holder has it.
    static std::optional<PartialFile> OpenKept(const std::filesystem::path& path,
                                               std::error_code* error = nullptr);

    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&& other) noexcept;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile();

    // Appends all `size` bytes; false when the system refused (disk full, ...) or the file is
    // closed, with the cause in `error` when not null. Bytes written before a refusal stay and
    // count in size().
    bool Write(const void* data, std::size_t size, std::error_code* error = nullptr);
    // Appends the `length` bytes at `offset` of the open file `source`, copied inside the kernel
    // where the file system allows (no trip through this process's memory); false as Write, or
    // when `source` ends before them.
    bool CopyFrom(int source, std::uint64_t offset, std::uint64_t length);

    // Takes room for `bytes` in all on the disk beforehand, where the file system can (the size
    // stays what is written). A file with its room taken replaces another by Commit without ext4
    // writing it out first (auto_da_alloc).
    void Reserve(std::uint64_t bytes);

    // Cuts the file to its first `size` bytes (empties it by default), to write on from there;
    // false when the system refused or the file holds fewer bytes.
    bool Truncate(std::uint64_t size = 0);

    // The bytes the file holds.
    std::uint64_t size() const { return size_; }

    // The file's first bytes, up to `limit` (all of them when it is shorter); empty when it is
    // closed or cannot be read.
    std::string Head(std::size_t limit) const;

    // The open file's status (its stamp tells it from a file later put at its final name);
    // nullopt with the cause in `error` (when not null) when it is closed or cannot be looked at.
    std::optional<FileStatus> Status(std::error_code* error = nullptr) const;

    // Steps the file's modification time back two seconds and returns the file's stamp then: any
    // later write to the file gives it another time, even one within the clock tick of the last
    // write (which would leave the time as it was). Nullopt when the file is closed or the
    // system refused.
    std::optional<FileStamp> StampAgainstEdits();

    // Closes the file and keeps its name, so that its bytes can be read (or the file replaced
    // under the same name) before Commit. Writing fails afterwards, and a kept file's lock is
    // gone. False with the cause when the system reports a failure of the last writes.
    bool Close(std::error_code* error = nullptr);

    // How far a commit goes before it returns.
    enum class Durability {
        // The rename is done: the file survives the program's crash, and reaches the disk when
        // the system writes it back.
        Cached,
        // The file's bytes are on the disk before the rename, and the rename is on the disk
        // (the folder flushed) before the commit returns: the file survives a power loss.
        Flushed,
    };

    // Renames the file to `finalPath` (same folder), then closes it: a kept file stays locked
    // until it has its new name. An existing file of that name is replaced when
    // `replaceExisting`, otherwise the commit fails with std::errc::file_exists and nothing is
    // replaced (checked in the rename itself, so a file made there meanwhile is never lost). On
    // failure (a flush included) the partial file is removed, kept or not, and false returned
    // with the cause. Either way the object is spent afterwards.
    bool Commit(const std::filesystem::path& finalPath, std::error_code* error = nullptr,
                bool replaceExisting = true, Durability durability = Durability::Cached);

    // As Commit, but puts `replacement` in place instead: a finished regular file of this user
    // that the caller made in the same folder from this one's bytes (never a link, which is
    // refused). This file is removed only once `replacement` has its name, and closed (its
    // lock released) last. On failure both are removed. The object is spent afterwards.
    bool CommitReplacement(const std::filesystem::path& replacement,
                           const std::filesystem::path& finalPath, std::error_code* error = nullptr,
                           bool replaceExisting = true, Durability durability = Durability::Cached);

    // Closes the file and hands it over under its hidden name: it is then the caller's to rename
    // or remove, and stays when the object goes. An empty path, with the cause, when the system
    // reports a failure of the last writes (the file is then removed). The object is spent.
    std::filesystem::path HandOver(std::error_code* error = nullptr);

    // Removes the file, kept or not, and then closes it (a kept file's lock goes last). The
    // object is spent afterwards.
    void Discard();

    const std::filesystem::path& path() const { return path_; }

private:
    PartialFile(FileDescriptor descriptor, std::filesystem::path path, bool kept,
                std::uint64_t size);
    // Closes the descriptor; removes the file unless it is kept.
    void Release();
    // Removes the file's name, then closes it (a kept file's lock goes last).
    void Remove();
    // Renames `from` to `finalPath` as Commit says, flushing the file first (through
    // `descriptor` when it is open on `from`, else through one of its own) and the folder after
    // when `durability` asks; the system's error when it fails.
    static std::error_code Rename(int descriptor, const std::filesystem::path& from,
                                  const std::filesystem::path& finalPath, bool replaceExisting,
                                  Durability durability);

    FileDescriptor descriptor_;
    std::filesystem::path path_;
    bool kept_ = false;
    std::uint64_t size_ = 0;
};

}  // namespace files
