/*
 * Steps through the top-level MP4 boxes by their big-endian sizes to the "mdat" box, inserts
 * fixed-seed random filler at that box's end and rewrites its size to cover the filler.
 */
#include "bench/support/GrownSong.h"

#include <cstdint>
#include <cstdlib>
#include <random>

namespace benchsupport {
namespace {

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

std::string GrownSong(const std::string& small, std::size_t bytes) {
    if (small.empty() || bytes < small.size()) std::abort();
    std::size_t offset = 0;
    while (small.compare(offset + 4, 4, "mdat") != 0) {
        const std::uint32_t box = BigEndian32(small, offset);
        if (box < 8 || offset + box + 8 > small.size()) std::abort();
        offset += box;
    }
    const std::size_t size = BigEndian32(small, offset);
    // Example: a 1,000-byte file with a 600-byte mdat, grown to 5,000 bytes, gives a new size of
    // 4,600 and 4,000 filler bytes, so the song ends up exactly 5,000 long.
    const std::size_t grown = size + bytes - small.size();
    std::string filler(grown - size, '\0');
    std::mt19937 random(1);
    for (char& c : filler) c = static_cast<char>(random());
    std::string song = small.substr(0, offset + size) + filler + small.substr(offset + size);
    for (int i = 0; i < 4; ++i) song[offset + i] = static_cast<char>(grown >> (24 - 8 * i));
    return song;
}

}  // namespace benchsupport
