/*
 * Directory helpers built on std::filesystem and POSIX. MakeDirectory creates a path with its
 * parents and judges success by what stands at the path afterwards. MakePrivateDirectory creates
 * one folder with owner-only rights, and IsWritableDirectory asks the system whether files may be
 * created in a folder.
 */
#include "platform/files/Directory.h"

#include <sys/stat.h>
#include <unistd.h>

namespace files {

bool MakeDirectory(const std::filesystem::path& folder, std::error_code* error) {
    std::error_code scratch;
    // Callers may pass null; the scratch code lets every step below record a cause either way.
    std::error_code& cause = error ? *error : scratch;
    cause.clear();
    if (std::filesystem::is_directory(folder, cause)) return true;
    // symlink_status does not follow links, so a dangling link or a file at the name is reported
    // as not_a_directory.
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, cause))) {
        cause = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    std::filesystem::create_directories(folder, cause);
    // Another process may have made it meanwhile: what counts is that a directory stands there.
    std::error_code ignored;
    if (std::filesystem::is_directory(folder, ignored)) {
        cause.clear();
        return true;
    }
    // Makes sure a false result always comes with a nonzero cause.
    if (!cause) cause = std::make_error_code(std::errc::io_error);
    return false;
}

bool MakePrivateDirectory(const std::filesystem::path& folder) {
    // The umask can narrow the 0700 mode but never widen it.
    return ::mkdir(folder.c_str(), 0700) == 0;
}

bool IsWritableDirectory(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error) &&
           ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace files
