/*
 * Flushes an open file, or the folder that holds a path, to the disk through fsync.
 */
#include "platform/files/FileSync.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"

namespace files {

std::error_code SyncFile(int descriptor) {
    if (::fsync(descriptor) == 0) return {};
    return {errno, std::generic_category()};
}

void SyncFolderOf(const std::filesystem::path& path) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // O_DIRECTORY makes the open fail on anything but a folder; a failed open or fsync goes
    // unreported.
    const FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory) ::fsync(directory.get());
}

}  // namespace files
