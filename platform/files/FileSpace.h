#pragma once

#include <cstdint>
#include <system_error>

namespace files {

// Takes room on the disk for the `length` bytes at `offset` of the open file before they are
// written, so that writing them cannot fail for want of space; the file's size stays as it is.
// None when the room is taken; std::errc::operation_not_supported when the file system cannot
// take room beforehand (nothing is taken); the system's error otherwise (no_space_on_device, ...).
std::error_code ReserveSpace(int descriptor, std::uint64_t offset, std::uint64_t length);

// Cuts the open file to `size` bytes, or extends it with zeros; false when the system refused.
bool ResizeFile(int descriptor, std::uint64_t size);

}  // namespace files
