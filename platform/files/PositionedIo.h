#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace files {

// Reads exactly `size` bytes at `offset` of the open file, retrying short and interrupted reads.
// False on an error, or when the file ends first (it shrank under the caller).
bool ReadFullyAt(int descriptor, char* data, std::size_t size, std::uint64_t offset);

// Writes all `size` bytes at `offset`, retrying short and interrupted writes. False on an error
// (a full disk, a file size limit, ...); some of the bytes may then be written.
bool WriteFullyAt(int descriptor, const char* data, std::size_t size, std::uint64_t offset);

// Reads the open file from its start to its end into `bytes` (replacing what it held), however
// far the file grew since its size was last looked at. None when all is read;
// std::errc::file_too_large as soon as the file proves longer than `limit` bytes (`bytes` then
// holds a part); the system's error when a read fails. Throws only std::bad_alloc.
std::error_code ReadWholeFile(int descriptor, std::uint64_t limit, std::string* bytes);

}  // namespace files
