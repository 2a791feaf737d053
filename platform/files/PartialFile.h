#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace files {

// A file being written that carries no final name until it is complete. It lives in the folder
// where it will end up (so the final rename stays on one file system) under a hidden name;
// Commit renames it into place in one step, so a reader never sees a partly written file under
// the final name. Two kinds: an anonymous one (Create) is removed unless committed or handed over;
// a kept one (OpenKept) has a name chosen by the caller and stays on disk when destroyed
// uncommitted, so a later run can continue it. One thread at a time; movable, not copyable.
class PartialFile {
public:
    // A new empty file in `folder` under a fresh hidden name; nullopt (with the cause in `error`
    // when not null) when it cannot be made.
    static std::optional<PartialFile> Create(const std::filesystem::path& folder,
                                             std::error_code* error = nullptr);

    // The kept partial file `path`, opened to append to what an earlier run left there (size()
    // tells how much), or made new and empty. A symbolic link is never followed: a link at that
    // name, and anything else there that is not a regular file of this user with a single link
    // (a FIFO, another user's file, a hard link to some other name), loses the name (the link,
    // never what it points to) and a new empty file takes it. Held under an exclusive advisory
    // lock while open. Nullopt with the cause in `error` (when not null) when it cannot be
    // opened or made (a directory in the way, ...), std::errc::device_or_resource_busy when
    // another process holds the lock.
    static std::optional<PartialFile> OpenKept(const std::filesystem::path& path,
                                               std::error_code* error = nullptr);

    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&& other) noexcept;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile();

    // Appends all `size` bytes; false when the system refused (disk full, ...) or the file is
    // closed. Bytes written before a refusal stay and count in size().
    bool Write(const void* data, std::size_t size);
    // Appends the `length` bytes at `offset` of the open file `source`, copied inside the kernel
    // where the file system allows (no trip through this process's memory); false as Write, or
    // when `source` ends before them.
    bool CopyFrom(int source, std::uint64_t offset, std::uint64_t length);

    // Takes room for `bytes` in all on the disk beforehand, where the file system can (the size
    // stays what is written). A file with its room taken replaces another by Commit without ext4
    // writing it out first (auto_da_alloc).
    void Reserve(std::uint64_t bytes);

    // Empties the file, to write it again from its start; false when the system refused.
    bool Truncate();

    // The bytes the file holds.
    std::uint64_t size() const { return size_; }

    // Closes the file and keeps its name, so that its bytes can be read (or the file replaced
    // under the same name) before Commit. Writing fails afterwards. False with the cause when
    // the system reports a failure of the last writes.
    bool Close(std::error_code* error = nullptr);

    // Closes the file when still open and renames it to `finalPath` (same folder). An existing
    // file of that name is replaced when `replaceExisting`, otherwise the commit fails with
    // std::errc::file_exists and nothing is replaced (checked in the rename itself, so a file
    // made there meanwhile is never lost). On failure the partial file is removed, kept or not,
    // and false returned with the cause. Either way the object is spent afterwards.
    bool Commit(const std::filesystem::path& finalPath, std::error_code* error = nullptr,
                bool replaceExisting = true);

    // Closes the file and hands it over under its hidden name: it is then the caller's to rename
    // or remove, and stays when the object goes. An empty path, with the cause, when the system
    // reports a failure of the last writes (the file is then removed). The object is spent.
    std::filesystem::path HandOver(std::error_code* error = nullptr);

    const std::filesystem::path& path() const { return path_; }

private:
    PartialFile(int descriptor, std::filesystem::path path, bool kept, std::uint64_t size);
    // Closes the descriptor; removes the file unless it is kept.
    void Release();
    void Remove();

    int descriptor_ = -1;
    std::filesystem::path path_;
    bool kept_ = false;
    std::uint64_t size_ = 0;
};

}  // namespace files
