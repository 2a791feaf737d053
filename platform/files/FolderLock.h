#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/files/FileDescriptor.h"

namespace files {

// One writer at a time: an exclusive flock on a lock file, held by one process's work on a folder
// for as long as it runs, so that two programs (or two runs in one program) working on one folder
// take turns. Let go when the object is destroyed; the lock file stays, as removing it would let
// a waiting program lock a file a third one no longer sees. Move-only.
class FolderLock {
public:
    // Takes the lock held through `lockFile`. It is opened, or made with mode 0644, without
    // following a symbolic link and without hanging on a FIFO. While another holder has it,
    // `waiting` (when not empty) is called once on this thread, and the call waits until the lock
    // is free or `stop` is requested (looked at every 50 ms); `waiting` must not throw.
    // Returns a held lock; one not held when stopped, or when the lock cannot be taken at all:
    // the lock file cannot be made or opened, is not a regular file (EINVAL), or its file system
    // does not lock (some network file systems); `error` (when not null) then says why, and is
    // cleared when the lock is held or the wait was stopped. Never throws.
    static FolderLock Acquire(const std::filesystem::path& lockFile, std::stop_token stop,
                              const std::function<void()>& waiting = {},
                              std::error_code* error = nullptr);

    FolderLock(FolderLock&& other) noexcept = default;
    FolderLock& operator=(FolderLock&& other) noexcept = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() = default;

    bool held() const { return static_cast<bool>(descriptor_); }

private:
    explicit FolderLock(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

    FileDescriptor descriptor_;  // the locked lock file; none when not held
};

}  // namespace files
