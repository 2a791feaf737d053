/*
 * Implements the piece table behind OverlayStream. pieces_ lists, in stream order, runs of bytes
 * taken either from the file or from added_, and their lengths sum to length_. Each edit goes
 * through Replace, which splits pieces at the edit's two ends with SplitAt, drops the pieces
 * between, and inserts or grows one added piece; the file itself is only read. Reads walk the
 * pieces from the start, and WriteTo, Unedited, UneditedPrefix and ReadTail walk the same table to
 * check or produce the final bytes.
 */
#include "platform/tags/OverlayStream.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/files/PartialFile.h"
#include "platform/files/PositionedIo.h"

namespace tags {

OverlayStream::OverlayStream(int descriptor, std::uint64_t size, std::string name)
    : descriptor_(descriptor), name_(std::move(name)), length_(size) {
    // An empty file starts with no pieces at all, rather than one of length zero.
    if (size > 0) pieces_.push_back({.length = size, .added = false, .from = 0});
}

TagLib::FileName OverlayStream::name() const { return name_.c_str(); }

bool OverlayStream::ReadFile(std::uint64_t offset, char* data, std::size_t size) const {
    // A file that ends early shrank under us: as much a failure as an error.
    return files::ReadFullyAt(descriptor_, data, size, offset);
}

TagLib::ByteVector OverlayStream::readBlock(unsigned long length) {
    if (position_ >= length_ || length == 0) return {};
    // Clamped to what is left and to ByteVector's unsigned int size; at position 90 of 100, asking
    // for 50 reads 10.
    const std::uint64_t wanted = std::min<std::uint64_t>(
        {length, length_ - position_, std::numeric_limits<unsigned int>::max()});
    TagLib::ByteVector result(static_cast<unsigned int>(wanted));
    char* out = result.data();
    std::uint64_t pieceStart = 0;
    std::uint64_t done = 0;
    // Pieces before the position are passed over by summing their lengths. In the first piece
    // read, skip is the offset into it; later pieces give skip 0, since `at` then equals
    // pieceStart.
    for (const Piece& piece : pieces_) {
        const std::uint64_t pieceEnd = pieceStart + piece.length;
        const std::uint64_t at = position_ + done;
        if (at < pieceEnd) {
            const std::uint64_t skip = at - pieceStart;
            const std::size_t count =
                static_cast<std::size_t>(std::min(piece.length - skip, wanted - done));
            if (piece.added) {
                std::copy_n(added_.data() + piece.from + skip, count, out + done);
            } else if (!ReadFile(piece.from + skip, out + done, count)) {
                // A failed read returns nothing, leaves the position where it was and marks the
                // stream failed.
                failed_ = true;
                return {};
            }
            done += count;
            if (done == wanted) break;
        }
        pieceStart = pieceEnd;
    }
    position_ += done;
    return result;
}

// With pieces [100 file bytes from 0], SplitAt(40) makes [40 from 0][60 from 40] and returns 1;
// calling SplitAt(40) again returns 1 without splitting.
std::size_t OverlayStream::SplitAt(std::uint64_t offset) {
    std::uint64_t pieceStart = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        if (offset == pieceStart) return i;
        const Piece piece = pieces_[i];
        if (offset < pieceStart + piece.length) {
            const std::uint64_t head = offset - pieceStart;
            pieces_[i].length = head;
            pieces_.insert(
                pieces_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                {.length = piece.length - head, .added = piece.added, .from = piece.from + head});
            return i + 1;
        }
        pieceStart += piece.length;
    }
    return pieces_.size();
}

void OverlayStream::Replace(std::uint64_t start, std::uint64_t removed, const char* data,
                            std::size_t size) {
    const std::size_t first = SplitAt(start);
    // The second split lands at or after index `first`, so that index stays valid.
    const std::size_t last = SplitAt(start + removed);
    pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(first),
                  pieces_.begin() + static_cast<std::ptrdiff_t>(last));
    if (size > 0) {
        // TagLib rewrites tables entry by entry in a row: growing the piece just written keeps
        // the table short.
        Piece* previous = first > 0 ? &pieces_[first - 1] : nullptr;
        // Growing is allowed only when the previous piece ends at added_'s current end, so the new
        // bytes appended to added_ directly follow its own.
        if (previous && previous->added && previous->from + previous->length == added_.size()) {
            previous->length += size;
        } else {
            pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(first),
                           {.length = size, .added = true, .from = added_.size()});
        }
        added_.append(data, size);
    }
    length_ = length_ - removed + size;
}

