#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace settings {

// Puts `bytes` in place of the settings file `file` in one step, as files::PutFile does, by the
// settings file's rules: where `file` is a symbolic link (or a chain of them, such as a settings
// file kept in a dotfiles repository), the file it points to is replaced and the link stays; a
// dangling link's target is made. The new file keeps the old one's mode and owner; one made new
// is its owner's alone (0600). Refusals, failures and `accept` as PutFile says.
std::error_code ReplaceFile(const std::filesystem::path& file, std::string_view bytes,
                            const std::function<bool(const std::filesystem::path&)>& accept = {});

}  // namespace settings
