/*
 * Resolves the user's well-known folders from environment variables and user-dirs.dirs, falling
 * back to names under $HOME, and finds the home folder itself. XdgBase and UserDir build the
 * candidate paths. KnownFolderPath picks one per enum value and returns it only when stat shows a
 * folder there.
 */
#include "platform/files/KnownFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace files {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give an empty string, so callers only test for
    // empty.
    return value ? std::string(value) : std::string();
}

std::string Home() { return Env("HOME"); }

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::string XdgBase(const char* variable, std::string_view fallback) {
    const std::string value = Env(variable);
    // A relative value is ignored: XDG_CACHE_HOME=cache gives $HOME/.cache.
    if (!value.empty() && value.front() == '/') return value;
    const std::string home = Home();
    return home.empty() ? std::string() : home + "/" + std::string(fallback);
}

// A folder named in user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop"), else home + fallback.
std::string UserDir(std::string_view key, std::string_view fallback) {
    const std::string home = Home();
    const std::string config = XdgBase("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        std::ifstream file(config + "/user-dirs.dirs");
        std::string line;
        while (std::getline(file, line)) {
            const std::string prefix = std::string(key) + "=\"";
            // Only lines of the form KEY="..." count; the size check stops a line that is just
            // KEY=" from using its opening quote as the closing one.
            if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 ||
                line.back() != '"') {
                continue;
            }
            std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
            if (value.rfind("$HOME", 0) == 0) {
                // A $HOME entry with no known home gives no folder at all, not the fallback.
                if (home.empty()) return {};
                // Example: "$HOME/Desktop" with HOME=/home/u becomes /home/u/Desktop; 5 is the
                // length of "$HOME".
                value = home + value.substr(5);
            }
            // A value that is still relative is skipped, and later lines are read.
            if (!value.empty() && value.front() == '/') return value;
        }
    }
    return home.empty() ? std::string() : home + "/" + std::string(fallback);
}

std::string Below(const std::string& base, std::string_view name) {
    return base.empty() ? base : base + "/" + std::string(name);
}

std::string FirstDataDir() {
    std::string dirs = Env("XDG_DATA_DIRS");
    if (dirs.empty()) dirs = "/usr/local/share/:/usr/share/";
    // Without a colon, find gives npos and the whole list is the first entry. The default's
    // /usr/local/share/ loses its trailing slash, but a lone / is kept.
    std::string first = dirs.substr(0, dirs.find(':'));
    while (first.size() > 1 && first.back() == '/') first.pop_back();
    return first;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string KnownFolderPath(KnownFolder folder) {
    std::string path;
    switch (folder) {
        // Only trailing slashes are trimmed here; this case is returned without checking that the
        // folder exists.
        case KnownFolder::Temporary: {
            path = Env("TMPDIR");
            if (path.empty()) path = "/tmp";
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            return path;
        }
        case KnownFolder::Documents:
            path = UserDir("XDG_DOCUMENTS_DIR", "Documents");
            break;
        case KnownFolder::Desktop:
            path = UserDir("XDG_DESKTOP_DIR", "Desktop");
            break;
        case KnownFolder::Fonts:
            path = Below(XdgBase("XDG_DATA_HOME", ".local/share"), "fonts");
            break;
        case KnownFolder::Applications:
            path = Below(XdgBase("XDG_DATA_HOME", ".local/share"), "applications");
            break;
        case KnownFolder::Autostart:
            path = Below(XdgBase("XDG_CONFIG_HOME", ".config"), "autostart");
            break;
        case KnownFolder::AppData:
            path = XdgBase("XDG_DATA_HOME", ".local/share");
            break;
        case KnownFolder::Cache:
            path = XdgBase("XDG_CACHE_HOME", ".cache");
            break;
        case KnownFolder::SharedData:
            path = FirstDataDir();
            break;
    }
    // A path that is empty or not an existing folder (stat follows links) becomes empty.
    return IsFolder(path) ? path : std::string();
}

std::filesystem::path HomeFolder() {
    if (const std::string home = Home(); !home.empty()) return home;
    // sysconf may report no limit (-1); 16384 bytes are used then.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry;
    passwd* found = nullptr;
    // getpwuid_r can succeed with `found` null when no entry exists; an empty pw_dir counts as
    // unknown too.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

}  // namespace files
