/*
 * Reads a file's status through fstat or lstat into FileStatus and its FileStamp, and sets a
 * file's modification time by path and its mode by descriptor.
 */
#include "platform/files/FileStatus.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace files {
namespace {

FileStatus StatusFrom(const struct stat& st) {
    // The stamp's time joins seconds and nanoseconds into one count: 3 s and 5 ns give 3000000005.
    return {.regular = S_ISREG(st.st_mode),
            .size = static_cast<std::uint64_t>(st.st_size),
            .stamp = {.device = st.st_dev,
                      .inode = st.st_ino,
                      .size = st.st_size,
                      .modifiedNs = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec}};
}

}  // namespace

std::optional<FileStatus> StatusOf(int descriptor, std::error_code* error) {
    struct stat st;
    if (::fstat(descriptor, &st) != 0) {
        if (error) *error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    return StatusFrom(st);
}

std::optional<FileStatus> StatusAt(const std::filesystem::path& path) {
    struct stat st;
    // lstat, so a symbolic link reports itself and is never regular.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return StatusFrom(st);
}

std::error_code SetModifiedTime(const std::filesystem::path& path, std::int64_t modifiedNs) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    // Floor division, so times before the epoch keep a nanosecond part within 0..kSecond-1.
    std::int64_t seconds = modifiedNs / kSecond;
    std::int64_t nanoseconds = modifiedNs % kSecond;
    // Example: -1 ns gives seconds 0 and a remainder of -1, which becomes -1 s and 999999999 ns.
    if (nanoseconds < 0) {
        --seconds;
        nanoseconds += kSecond;
    }
    // UTIME_OMIT leaves the first entry, the access time, untouched; only the second, the
    // modification time, is set.
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                               {.tv_sec = static_cast<time_t>(seconds), .tv_nsec = nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::error_code(errno, std::generic_category());
    }
    return {};
}

// fchmod sets the mode exactly as given, without the umask that shapes a mode passed to open.
bool MakeOrdinaryFile(int descriptor) { return ::fchmod(descriptor, 0644) == 0; }

}  // namespace files
