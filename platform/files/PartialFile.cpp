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

#include "platform/files/FileSpace.h"
#include "platform/files/FileSync.h"
#include "platform/files/PositionedIo.h"
#include "platform/files/Rename.h"

namespace files {
namespace {

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// A file a kept partial file may continue: never a link, a device or someone else's file, and
// no second name through which writing it would change another file.
bool IsOwnPlainFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

}  // namespace

std::optional<PartialFile> PartialFile::Create(const std::filesystem::path& folder,
                                               std::error_code* error, std::string_view prefix) {
    std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
    FileDescriptor descriptor(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!descriptor) {
        if (error) *error = LastError();
        return std::nullopt;
    }
    // mkostemp makes the file private to its owner; a finished song is an ordinary file.
    MakeOrdinaryFile(descriptor.get());
    return PartialFile(std::move(descriptor), std::filesystem::path(pattern), false, 0);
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
    FileDescriptor descriptor(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!descriptor && errno != ELOOP) return fail(LastError());
    if (descriptor && (::fstat(descriptor.get(), &status) != 0 || !IsOwnPlainFile(status))) {
        descriptor.reset();
    }
    if (!descriptor) {
        // Swapped for a link or some other thing since the look above: its name goes, and a
        // file that is certainly new takes it.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(LastError());
        descriptor.reset(::open(
            path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
        if (!descriptor) return fail(LastError());
    }
    const int opened = descriptor.get();
    PartialFile file(std::move(descriptor), path, true, 0);
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        return fail(errno == EWOULDBLOCK ? std::make_error_code(std::errc::device_or_resource_busy)
                                         : LastError());
    }
    // The holder this waited for may have committed the file (it now bears a song's name) or
    // removed it between this open and the lock: such a file is no longer this name's to take.
    struct stat named {};
    if (::fstat(opened, &status) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        named.st_dev != status.st_dev || named.st_ino != status.st_ino) {
        return fail(std::make_error_code(std::errc::device_or_resource_busy));
    }
    const off_t end = ::lseek(opened, 0, SEEK_END);
    if (end < 0) return fail(LastError());
    ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    file.size_ = static_cast<std::uint64_t>(end);
    return file;
}

PartialFile::PartialFile(FileDescriptor descriptor, std::filesystem::path path, bool kept,
                         std::uint64_t size)
    : descriptor_(std::move(descriptor)), path_(std::move(path)), kept_(kept), size_(size) {}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : descriptor_(std::move(other.descriptor_)),
      path_(std::move(other.path_)),
      kept_(other.kept_),
      size_(other.size_) {
    other.path_.clear();
}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
    if (this != &other) {
        Release();
        descriptor_ = std::move(other.descriptor_);
        path_ = std::move(other.path_);
        other.path_.clear();
        kept_ = other.kept_;
        size_ = other.size_;
    }
    return *this;
}

PartialFile::~PartialFile() { Release(); }

void PartialFile::Release() {
    descriptor_.reset();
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
    descriptor_.reset();
}

bool PartialFile::Write(const void* data, std::size_t size, std::error_code* error) {
    if (!descriptor_) {
        if (error) *error = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor_.get(), bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (error) *error = LastError();
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        size_ += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool PartialFile::CopyFrom(int source, std::uint64_t offset, std::uint64_t length) {
    if (!descriptor_) return false;
    auto from = static_cast<off_t>(offset);
    while (length > 0) {
        const ssize_t copied =
            ::copy_file_range(source, &from, descriptor_.get(), nullptr, length, 0);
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
    if (descriptor_ && bytes > 0) (void)ReserveSpace(descriptor_.get(), 0, bytes);
}

bool PartialFile::Truncate(std::uint64_t size) {
    if (!descriptor_ || size > size_ || !ResizeFile(descriptor_.get(), size) ||
        ::lseek(descriptor_.get(), static_cast<off_t>(size), SEEK_SET) !=
            static_cast<off_t>(size)) {
        return false;
    }
    size_ = size;
    return true;
}

std::string PartialFile::Head(std::size_t limit) const {
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(limit, size_)), '\0');
    if (!descriptor_ || !ReadFullyAt(descriptor_.get(), head.data(), head.size(), 0)) return {};
    return head;
}

std::optional<FileStatus> PartialFile::Status(std::error_code* error) const {
    if (!descriptor_) {
        if (error) *error = std::make_error_code(std::errc::bad_file_descriptor);
        return std::nullopt;
    }
    return StatusOf(descriptor_.get(), error);
}

std::optional<FileStamp> PartialFile::StampAgainstEdits() {
    const std::optional<FileStatus> before = Status();
    if (!before) return std::nullopt;
    // In whole seconds, two of them: the coarsest file times (FAT's) go in steps of two seconds.
    const struct timespec times[2] = {
        {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
        {.tv_sec = static_cast<time_t>(before->stamp.modifiedNs / 1'000'000'000 - 2),
         .tv_nsec = 0}};
    if (::futimens(descriptor_.get(), times) != 0) return std::nullopt;
    const std::optional<FileStatus> after = Status();
    if (!after) return std::nullopt;
    return after->stamp;
}

bool PartialFile::Close(std::error_code* error) {
    const std::error_code cause = descriptor_.Close();
    if (cause && error) *error = cause;
    return !cause;
}

std::error_code PartialFile::Rename(int descriptor, const std::filesystem::path& from,
                                    const std::filesystem::path& finalPath, bool replaceExisting,
                                    Durability durability) {
    const bool flushed = durability == Durability::Flushed;
    if (flushed) {
        // A file closed before the commit (or replaced under its name) is flushed through a
        // descriptor of its own: fsync reaches the file's data whoever wrote it.
        FileDescriptor own;
        if (descriptor < 0) {
            own.reset(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (!own) return LastError();
        }
        if (const std::error_code cause = SyncFile(descriptor >= 0 ? descriptor : own.get())) {
            return cause;
        }
    }
    if (replaceExisting) {
        if (::rename(from.c_str(), finalPath.c_str()) != 0) return LastError();
    } else if (const std::error_code cause = RenameNoReplace(from, finalPath)) {
        return cause;
    }
    // The new name is in place whether or not this succeeds, so it is not a failure.
    if (flushed) SyncFolderOf(finalPath);
    return {};
}

void PartialFile::Discard() { Remove(); }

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
        const bool flushOwn = durability == Durability::Flushed && descriptor_;
        cause = flushOwn ? SyncFile(descriptor_.get()) : std::error_code();
        if (!cause) cause = Rename(-1, path_, finalPath, replaceExisting, durability);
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
    FileDescriptor descriptor(::open(replacement.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat status {};
    if (!descriptor) {
        cause = LastError();
    } else if (::fstat(descriptor.get(), &status) != 0 || !IsOwnPlainFile(status)) {
        cause = std::make_error_code(std::errc::invalid_argument);
    } else if (!path_.empty()) {
        cause = Rename(descriptor.get(), replacement, finalPath, replaceExisting, durability);
    }
    descriptor.reset();
    if (cause) ::unlink(replacement.c_str());
    Remove();
    if (error && cause) *error = cause;
    return !cause;
}

}  // namespace files
