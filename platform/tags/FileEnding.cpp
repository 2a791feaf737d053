/*
 * Replaces the bytes from offset `at` to the end of a file with new bytes, in place. The old tail
 * is kept in memory so that a failed write can be undone. ReadAll and WriteAll loop over pread and
 * pwrite, retry on EINTR and treat a zero count as failure.
 */
#include "platform/tags/FileEnding.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tags {
namespace {

bool ReadAll(int descriptor, char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, data, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool WriteAll(int descriptor, const char* data, std::size_t size, std::uint64_t offset) {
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

}  // namespace

EndingWrite ReplaceEnding(int descriptor, std::uint64_t size, std::uint64_t at,
                          const std::string& ending) {
    if (at > size) return EndingWrite::Unchanged;
    // The old tail is read whole before anything changes; a failed write is restored from it.
    std::string old(static_cast<std::size_t>(size - at), '\0');
    if (!ReadAll(descriptor, old.data(), old.size(), at)) return EndingWrite::Unchanged;
    // Only growth needs space reserved. FALLOC_FL_KEEP_SIZE reserves it without changing the size,
    // so a full disk fails here, before any byte is written. A file system without fallocate
    // reports Unsupported.
    if (ending.size() > old.size() &&
        ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                    static_cast<off_t>(ending.size())) != 0) {
        return errno == EOPNOTSUPP || errno == ENOSYS ? EndingWrite::Unsupported
                                                      : EndingWrite::Unchanged;
    }
    const std::uint64_t newSize = at + ending.size();
    if (WriteAll(descriptor, ending.data(), ending.size(), at) &&
        (newSize >= size || ::ftruncate(descriptor, static_cast<off_t>(newSize)) == 0)) {
        return EndingWrite::Written;
    }
    // After a partial write the old tail is written back and the size restored; the result is
    // Damaged only when even that fails.
    const bool restored = WriteAll(descriptor, old.data(), old.size(), at) &&
                          ::ftruncate(descriptor, static_cast<off_t>(size)) == 0;
    return restored ? EndingWrite::Unchanged : EndingWrite::Damaged;
}

}  // namespace tags
