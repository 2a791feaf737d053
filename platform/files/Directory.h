#pragma once

#include <filesystem>
#include <system_error>

namespace files {

// Makes `folder` (and its missing parents) unless a directory, or a link to one, already stands
// there. Never removes or replaces anything. On failure returns false and, when `error` is not
// null, the cause: std::errc::not_a_directory when a file of that name is in the way, the
// system's error otherwise (permission_denied, read_only_file_system, ...).
bool MakeDirectory(const std::filesystem::path& folder, std::error_code* error = nullptr);

// Makes the one folder `folder` (its parent must exist), open to its owner only from the start;
// false when it could not be made (also when something stands there already).
bool MakePrivateDirectory(const std::filesystem::path& folder);

// Whether `folder` is a directory this process may create files in.
bool IsWritableDirectory(const std::filesystem::path& folder);

}  // namespace files
