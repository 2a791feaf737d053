#include "backup/tags/SongComment.h"

#include <cstdint>
#include <string_view>

#include "platform/files/FileDescriptor.h"
#include "platform/files/FileStatus.h"
#include "platform/files/PositionedIo.h"

namespace tags {
namespace {

// Boxes looked at in all before the walk gives up: a tagged song has a few dozen on the path.
constexpr int kMaxBoxes = 4096;

constexpr std::uint32_t TypeOf(std::string_view name) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

std::uint64_t BigEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// A box's contents: the bytes after its header.
struct Contents {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

class BoxWalk {
public:
    explicit BoxWalk(int descriptor) : descriptor_(descriptor) {}

    // The contents of the first box of type `type` among the boxes that fill `within` (from its
    // start); nullopt when none is there, a box does not fit, or too many boxes were looked at.
    std::optional<Contents> Find(Contents within, std::uint32_t type) {
        std::uint64_t at = within.begin;
        while (within.end - at >= 8) {
            if (++boxes_ > kMaxBoxes) return std::nullopt;
            unsigned char header[16];
            if (!files::ReadFullyAt(descriptor_, reinterpret_cast<char*>(header), 8, at)) {
                return std::nullopt;
            }
            std::uint64_t size = BigEndian(header, 4);
            std::uint64_t headerSize = 8;
            if (size == 1) {
                // A 64-bit size follows the type.
                if (within.end - at < 16 ||
                    !files::ReadFullyAt(descriptor_, reinterpret_cast<char*>(header + 8), 8,
                                        at + 8)) {
                    return std::nullopt;
                }
                size = BigEndian(header + 8, 8);
                headerSize = 16;
            } else if (size == 0) {
                size = within.end - at;  // to the end of its parent
            }
            if (size < headerSize || size > within.end - at) return std::nullopt;
            if (BigEndian(header + 4, 4) == type) return Contents{at + headerSize, at + size};
            at += size;
        }
        return std::nullopt;
    }

    bool Read(std::uint64_t at, char* into, std::size_t count) {
        return files::ReadFullyAt(descriptor_, into, count, at);
    }

private:
    int descriptor_;
    int boxes_ = 0;
};

std::optional<std::string> CommentIn(int descriptor, std::uint64_t fileSize) {
    BoxWalk walk(descriptor);
    std::optional<Contents> box = Contents{0, fileSize};
    for (const std::string_view type : {"moov", "udta", "meta"}) {
        box = walk.Find(*box, TypeOf(type));
        if (!box) return std::nullopt;
    }
    // iTunes' meta is a full box (version and flags before its children); QuickTime's is not,
    // and begins with its handler box.
    char start[8];
    if (box->end - box->begin < 8 || !walk.Read(box->begin, start, 8)) return std::nullopt;
    if (std::string_view(start + 4, 4) != "hdlr") box->begin += 4;
    for (const std::string_view type : {"ilst", "\251cmt", "data"}) {
        box = walk.Find(*box, TypeOf(type));
        if (!box) return std::nullopt;
    }
    // The data box: a version byte, a 24-bit type (1: UTF-8), a locale, then the text.
    unsigned char kind[8];
    if (box->end - box->begin < 8 || !walk.Read(box->begin, reinterpret_cast<char*>(kind), 8) ||
        BigEndian(kind, 4) != 1) {
        return std::nullopt;
    }
    const std::uint64_t length = box->end - box->begin - 8;
    if (length > kMaxSongCommentBytes) return std::nullopt;
    std::string comment(static_cast<std::size_t>(length), '\0');
    if (!walk.Read(box->begin + 8, comment.data(), comment.size())) return std::nullopt;
    return comment;
}

}  // namespace

std::optional<std::string> ReadSongComment(const std::filesystem::path& file) {
    const files::FileDescriptor opened = files::OpenNoFollow(file, files::FileAccess::Read);
    if (!opened) return std::nullopt;
    try {
        const std::optional<files::FileStatus> status = files::StatusOf(opened.get());
        if (status && status->regular) return CommentIn(opened.get(), status->size);
    } catch (const std::exception&) {
        return std::nullopt;  // no memory for the comment
    }
    return std::nullopt;
}

}  // namespace tags
