/*
 * Walks the top-level boxes of an MP4 file by their size headers, without loading their contents,
 * to decide whether its tags may be rewritten; an empty string means yes. ReadAt is a pread loop
 * that stops early at end of file, so a short count marks a cut-short file.
 */
#include "platform/tags/Mp4Layout.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace tags {
namespace {

constexpr char kNotMp4[] = "not an MP4 file";
constexpr char kDamaged[] = "the MP4 file is damaged or cut short";

std::uint64_t BigEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// Reads up to `size` bytes at `offset`; the count read, or -1 on an error.
ssize_t ReadAt(int descriptor, std::uint64_t offset, unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(descriptor, data + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

std::string Mp4LayoutProblem(int descriptor, std::uint64_t size) {
    if (size < 8) return kNotMp4;
    int movies = 0;
    for (std::uint64_t offset = 0; offset < size;) {
        unsigned char header[16];
        const std::uint64_t left = size - offset;
        if (left < 8) return kDamaged;
        // A 16-byte header, with room for a 64-bit size, is read only where 16 bytes remain;
        // nearer the end just 8 are read.
        const std::size_t wanted = left < sizeof header ? 8 : sizeof header;
        const ssize_t got = ReadAt(descriptor, offset, header, wanted);
        if (got < 0) return std::string("cannot read the file: ") + std::strerror(errno);
        if (static_cast<std::size_t>(got) < wanted) return kDamaged;
        if (offset == 0 && std::memcmp(header + 4, "ftyp", 4) != 0) return kNotMp4;
        std::uint64_t boxSize = BigEndian(header, 4);
        std::uint64_t headerSize = 8;
        // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the end of the
        // file.
        if (boxSize == 1) {
            if (wanted < 16) return kDamaged;
            boxSize = BigEndian(header + 8, 8);
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = left;  // the last box runs to the end of the file
        }
        // At offset 0 a size that is bogus marks the file as not MP4 rather than damaged.
        if (boxSize < headerSize || boxSize > left) return offset == 0 ? kNotMp4 : kDamaged;
        if (std::memcmp(header + 4, "moov", 4) == 0) ++movies;
        offset += boxSize;
    }
    // No moov, or more than one, both count as damaged; for example, a 24-byte file holding only a
    // 24-byte ftyp box passes the walk but fails here.
    if (movies != 1) return kDamaged;
    return {};
}

}  // namespace tags
