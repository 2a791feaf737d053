#pragma once

#include <filesystem>
#include <string>

namespace files {

// The user's well-known folders as this system keeps them.
enum class KnownFolder {
    Temporary,     // $TMPDIR when set and not empty, else /tmp, whether or not it exists
    Documents,     // XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents
    Desktop,       // XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop
    Fonts,         // $XDG_DATA_HOME/fonts
    Applications,  // $XDG_DATA_HOME/applications (the start menu's entries)
    Autostart,     // $XDG_CONFIG_HOME/autostart
    AppData,       // $XDG_DATA_HOME (~/.local/share)
    Cache,         // $XDG_CACHE_HOME (~/.cache)
    SharedData,    // the first folder of $XDG_DATA_DIRS
};

// The folder's UTF-8 path, without a trailing "/"; empty when there is none: no home folder is
// known, or (all but Temporary) the folder does not exist. Thread-safe as long as nobody changes
// the environment meanwhile.
std::string KnownFolderPath(KnownFolder folder);

// The user's home folder: $HOME when set and not empty, else the account's home folder as the
// user database gives it; empty when neither is known. Thread-safe as KnownFolderPath.
std::filesystem::path HomeFolder();

}  // namespace files
