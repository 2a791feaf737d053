#pragma once

#include <cstddef>
#include <cstdint>

namespace files {

// Reads exactly `size` bytes at `offset` of the open file, retrying short and interrupted reads.
// False on an error, or when the file ends first (it shrank under the caller).
bool ReadFullyAt(int descriptor, char* data, std::size_t size, std::uint64_t offset);

// Writes all `size` bytes at `offset`, retrying short and interrupted writes. False on an error
// (a full disk, a file size limit, ...); some of the bytes may then be written.
bool WriteFullyAt(int descriptor, const char* data, std::size_t size, std::uint64_t offset);

}  // namespace files
