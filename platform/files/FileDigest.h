#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace files {

// The SHA-256 of `bytes`, 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// The SHA-256 of the file at `path` (64 lowercase hexadecimal digits), read from its start to its
// end in pieces; a symbolic link at the name is never followed. Nullopt, with the system's error
// in `error` when given, when it cannot be opened or read, or is no regular file.
std::optional<std::string> FileSha256Hex(const std::filesystem::path& path,
                                         std::error_code* error = nullptr);

}  // namespace files
