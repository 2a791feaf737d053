#pragma once

#include <filesystem>
#include <system_error>

namespace files {

// Puts the open file's bytes and status on the disk before it returns: the system's error
// (a failed write-back), or none.
std::error_code SyncFile(int descriptor);

// Puts the names in the folder that holds `path` (the current folder for a bare name) on the
// disk, so that a file made or renamed there survives a power loss. Best effort: a folder that
// cannot be opened or flushed is left as it is, unreported.
void SyncFolderOf(const std::filesystem::path& path);

}  // namespace files
