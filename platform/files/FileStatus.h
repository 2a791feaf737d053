#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace files {

// What tells one file from another, and one version of a file from the next: a file put in
// another's place has another identity (device and inode), one rewritten in place another size
// or modification time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // since the Unix epoch
    bool operator==(const FileStamp&) const = default;
};

struct FileStatus {
    bool regular = false;    // a regular file: no folder, symbolic link, FIFO, device or socket
    std::uint64_t size = 0;  // bytes
    FileStamp stamp;
};

// The status of the open file; nullopt with the system's error in `error` (when not null).
std::optional<FileStatus> StatusOf(int descriptor, std::error_code* error = nullptr);

// The status of what stands at `path`; a symbolic link there is looked at itself, never followed
// (not regular). Nullopt when nothing is there or it cannot be looked at.
std::optional<FileStatus> StatusAt(const std::filesystem::path& path);

// Sets the modification time of what stands at `path` to `modifiedNs` (nanoseconds since the Unix
// epoch), its access time left as it is. A symbolic link there is changed itself, what it leads
// to never. Returns the system's error, or nothing.
std::error_code SetModifiedTime(const std::filesystem::path& path, std::int64_t modifiedNs);

// Gives the open file the permissions of an ordinary file, whatever made it: its owner reads and
// writes it, everyone else may read it (0644). False when the system refused.
bool MakeOrdinaryFile(int descriptor);

}  // namespace files
