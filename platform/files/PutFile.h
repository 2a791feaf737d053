#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace files {

// What a symbolic link standing at the name of a file being put in place means.
enum class LinkAtName {
    // The file it leads to (through a chain of links; a dangling link's target is made) is
    // replaced and the link stays: for a file its user keeps elsewhere on purpose, such as a
    // settings file in a dotfiles repository.
    Follow,
    // The link itself gives way to the new file, and what it points to (a file, a folder,
    // nothing) is never written: for a file in a folder others may write to, where a link put
    // at the name would have the program overwrite a file of the link maker's choosing.
    Replace,
};

// The caller's rules for PutFile.
struct PutRules {
    LinkAtName link = LinkAtName::Replace;
    // The permissions of a file made where none stood, as creating a file takes them: the
    // process's umask takes its bits off (0666 gives 0644 under the usual umask 022).
    unsigned newMode = 0666;
};

// Puts `bytes` at `file` in one step: a new file beside it (".<name>.new-" and six random
// characters, the name cut to fit the file system) is written, flushed to disk and renamed over
// it, so a reader (also after a crash) finds the old bytes or the new ones, never a mix; the
// rename is flushed too. A symbolic link at the name is dealt with as `rules.link` says.
// Where a file stands already (at the name, or where a followed link leads), the new file keeps
// its mode and, where the process may give it, its owner, and its modification time is later,
// in milliseconds, than the old one's (so a reader that keeps a file it read until its size or
// that time changes never keeps an old version); a file made new gets `rules.newMode`.
// Refused: a file without its owner's write permission, or one this process may not write
// (permission denied); a folder where the file would go (is_a_directory). On failure returns the
// cause and leaves the old file as it was and nothing beside it. `accept` (when not empty) is
// given the new file's path once it is written; false keeps the old file
// (std::errc::operation_canceled). Any thread; callers writing the same file at once must take
// turns themselves.
std::error_code PutFile(const std::filesystem::path& file, std::string_view bytes,
                        const PutRules& rules,
                        const std::function<bool(const std::filesystem::path&)>& accept = {});

}  // namespace files
