/*
 * Takes an exclusive flock on a lock file, polling every 50 ms while another holder has it.
 * OpenLockFile opens the file, falling back to read-only, and gives up anything that is not a
 * regular file. Acquire then retries a non-blocking flock, calls `waiting` once, and sleeps in
 * between until the interval passes or a stop is requested.
 */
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

// Opens (or makes) the lock file; none held, with errno set, on failure.
FileDescriptor OpenLockFile(const std::filesystem::path& path) {
    constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    FileDescriptor descriptor(::open(path.c_str(), O_RDWR | kFlags, 0644));
    // A lock file another user made: reading is enough for flock on a local file system.
    if (!descriptor && errno == EACCES) {
        descriptor.reset(::open(path.c_str(), O_RDONLY | kFlags, 0644));
    }
    if (!descriptor) return descriptor;
    struct stat st;
    // fstat's own errno when it fails, EINVAL for anything that is not a regular file, and 0 to
    // keep the descriptor.
    const int cause = ::fstat(descriptor.get(), &st) != 0 ? errno
                      : S_ISREG(st.st_mode)               ? 0
                                                          : EINVAL;
    if (cause == 0) return descriptor;
    descriptor.reset();
    // Set after reset, so that Acquire's LastError reads this cause whatever the reset left in
    // errno.
    errno = cause;
    return descriptor;
}

}  // namespace

FolderLock FolderLock::Acquire(const std::filesystem::path& lockFile, std::stop_token stop,
                               const std::function<void()>& waiting, std::error_code* error) {
    std::error_code scratch;
    // `cause` refers to the caller's code or to a local one, so every path can write it without
    // checking for null.
    std::error_code& cause = error ? *error : scratch;
    cause.clear();
    FolderLock lock(OpenLockFile(lockFile));
    if (!lock.held()) {
        cause = LastError();
        return lock;
    }
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    bool toldWaiting = false;
    for (;;) {
        if (::flock(lock.descriptor_.get(), LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            cause = LastError();
            return FolderLock(FileDescriptor());
        }
        if (!toldWaiting && waiting) waiting();
        toldWaiting = true;
        std::unique_lock sleeping(mutex);
        // The predicate never holds and nothing notifies wakeUp, so this returns only on the 50 ms
        // timeout or a stop request.
        wakeUp.wait_for(sleeping, stop, kPollInterval, [] { return false; });
        if (stop.stop_requested()) return FolderLock(FileDescriptor());
    }
}

}  // namespace files
