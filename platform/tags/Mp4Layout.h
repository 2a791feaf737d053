#pragma once

#include <cstdint>
#include <string>

namespace tags {

// Why the file open on `descriptor` (`size` bytes long, read with pread) is not an MP4 file
// whose tags can be rewritten safely; empty when it is. It must begin with an `ftyp` box, its
// top-level boxes must fill it exactly (one cut short, or bytes after the last box, fail it)
// and exactly one of them must be the `moov` box. Short English reasons.
std::string Mp4LayoutProblem(int descriptor, std::uint64_t size);

}  // namespace tags
