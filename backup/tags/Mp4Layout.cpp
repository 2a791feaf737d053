#include "backup/tags/Mp4Layout.h"

#include <string_view>

#include <taglib/tiostream.h>

#include "backup/tags/OverlayStream.h"
#include "backup/tags/TagReasons.h"

namespace tags {
namespace {

// TagLib moves the base offset of the first movie fragment only, and no fragment index.

// The boxes TagLib reads as lists of boxes (after `skip` bytes of fields of their own) and
// whose sizes it rewrites: a child that does not fit would have it write in the wrong places.
struct Container {
    std::string_view type;
    unsigned skip;
};
constexpr Container kContainers[] = {
    {"moov", 0}, {"trak", 0}, {"mdia", 0}, {"minf", 0}, {"stbl", 0},
    {"stsd", 8}, {"udta", 0}, {"meta", 4}, {"ilst", 0},
};

// Real files nest a few boxes deep; a crafted one could nest deep enough to exhaust the stack
// of TagLib's recursive reader.
constexpr int kMaxDepth = 16;

std::uint64_t BigEndian(const TagLib::ByteVector& bytes, unsigned at, unsigned count) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[static_cast<int>(at + i)]);
    }
    return value;
}

class Walker {
public:
    explicit Walker(TagLib::IOStream& stream) : stream_(stream) {}

    // Why the boxes in [begin, end) do not fill it exactly, nested as TagLib reads them; empty
    // when they do.
    std::string Check(std::uint64_t begin, std::uint64_t end, int depth, Mp4Layout& layout) {
        if (depth > kMaxDepth) return kDamaged;
        for (std::uint64_t offset = begin; offset < end;) {
            const std::uint64_t left = end - offset;
            if (left < 8) return kDamaged;
            const TagLib::ByteVector header = Read(offset, left < 16 ? 8 : 16);
            if (header.isEmpty()) return kDamaged;
            const std::string_view type(header.data() + 4, 4);
            std::uint64_t size = BigEndian(header, 0, 4);
            std::uint64_t headerSize = 8;
            if (size == 1) {
                if (header.size() < 16) return kDamaged;
                size = BigEndian(header, 8, 8);
                headerSize = 16;
            } else if (size == 0 && depth == 0) {
                size = left;  // the last box of the file runs to its end
            }
            if (size < headerSize || size > left) return kDamaged;
            if (depth == 0 && type == "moof") return kFragmented;
            if (depth == 0 && type == "moov") {
                ++movies_;
                layout.movieSize = size;
            }
            if (depth == 0 && type == "mdat") layout.media.push_back({offset, size});
            if (!ChunkTableFits(type, offset, size, headerSize)) return kDamaged;
            for (const Container& container : kContainers) {
                if (type != container.type) continue;
                if (size < headerSize + container.skip) return kDamaged;
                std::string problem =
                    Check(offset + headerSize + container.skip, offset + size, depth + 1, layout);
                if (!problem.empty()) return problem;
            }
            offset += size;
        }
        return {};
    }

    int movies() const { return movies_; }

    // All `size` bytes at `offset`, or none.
    TagLib::ByteVector Read(std::uint64_t offset, unsigned size) {
        stream_.seek(static_cast<long>(offset));
        TagLib::ByteVector bytes = stream_.readBlock(size);
        return bytes.size() == size ? bytes : TagLib::ByteVector();
    }

private:
    // TagLib finds the chunk offsets after an 8-byte header and rewrites as many as the table
    // claims.
    bool ChunkTableFits(std::string_view type, std::uint64_t offset, std::uint64_t size,
                        std::uint64_t headerSize) {
        const std::uint64_t entrySize = type == "stco" ? 4 : type == "co64" ? 8 : 0;
        if (entrySize == 0) return true;
        if (headerSize != 8 || size < 16) return false;
        const TagLib::ByteVector count = Read(offset + 12, 4);
        return !count.isEmpty() && 16 + entrySize * BigEndian(count, 0, 4) <= size;
    }

    TagLib::IOStream& stream_;
    int movies_ = 0;
};

}  // namespace

Mp4Layout InspectMp4(TagLib::IOStream& stream) {
    Walker walker(stream);
    const auto size = static_cast<std::uint64_t>(stream.length());
    const TagLib::ByteVector first = size < 8 ? TagLib::ByteVector() : walker.Read(0, 8);
    if (first.isEmpty() || std::string_view(first.data() + 4, 4) != "ftyp" ||
        BigEndian(first, 0, 4) < 8 || BigEndian(first, 0, 4) > size) {
        return {.problem = kNotMp4};
    }
    Mp4Layout layout;
    layout.problem = walker.Check(0, size, 0, layout);
    if (layout.problem.empty() && walker.movies() != 1) layout.problem = kDamaged;
    if (!layout.problem.empty()) {
        layout.media.clear();
        layout.movieSize = 0;
    }
    return layout;
}

bool MediaKept(const Mp4Layout& before, const Mp4Layout& after, const OverlayStream& stream) {
    if (after.media.size() != before.media.size()) return false;
    for (std::size_t i = 0; i < after.media.size(); ++i) {
        if (after.media[i].size != before.media[i].size ||
            !stream.Unedited(after.media[i].offset, before.media[i].offset, before.media[i].size)) {
            return false;
        }
    }
    return true;
}

}  // namespace tags
