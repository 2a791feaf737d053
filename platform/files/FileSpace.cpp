/*
 * Thin wrappers over fallocate and ftruncate that turn the system's result into an error code or a
 * flag.
 */
#include "platform/files/FileSpace.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace files {

std::error_code ReserveSpace(int descriptor, std::uint64_t offset, std::uint64_t length) {
    if (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) == 0) {
        return {};
    }
    // Both mean the file system or kernel cannot take room beforehand; they become one portable
    // code that callers can test for.
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
        return std::make_error_code(std::errc::operation_not_supported);
    }
    return {errno, std::generic_category()};
}

bool ResizeFile(int descriptor, std::uint64_t size) {
    return ::ftruncate(descriptor, static_cast<off_t>(size)) == 0;
}

}  // namespace files
