#include "platform/files/PartialFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {
namespace {

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// A file a kept partial file may continue: never a link, a device or someone else's file, and
// no second name through which writing it would change another file.
bool IsOwnPlainFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

// Renames unless `to` exists, decided by the file system in the same step.
int RenameWithoutReplacing(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without that rename: a hard link fails just as surely on a taken name.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

}  // namespace

std::optional<PartialFile> PartialFile::Create(const std::filesystem::path& folder,
                                               std::error_code* error) {
    std::string pattern = (folder / ".partial-XXXXXX").string();
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) {
        if (error) *error = LastError();
        return std::nullopt;
    }
    // mkostemp makes the file private to its owner; a finished song is an ordinary file.
    ::fchmod(descriptor, 0644);
    return PartialFile(descriptor, std::filesystem::path(pattern), false, 0);
}

std::optional<PartialFile> PartialFile::OpenKept(const std::filesystem::path& path,
                                                 std::error_code* error) {
    const auto fail = [error](std::error_code cause) -> std::optional<PartialFile> {
        if (error) *error = cause;
        return std::nullopt;
    };
    // Looked at before opening, so that a device or a FIFO is never opened at all; the checks
    // on the opened descriptor below are the ones that count, O_NOFOLLOW's refusal of a link
    // among them.
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) &&
        !S_ISLNK(status.st_mode) && !IsOwnPlainFile(status) && ::unlink(path.c_str()) != 0) {
        return fail(LastError());
    }
    int descriptor =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (descriptor < 0 && errno != ELOOP) return fail(LastError());
    if (descriptor >= 0 && (::fstat(descriptor, &status) != 0 || !IsOwnPlainFile(status))) {
        ::close(descriptor);
        descriptor = -1;
    }
    if (descriptor < 0) {
        // Swapped for a link or some other thing since the look above: its name goes, and a
        // file that is certainly new takes it.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(LastError());
        descriptor = ::open(path.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (descriptor < 0) return fail(LastError());
    }
    PartialFile file(descriptor, path, true, 0);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        return fail(errno == EWOULDBLOCK ? std::make_error_code(std::errc::device_or_resource_busy)
                                         : LastError());
    }
    // The holder this waited for may have committed the file (it now bears a song's name) or
    // removed it between this open and the lock: such a file is no longer this name's to take.
    struct stat named {};
    if (::fstat(descriptor, &status) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        named.st_dev != status.st_dev || named.st_ino != status.st_ino) {
        return fail(std::make_error_code(std::errc::device_or_resource_busy));
    }
    const off_t end = ::lseek(descriptor, 0, SEEK_END);
    if (end < 0) return fail(LastError());
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    file.size_ = static_cast<std::uint64_t>(end);
    return file;
}

PartialFile::PartialFile(int descriptor, std::filesystem::path path, bool kept, std::uint64_t size)
    : descriptor_(descriptor), path_(std::move(path)), kept_(kept), size_(size) {}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      path_(std::move(other.path_)),
      kept_(other.kept_),
      size_(other.size_) {
    other.path_.clear();
}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
    if (this != &other) {
        Release();
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
        other.path_.clear();
        kept_ = other.kept_;
        size_ = other.size_;
    }
    return *this;
}

PartialFile::~PartialFile() { Release(); }

void PartialFile::Release() {
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
    if (kept_) {
        path_.clear();
    } else {
        Remove();
    }
}

