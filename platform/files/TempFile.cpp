/*
 * Owns one temporary file from its creation by mkostemps until it is unlinked. The constructor
 * records the path only when a descriptor came back. WriteAll appends through that descriptor, and
 * the destructor closes it before removing the name.
 */
#include "platform/files/TempFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace files {

TempFile::TempFile(const std::string& folder, const std::string& prefix,
                   const std::string& suffix) {
    std::string name = folder + prefix + "XXXXXX" + suffix;
    // mkostemps rewrites the six X's in place, so it needs a mutable, NUL-terminated copy. The
    // suffix length tells it where they end.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // mkostemps opens with O_CREAT | O_EXCL and mode 0600, retrying on a name that exists.
    file_.reset(::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
    if (file_) path_.assign(buffer.data());
}

TempFile::~TempFile() {
    if (!file_) return;
    file_.reset();
    ::unlink(path_.c_str());
}

bool TempFile::WriteAll(const void* data, std::size_t size) {
    if (!file_) return false;
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(file_.get(), bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace files
