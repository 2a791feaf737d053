#pragma once

#include <cstddef>

namespace files {

// Longest file name, in bytes, that Linux file systems accept (and well within Windows' 255
// UTF-16 units): a name made from someone's text is cut to fit it.
inline constexpr std::size_t kMaxFileNameBytes = 255;

}  // namespace files
