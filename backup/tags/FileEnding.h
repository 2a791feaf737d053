#pragma once

#include <cstdint>
#include <string>

namespace tags {

enum class EndingWrite {
    Written,      // the file now ends with the new bytes
    Unsupported,  // the file system cannot take room beforehand; nothing was written
    Unchanged,    // a read or a write failed and the file is byte for byte as it was
    Damaged,      // a write failed and the old ending could not be put back
};

// Replaces the bytes of the file open at `descriptor` (for reading and writing, `size` bytes
// long) from `at` to its end with `ending`, growing or shortening the file. Room for a longer
// ending is taken before anything is written, so a full disk changes nothing; the old ending
// is kept in memory and written back when a write fails halfway (a file size limit, a failing
// disk). Memory: both endings.
EndingWrite ReplaceEnding(int descriptor, std::uint64_t size, std::uint64_t at,
                          const std::string& ending);

}  // namespace tags
