#include "platform/files/FolderLock.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {
namespace {

constexpr std::chrono::milliseconds kPollInterval{50};

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// Opens (or makes) the lock file; -1 with errno set on failure.
int OpenLockFile(const std::filesystem::path& path) {
    constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int descriptor = ::open(path.c_str(), O_RDWR | kFlags, 0644);
    // A lock file another user made: reading is enough for flock on a local file system.
    if (descriptor < 0 && errno == EACCES) descriptor = ::open(path.c_str(), O_RDONLY | kFlags);
    if (descriptor < 0) return -1;
    struct stat st;
    const int cause = ::fstat(descriptor, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (cause == 0) return descriptor;
    ::close(descriptor);
    errno = cause;
    return -1;
}

}  // namespace

FolderLock FolderLock::Acquire(const std::filesystem::path& folder, std::stop_token stop,
                               const std::function<void()>& waiting, std::error_code* error) {
    std::error_code scratch;
    std::error_code& cause = error ? *error : scratch;
    cause.clear();
    FolderLock lock(OpenLockFile(folder / kFolderLockName));
    if (!lock.held()) {
        cause = LastError();
        return lock;
    }
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    bool toldWaiting = false;
    for (;;) {
        if (::flock(lock.descriptor_, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            cause = LastError();
            return FolderLock(-1);
        }
        if (!toldWaiting && waiting) waiting();
        toldWaiting = true;
        std::unique_lock sleeping(mutex);
        wakeUp.wait_for(sleeping, stop, kPollInterval, [] { return false; });
        if (stop.stop_requested()) return FolderLock(-1);
    }
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace files
