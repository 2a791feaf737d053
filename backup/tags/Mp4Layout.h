#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TagLib {
class IOStream;
}

namespace tags {

class OverlayStream;

// A top-level `mdat` box: where the audio is.
struct MediaBox {
    std::uint64_t offset = 0;  // of the box's first byte
    std::uint64_t size = 0;    // of the whole box
};

struct Mp4Layout {
    // Why the bytes are not an MP4 file whose tags TagLib can rewrite safely, in a few English
    // words; empty when they are.
    std::string problem;
    std::vector<MediaBox> media;  // in file order; filled when `problem` is empty
    std::uint64_t movieSize = 0;  // of the whole `moov` box, when `problem` is empty
};

// Reads the box structure of the whole of `stream` (its position moves). The bytes must begin
// with an `ftyp` box; the top-level boxes must fill them exactly (one cut short, or bytes after
// the last box, fail them), exactly one must be `moov` and none `moof` (a fragmented file).
// Inside every box that TagLib reads as a list of boxes (moov, trak, udta, meta, ilst, ...) the
// children must fill their parent exactly, at most 16 levels deep, and every chunk offset
// table (stco, co64), whose entries TagLib rewrites when data moves, must hold as many entries
// as it claims.
Mp4Layout InspectMp4(TagLib::IOStream& stream);

// Whether the edited `stream`, laid out as `after`, still holds the media boxes of `before` (the
// layout of the file under it): as many, in order, each the same size and its every byte the
// file's own, unedited, wherever the edit moved it.
bool MediaKept(const Mp4Layout& before, const Mp4Layout& after, const OverlayStream& stream);

}  // namespace tags
