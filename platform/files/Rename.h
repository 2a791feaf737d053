#pragma once

#include <filesystem>
#include <system_error>

namespace files {

// Renames `from` to `to` (on one file system) unless something already stands at `to` (a file, a
// link, a folder): std::errc::file_exists then, and nothing changes. Where the file system can,
// the rename itself refuses, so a file made at `to` meanwhile is never replaced; elsewhere a hard
// link made at `to` does (and `from`'s name then goes), and where neither can (`from` a folder,
// a file system without hard links) a look at `to` just before the rename. None when renamed,
// else the system's error.
std::error_code RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace files
