/*
 * Replaces a file's tail in place so that a failure leaves either the new tail or, where it can,
 * the old bytes and size restored; the result tells the caller which. The old tail is read into
 * memory first, room for a longer tail is reserved before any write, and a failed write or shrink
 * puts the old bytes back.
 */
#include "backup/tags/FileEnding.h"

#include <system_error>

#include "platform/files/FileSpace.h"
#include "platform/files/PositionedIo.h"

namespace tags {

EndingWrite ReplaceEnding(int descriptor, std::uint64_t size, std::uint64_t at,
                          const std::string& ending) {
    if (at > size) return EndingWrite::Unchanged;
    std::string old(static_cast<std::size_t>(size - at), '\0');
    if (!files::ReadFullyAt(descriptor, old.data(), old.size(), at)) return EndingWrite::Unchanged;
    if (ending.size() > old.size()) {
        if (const std::error_code room = files::ReserveSpace(descriptor, at, ending.size())) {
            // Only a file system without reservation is told apart; any other failure to reserve
            // leaves the file as it was.
            return room == std::errc::operation_not_supported ? EndingWrite::Unsupported
                                                              : EndingWrite::Unchanged;
        }
    }
    const std::uint64_t newSize = at + ending.size();
    if (files::WriteFullyAt(descriptor, ending.data(), ending.size(), at) &&
        (newSize >= size || files::ResizeFile(descriptor, newSize))) {
        return EndingWrite::Written;
    }
    // This also undoes a failed shrink, and resizing to `size` cuts whatever a longer ending had
    // already added past it.
    const bool restored = files::WriteFullyAt(descriptor, old.data(), old.size(), at) &&
                          files::ResizeFile(descriptor, size);
    return restored ? EndingWrite::Unchanged : EndingWrite::Damaged;
}

}  // namespace tags
