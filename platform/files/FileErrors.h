#pragma once

#include <system_error>

namespace files {

// Whether a write failed for want of room: the disk is full, or the user's quota on it is.
bool IsOutOfSpace(const std::error_code& error);

}  // namespace files
