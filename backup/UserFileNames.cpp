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
    const std::string safeUid = SafeFileName(uid, "");
    const std::string tail = " (" + safeUid + ")";
    // A UID too long to follow a nickname within the limit names the folder alone.
    if (!NamesSomething(nickname) || tail.size() >= kMaxFileNameBytes) return safeUid;
    return SafeFileName(nickname, tail);
}

std::string PlaylistFileName(std::string_view nickname, std::string_view uid) {
    return SafeFileName(NamesSomething(nickname) ? nickname : uid, ".m3u8");
}

}  // namespace backup
