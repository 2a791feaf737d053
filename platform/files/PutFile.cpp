#include "platform/files/PutFile.h"

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"
#include "platform/files/FileNameLimit.h"
#include "platform/files/FileSync.h"
#include "platform/files/PositionedIo.h"
#include "text/core/Utf8.h"

namespace files {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path
constexpr std::string_view kNewTail = ".new-";
constexpr std::size_t kRandomLength = 6;
constexpr int kNameTries = 100;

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

// A new file beside `target`, hidden and named after it, made exclusively with `mode` (less the
// umask); its path in `temporary`.
FileDescriptor MakeTemporary(const fs::path& target, unsigned mode, fs::path* temporary) {
    const std::string name = target.filename().string();
    const std::string stem = "." +
                             std::string(text::Utf8Prefix(
                                 name, kMaxFileNameBytes - 1 - kNewTail.size() - kRandomLength)) +
                             std::string(kNewTail);
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    for (int tries = 0; tries < kNameTries; ++tries) {
        std::string candidate = stem;
        for (std::size_t i = 0; i < kRandomLength; ++i) candidate += kLetters[pick(random)];
        *temporary = target.parent_path() / candidate;
        FileDescriptor descriptor(::open(temporary->c_str(),
                                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                         static_cast<mode_t>(mode)));
        if (descriptor || errno != EEXIST) return descriptor;
    }
    return FileDescriptor();
}

std::int64_t Milliseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1000 + time.tv_nsec / 1'000'000;
}

// Gives the new file `bytes` and what it keeps of the old one (`old`, null when there is none),
// and flushes it.
std::error_code Fill(int descriptor, std::string_view bytes, const struct stat* old) {
    if (old) {
        // Only root may give a file away; anyone else's files stay their own anyway.
        if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
            ::fchown(descriptor, old->st_uid, old->st_gid) != 0 && errno != EPERM) {
            return LastError();
        }
        if (::fchmod(descriptor, old->st_mode & 07777) != 0) return LastError();
    }
    if (!WriteFullyAt(descriptor, bytes.data(), bytes.size(), 0)) return LastError();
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
    return SyncFile(descriptor);
}

}  // namespace

std::error_code PutFile(const fs::path& file, std::string_view bytes, const PutRules& rules,
                        const std::function<bool(const fs::path&)>& accept) {
    std::error_code error;
    const fs::path target = rules.link == LinkAtName::Follow ? LinkTarget(file, &error) : file;
    if (error) return error;
    struct stat old {};
    // Whatever stands at the name and is not a link that gives way is what the new file replaces.
    const bool replacing = ::lstat(target.c_str(), &old) == 0 && !S_ISLNK(old.st_mode);
    if (replacing && S_ISDIR(old.st_mode)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    // A file its owner made read-only is not changed behind their back, also not by root.
    if (replacing && (old.st_mode & S_IWUSR) == 0) {
        return std::make_error_code(std::errc::permission_denied);
    }
    if (replacing && ::access(target.c_str(), W_OK) != 0) return LastError();
    fs::path temporary;
    FileDescriptor descriptor = MakeTemporary(target, rules.newMode, &temporary);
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
    SyncFolderOf(target);
    return {};
}

}  // namespace files
