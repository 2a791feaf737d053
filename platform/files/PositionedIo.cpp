/*
 * Wraps pread and pwrite in loops that move a data pointer, a remaining count and a file offset
 * forward after each partial transfer, so callers get all-or-nothing results. None of them moves
 * the descriptor's own file position.
 */
#include "platform/files/PositionedIo.h"

#include <cerrno>

#include <unistd.h>

namespace files {

bool ReadFullyAt(int descriptor, char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, data, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // A zero count means end of file for a read, or no progress for a write. Either one ends
        // the loop as a failure rather than spinning on it.
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool WriteFullyAt(int descriptor, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t put = ::pwrite(descriptor, data, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

std::error_code ReadWholeFile(int descriptor, std::uint64_t limit, std::string* bytes) {
    bytes->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got =
            ::pread(descriptor, buffer, sizeof buffer, static_cast<off_t>(bytes->size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {errno, std::generic_category()};
        if (got == 0) return {};
        if (bytes->size() + static_cast<std::uint64_t>(got) > limit) {
            return std::make_error_code(std::errc::file_too_large);
        }
        bytes->append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace files
