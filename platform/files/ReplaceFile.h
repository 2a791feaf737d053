#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace settings {

// Puts `bytes` in place of the file at `file` in one step: a new file beside it is written,
// flushed to disk and renamed over it, so a reader (also after a crash) finds the old bytes or
// the new ones, never a mix. Where `file` is a symbolic link (or a chain of them, such as a
// settings file kept in a dotfiles repository), the file it points to is replaced and the link
// stays; a dangling link's target is made. The new file keeps the old one's mode (0600 for a file
// made new) and, where the process may give it, its owner; its modification time is later, in
// milliseconds, than the old one's, so QSettings (which keeps a file it read until its size or
// that time changes) never keeps an old version. A file without its owner's write permission,
// or one this process may not write, is refused (permission denied). On failure returns the cause
// and leaves the old file as it was and nothing beside it. `accept` (when not empty) is given the
// new file's path once it is written; false keeps the old file (std::errc::operation_canceled).
// Any thread; callers writing the same file at once must take turns themselves.
std::error_code ReplaceFile(const std::filesystem::path& file, std::string_view bytes,
                            const std::function<bool(const std::filesystem::path&)>& accept = {});

}  // namespace settings
