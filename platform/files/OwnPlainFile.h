#pragma once

#include <sys/stat.h>
#include <unistd.h>

namespace files {

// Whether `status` (of lstat or fstat) is of a file this process may keep writing in place
// without reaching anything else: a regular file (never a link, a device or a FIFO) of this
// process's user, with no second name through which writing it would change another file.
inline bool IsOwnPlainFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

}  // namespace files