void OverlayStream::writeBlock(const TagLib::ByteVector& data) {
    if (position_ > length_) {
        failed_ = true;
        return;
    }
    // Bytes up to the end are overwritten and the rest appended; writing 10 bytes at position 95
    // of 100 replaces 5 and grows the stream to 105.
    const std::uint64_t overwritten = std::min<std::uint64_t>(data.size(), length_ - position_);
    Replace(position_, overwritten, data.data(), data.size());
    position_ += data.size();
}

void OverlayStream::insert(const TagLib::ByteVector& data, unsigned long start,
                           unsigned long replace) {
    if (start > length_) {
        failed_ = true;
        return;
    }
    Replace(start, std::min<std::uint64_t>(replace, length_ - start), data.data(), data.size());
    position_ = start + data.size();
}

void OverlayStream::removeBlock(unsigned long start, unsigned long length) {
    // A start at or past the end removes nothing, and unlike insert it does not mark the stream
    // failed.
    if (start >= length_) return;
    Replace(start, std::min<std::uint64_t>(length, length_ - start), nullptr, 0);
}

void OverlayStream::seek(long offset, Position p) {
    // A target before 0, or one that overflows long, is ignored. A position past the end is kept,
    // and reads there return nothing.
    const long base = p == Current ? tell() : p == End ? static_cast<long>(length_) : 0;
    long target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return;
    position_ = static_cast<std::uint64_t>(target);
}

long OverlayStream::tell() const { return static_cast<long>(position_); }

long OverlayStream::length() { return static_cast<long>(length_); }

void OverlayStream::truncate(long length) {
    if (length < 0 || static_cast<std::uint64_t>(length) > length_) {
        failed_ = true;
        return;
    }
    Replace(static_cast<std::uint64_t>(length), length_ - static_cast<std::uint64_t>(length),
            nullptr, 0);
}

bool OverlayStream::Unedited(std::uint64_t at, std::uint64_t from, std::uint64_t length) const {
    // Checked by subtraction so that at + length cannot overflow; a zero length at or before the
    // end is true.
    if (at > length_ || length > length_ - at) return false;
    std::uint64_t pieceStart = 0;
    for (const Piece& piece : pieces_) {
        if (length == 0) break;
        const std::uint64_t pieceEnd = pieceStart + piece.length;
        if (at < pieceEnd) {
            // Each piece the range touches must be file bytes continuing exactly at `from`; a file
            // piece shifted by an insertion before it fails.
            if (piece.added || piece.from + (at - pieceStart) != from) return false;
            const std::uint64_t count = std::min(pieceEnd - at, length);
            at += count;
            from += count;
            length -= count;
        }
        pieceStart = pieceEnd;
    }
    return length == 0;
}

std::uint64_t OverlayStream::UneditedPrefix() const {
    std::uint64_t prefix = 0;
    for (const Piece& piece : pieces_) {
        // Stops at the first added piece or the first file piece not at its own offset; after
        // inserting 5 bytes at 40, the prefix is 40.
        if (piece.added || piece.from != prefix) break;
        prefix += piece.length;
    }
    return prefix;
}

bool OverlayStream::ReadTail(std::uint64_t at, std::string& out) const {
    out.clear();
    if (at > length_) return false;
    out.reserve(length_ - at);
    std::uint64_t pieceStart = 0;
    for (const Piece& piece : pieces_) {
        const std::uint64_t pieceEnd = pieceStart + piece.length;
        if (at < pieceEnd) {
            // Only the first piece reached can start before `at`; the later ones are taken whole.
            const std::uint64_t skip = at > pieceStart ? at - pieceStart : 0;
            const std::size_t count = static_cast<std::size_t>(piece.length - skip);
            if (piece.added) {
                out.append(added_, piece.from + skip, count);
            } else {
                const std::size_t end = out.size();
                out.resize(end + count);
                if (!ReadFile(piece.from + skip, out.data() + end, count)) return false;
            }
        }
        pieceStart = pieceEnd;
    }
    return true;
}

bool OverlayStream::WriteTo(files::PartialFile& out) const {
    for (const Piece& piece : pieces_) {
        // Pieces are written in stream order, so `out` receives exactly length_ bytes when every
        // write succeeds.
        const bool written = piece.added ? out.Write(added_.data() + piece.from, piece.length)
                                         : out.CopyFrom(descriptor_, piece.from, piece.length);
        if (!written) return false;
    }
    return true;
}

}  // namespace tags
