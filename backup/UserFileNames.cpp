#include "backup/UserFileNames.h"

#include <algorithm>

#include "backup/SafeFileName.h"

namespace backup {
namespace {

// Whether `nickname` keeps something of its own as a file name, beyond the "_" of the
// characters the rules replace.
bool NamesSomething(std::string_view nickname) {
    const std::string safe = SafeFileName(nickname, "");
    return std::any_of(safe.begin(), safe.end(), [](char c) { return c != '_' && c != ' '; });
}

}  // namespace

std::string UserFolderName(std::string_view nickname, std::string_view uid) {
    if (!NamesSomething(nickname)) return SafeFileName(uid, "");
    return SafeFileName(nickname, " (" + SafeFileName(uid, "") + ")");
}

std::string PlaylistFileName(std::string_view nickname, std::string_view uid) {
    return SafeFileName(NamesSomething(nickname) ? nickname : uid, ".m3u8");
}

}  // namespace backup