void PartialFile::Remove() {
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

bool PartialFile::Write(const void* data, std::size_t size) {
    if (descriptor_ < 0) return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        size_ += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool PartialFile::CopyFrom(int source, std::uint64_t offset, std::uint64_t length) {
    if (descriptor_ < 0) return false;
    auto from = static_cast<off_t>(offset);
    while (length > 0) {
        const ssize_t copied = ::copy_file_range(source, &from, descriptor_, nullptr, length, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied == 0) return false;  // the source ended first
        if (copied < 0) {
            // Across file systems, or where the kernel cannot: through a buffer.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return false;
            break;
        }
        length -= static_cast<std::uint64_t>(copied);
        size_ += static_cast<std::uint64_t>(copied);
    }
    constexpr std::size_t kBuffer = 256 * 1024;
    std::unique_ptr<char[]> buffer;
    while (length > 0) {
        if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, length));
        const ssize_t got = ::pread(source, buffer.get(), count, from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (!Write(buffer.get(), static_cast<std::size_t>(got))) return false;
        from += got;
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

void PartialFile::Reserve(std::uint64_t bytes) {
    if (descriptor_ >= 0 && bytes > 0) {
        (void)::fallocate(descriptor_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    }
}

bool PartialFile::Truncate() {
    if (descriptor_ < 0 || ::ftruncate(descriptor_, 0) != 0 ||
        ::lseek(descriptor_, 0, SEEK_SET) != 0) {
        return false;
    }
    size_ = 0;
    return true;
}

bool PartialFile::Close(std::error_code* error) {
    if (descriptor_ < 0) return true;
    if (::close(std::exchange(descriptor_, -1)) != 0) {
        if (error) *error = LastError();
        return false;
    }
    return true;
}

std::error_code PartialFile::Rename(int descriptor, const std::filesystem::path& from,
                                    const std::filesystem::path& finalPath, bool replaceExisting,
                                    Durability durability) {
    const bool flushed = durability == Durability::Flushed;
    if (flushed) {
        // A file closed before the commit (or replaced under its name) is flushed through a
        // descriptor of its own: fsync reaches the file's data whoever wrote it.
        const int own =
            descriptor >= 0 ? -1 : ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor < 0 && own < 0) return LastError();
        const int synced = ::fsync(descriptor >= 0 ? descriptor : own);
        const std::error_code cause = synced == 0 ? std::error_code() : LastError();
        if (own >= 0) ::close(own);
        if (cause) return cause;
    }
    const int renamed = replaceExisting ? ::rename(from.c_str(), finalPath.c_str())
                                        : RenameWithoutReplacing(from.c_str(), finalPath.c_str());
    if (renamed != 0) return LastError();
    if (flushed) {
        // The new name is in place whether or not this succeeds, so it is not a failure.
        const std::filesystem::path folder =
            finalPath.has_parent_path() ? finalPath.parent_path() : std::filesystem::path(".");
        const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderDescriptor >= 0) {
            ::fsync(folderDescriptor);
            ::close(folderDescriptor);
        }
    }
    return {};
}

std::filesystem::path PartialFile::HandOver(std::error_code* error) {
    std::error_code cause = std::make_error_code(std::errc::bad_file_descriptor);
    if (!path_.empty() && Close(&cause)) return std::exchange(path_, {});
    Remove();
    if (error) *error = cause;
    return {};
}

bool PartialFile::Commit(const std::filesystem::path& finalPath, std::error_code* error,
                         bool replaceExisting, Durability durability) {
    std::error_code cause = std::make_error_code(std::errc::bad_file_descriptor);
    if (!path_.empty()) {
        // This file's own writes are flushed (their failures show there), then what bears the
        // name, which may be a file that replaced this one after Close.
        const bool unwritten =
            durability == Durability::Flushed && descriptor_ >= 0 && ::fsync(descriptor_) != 0;
        cause = unwritten ? LastError() : Rename(-1, path_, finalPath, replaceExisting, durability);
        if (!cause) {
            // Renamed while open, so a kept file's lock covers the rename. Every write reached
            // the system already (and the disk when flushed): the close has nothing to report.
            path_.clear();
            Release();
            return true;
        }
    }
    Remove();
    if (error) *error = cause;
    return false;
}

bool PartialFile::CommitReplacement(const std::filesystem::path& replacement,
                                    const std::filesystem::path& finalPath, std::error_code* error,
                                    bool replaceExisting, Durability durability) {
    std::error_code cause = std::make_error_code(std::errc::bad_file_descriptor);
    const int descriptor = ::open(replacement.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat status {};
    if (descriptor < 0) {
        cause = LastError();
    } else if (::fstat(descriptor, &status) != 0 || !IsOwnPlainFile(status)) {
        cause = std::make_error_code(std::errc::invalid_argument);
    } else if (!path_.empty()) {
        cause = Rename(descriptor, replacement, finalPath, replaceExisting, durability);
    }
    if (descriptor >= 0) ::close(descriptor);
    if (cause) ::unlink(replacement.c_str());
    Remove();
    if (error && cause) *error = cause;
    return !cause;
}

}  // namespace files
