#include "backup/tags/FileEnding.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/files/PositionedIo.h"

namespace tags {

EndingWrite ReplaceEnding(int descriptor, std::uint64_t size, std::uint64_t at,
                          const std::string& ending) {
    if (at > size) return EndingWrite::Unchanged;
    std::string old(static_cast<std::size_t>(size - at), '\0');
    if (!files::ReadFullyAt(descriptor, old.data(), old.size(), at)) return EndingWrite::Unchanged;
    if (ending.size() > old.size() &&
        ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                    static_cast<off_t>(ending.size())) != 0) {
        return errno == EOPNOTSUPP || errno == ENOSYS ? EndingWrite::Unsupported
                                                      : EndingWrite::Unchanged;
    }
    const std::uint64_t newSize = at + ending.size();
    if (files::WriteFullyAt(descriptor, ending.data(), ending.size(), at) &&
        (newSize >= size || ::ftruncate(descriptor, static_cast<off_t>(newSize)) == 0)) {
        return EndingWrite::Written;
    }
    const bool restored = files::WriteFullyAt(descriptor, old.data(), old.size(), at) &&
                          ::ftruncate(descriptor, static_cast<off_t>(size)) == 0;
    return restored ? EndingWrite::Unchanged : EndingWrite::Damaged;
}

}  // namespace tags
