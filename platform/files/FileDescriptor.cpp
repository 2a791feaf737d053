/*
 * Implements the owning FileDescriptor wrapper and an open call that refuses a symbolic link at
 * the name. Ownership moves by swapping the source's descriptor for -1, so only one object at a
 * time holds a given descriptor.
 */
#include "platform/files/FileDescriptor.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace files {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // The self-move check keeps an object from closing its own descriptor.
    if (this != &other) reset(std::exchange(other.descriptor_, -1));
    return *this;
}

FileDescriptor::~FileDescriptor() { reset(); }

void FileDescriptor::reset(int descriptor) noexcept {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = descriptor;
}

std::error_code FileDescriptor::Close() noexcept {
    if (descriptor_ < 0) return {};
    // The member is set to -1 before close runs, so even after a failed close nothing is held and
    // the descriptor is never closed a second time.
    if (::close(std::exchange(descriptor_, -1)) == 0) return {};
    return {errno, std::generic_category()};
}

FileDescriptor OpenNoFollow(const std::filesystem::path& path, FileAccess access,
                            std::error_code* error) {
    // O_NONBLOCK keeps a FIFO from hanging the open; it changes nothing for a regular file.
    const int mode = access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY;
    // O_NOFOLLOW refuses only a link at the final name; links in earlier parts of the path are
    // still followed.
    FileDescriptor file(::open(path.c_str(), mode | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file && error) *error = std::error_code(errno, std::generic_category());
    return file;
}

}  // namespace files
