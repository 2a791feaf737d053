#pragma once

#include <filesystem>
#include <system_error>

namespace files {

// Owns one open file descriptor of this process (-1: none) and closes it exactly once: at Close,
// at reset, or when destroyed. Move-only; one thread at a time.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    // The descriptor, still owned by this object; -1 when none is held.
    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }

    // Closes the held descriptor, if any (a failing close goes unreported), and owns `descriptor`.
    void reset(int descriptor = -1) noexcept;

    // Closes now, so that a failing close is seen (some file systems report the last writes'
    // failures only there): the system's error, or none, also when nothing was held. Holds
    // nothing afterwards either way.
    std::error_code Close() noexcept;

private:
    int descriptor_ = -1;
};

enum class FileAccess { Read, ReadWrite };

// Opens `path` for `access`. A symbolic link at the name is never followed: it is refused with
// std::errc::too_many_symbolic_link_levels. A FIFO there is opened without waiting for its other
// end; anything that is not a regular file (a FIFO, a directory, a device) is opened as the system
// allows, so a caller that wants a regular file checks StatusOf. Not inherited by programs this
// process starts. None held, with the system's error in `error` (when not null), when the file
// cannot be opened (std::errc::no_such_file_or_directory when nothing is there, ...).
FileDescriptor OpenNoFollow(const std::filesystem::path& path, FileAccess access,
                            std::error_code* error = nullptr);

}  // namespace files
