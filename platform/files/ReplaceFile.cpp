#include "platform/files/ReplaceFile.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"
#include "platform/files/FileSync.h"
#include "platform/files/PositionedIo.h"

namespace settings {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path

std::error_code LastError() { return {errno, std::generic_category()}; }

// The file a write through `path` reaches: `path` with the links standing at its name followed.
fs::path LinkTarget(fs::path path, std::error_code* error) {
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        const fs::file_status status = fs::symlink_status(path, *error);
        if (status.type() == fs::file_type::not_found) error->clear();
        if (*error || !fs::is_symlink(status)) return path;
        const fs::path link = fs::read_symlink(path, *error);
        if (*error) return path;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    *error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return path;
}

std::int64_t Milliseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1000 + time.tv_nsec / 1'000'000;
}

// Gives the new file `bytes` and what it keeps of the old one (`old`, null when there is none),
// and flushes it.
std::error_code Fill(int descriptor, std::string_view bytes, const struct stat* old) {
    // Only root may give a file away; anyone else's files stay their own anyway.
    if (old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
        ::fchown(descriptor, old->st_uid, old->st_gid) != 0 && errno != EPERM) {
        return LastError();
    }
    if (::fchmod(descriptor, old ? old->st_mode & 07777 : 0600) != 0 ||
        !files::WriteFullyAt(descriptor, bytes.data(), bytes.size(), 0)) {
        return LastError();
    }
    if (old) {
        struct stat now {};
        if (::fstat(descriptor, &now) != 0) return LastError();
        const std::int64_t oldTime = Milliseconds(old->st_mtim);
        if (Milliseconds(now.st_mtim) <= oldTime) {
            const std::int64_t later = oldTime + 1;
            const timespec times[2] = {
                {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                {.tv_sec = later / 1000, .tv_nsec = later % 1000 * 1'000'000}};
            if (::futimens(descriptor, times) != 0) return LastError();
        }
    }
    return files::SyncFile(descriptor);
}

}  // namespace

std::error_code ReplaceFile(const fs::path& file, std::string_view bytes,
                            const std::function<bool(const fs::path&)>& accept) {
    std::error_code error;
    const fs::path target = LinkTarget(file, &error);
    if (error) return error;
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    // A file its owner made read-only is not changed behind their back, also not by root.
    if (replacing && (old.st_mode & S_IWUSR) == 0) {
        return std::make_error_code(std::errc::permission_denied);
    }
    if (replacing && ::access(target.c_str(), W_OK) != 0) return LastError();
    std::string temporary = target.string() + ".new-XXXXXX";
    files::FileDescriptor descriptor(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!descriptor) return LastError();
    error = Fill(descriptor.get(), bytes, replacing ? &old : nullptr);
    if (const std::error_code closing = descriptor.Close(); closing && !error) error = closing;
    if (!error && accept && !accept(temporary)) {
        error = std::make_error_code(std::errc::operation_canceled);
    }
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = LastError();
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    // Makes the rename itself durable; the new file is in place whether or not this succeeds.
    files::SyncFolderOf(target);
    return {};
}

}  // namespace settings
