#pragma once

#include <string>
#include <string_view>

namespace backup {

// The names of what the program writes for one user, safe as song file names are
// (SafeFileName), each within kMaxFileNameBytes: a long nickname is cut, the ending (the UID,
// ".m3u8") kept whole. `nickname` and `uid` are UTF-8; a nickname that is empty or made only of
// characters the file-name rules replace gives way to the UID.

// The sub-folder of a user's songs: "<nickname> (<UID>)", or "<UID>" (also when the UID is too
// long to follow a nickname).
std::string UserFolderName(std::string_view nickname, std::string_view uid);

// The user's playlist: "<nickname>.m3u8", or "<UID>.m3u8".
std::string PlaylistFileName(std::string_view nickname, std::string_view uid);

}  // namespace backup
