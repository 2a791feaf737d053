/*
 * Recognizes an out-of-space error, whether the disk or the user's quota is full.
 */
#include "platform/files/FileErrors.h"

#include <cerrno>

namespace files {

bool IsOutOfSpace(const std::error_code& error) {
    // EDQUOT has no std::errc name, so its raw value is matched in both the generic and the system
    // category.
    return error == std::errc::no_space_on_device ||
           (error.category() == std::generic_category() && error.value() == EDQUOT) ||
           (error.category() == std::system_category() && error.value() == EDQUOT);
}

}  // namespace files
