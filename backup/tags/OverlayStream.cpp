/*
 * Presents a file to TagLib as a stream whose edits never touch the file. The stream is a sequence
 * of pieces, each a run of the file (`from` is a file offset) or of the append-only `added_`
 * buffer. Writes, inserts, removals and truncation only split, trim, erase or add pieces through
 * Replace. Reads walk the pieces from a cursor kept after the last lookup and fetch file runs
 * through a small read-ahead cache. Each edit first passes Spend, which throws Refused once a stop
 * is requested or the budget set by Limit runs out. Unedited, UneditedPrefix and ReadTail then
 * inspect the result, and WriteTo copies it into a PartialFile.
 */
#include "backup/tags/OverlayStream.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "platform/files/PartialFile.h"
#include "platform/files/PositionedIo.h"

namespace tags {

namespace {

// How much of the file WriteTo copies between looks at the stop.
constexpr std::uint64_t kCopySlice = 8 << 20;
// How much of the file one read brings into the cache.
constexpr std::uint64_t kReadAhead = 64 << 10;

}  // namespace

OverlayStream::OverlayStream(int descriptor, std::uint64_t size, std::string name)
    : descriptor_(descriptor), fileSize_(size), name_(std::move(name)), length_(size) {
    // An empty file has no pieces, so the cursor starts at the end of the list with start 0.
    if (size > 0) pieces_.push_back({.length = size, .added = false, .from = 0});
    cursor_ = {pieces_.begin(), 0};
}

TagLib::FileName OverlayStream::name() const { return name_.c_str(); }

void OverlayStream::Limit(std::uint64_t bytes) { budget_ = bytes; }

void OverlayStream::StopOn(std::stop_token stop) { stop_ = std::move(stop); }

// Each edit costs its byte count plus kEditCost, so even a long run of zero-byte removals runs the
// budget out. Subtracting kEditCost only after checking `budget_ < kEditCost` keeps the unsigned
// arithmetic from wrapping. A refusal zeroes the budget, so every later edit is refused as well.
void OverlayStream::Spend(std::uint64_t bytes) {
    const char* refusal = nullptr;
    if (stop_.stop_requested()) {
        refusal = kStoppedReason;
    } else if (budget_ < kEditCost || bytes > budget_ - kEditCost) {
        // Only a broken file makes TagLib edit much more than the tags and the movie box hold.
        refusal = kTagLibOverwrites;
    }
    if (refusal) {
        failed_ = true;
        budget_ = 0;
        throw Refused(refusal);
    }
    budget_ -= bytes + kEditCost;
}

// A read of kReadAhead bytes or more goes straight to the file. A smaller read that misses refills
// the cache from `offset`, taking up to 64 KiB but no more than the file holds: 100 bytes before
// the end, the cache is 100 bytes long.
bool OverlayStream::ReadFile(std::uint64_t offset, char* data, std::size_t size) const {
    // A file that ends early shrank under us: as much a failure as an error.
    if (size >= kReadAhead) return files::ReadFullyAt(descriptor_, data, size, offset);
    if (offset < cacheAt_ || offset - cacheAt_ + size > cache_.size()) {
        cache_.resize(static_cast<std::size_t>(
            std::min(kReadAhead, std::max(fileSize_, offset + size) - offset)));
        if (!files::ReadFullyAt(descriptor_, cache_.data(), cache_.size(), offset)) {
            cache_.clear();
            return false;
        }
        cacheAt_ = offset;
    }
    std::copy_n(cache_.data() + (offset - cacheAt_), size, data);
    return true;
}

// The cursor only moves forward, so a lookup behind it starts again from the first piece. At or
// past `length_`, it returns the end of the list with start equal to `length_`.
OverlayStream::Place OverlayStream::Find(std::uint64_t offset) {
    if (offset < cursor_.start) cursor_ = {pieces_.begin(), 0};
    while (cursor_.piece != pieces_.end() && offset >= cursor_.start + cursor_.piece->length) {
        cursor_.start += cursor_.piece->length;
        ++cursor_.piece;
    }
    return cursor_;
}

TagLib::ByteVector OverlayStream::readBlock(unsigned long length) {
    if (stop_.stop_requested()) {
        failed_ = true;
        return {};
    }
    if (position_ >= length_ || length == 0) return {};
    // The count is capped at what fits ByteVector's unsigned size and at what is left, so the loop
    // below never runs past the last piece.
    const std::uint64_t wanted = std::min<std::uint64_t>(
        {length, length_ - position_, std::numeric_limits<unsigned int>::max()});
    TagLib::ByteVector result(static_cast<unsigned int>(wanted));
    char* out = result.data();
    Place place = Find(position_);
    std::uint64_t done = 0;
    for (; done < wanted; place.start += place.piece->length, ++place.piece) {
        const Piece& piece = *place.piece;
        const std::uint64_t skip = position_ + done - place.start;
        const auto count = static_cast<std::size_t>(std::min(piece.length - skip, wanted - done));
        if (piece.added) {
            std::copy_n(added_.data() + piece.from + skip, count, out + done);
        } else if (!ReadFile(piece.from + skip, out + done, count)) {
            failed_ = true;
            return {};
        }
        done += count;
    }
    position_ += done;
    return result;
}

// Replaces the `removed` bytes at `start` with `size` new ones. The caller keeps `start + removed`
// within `length_`.
void OverlayStream::Replace(std::uint64_t start, std::uint64_t removed, const char* data,
                            std::size_t size) {
    Place place = Find(start);
    // This path applies only when the rewritten bytes lie wholly inside one added piece.
    if (removed == size && size > 0 && place.piece != pieces_.end() && place.piece->added &&
        start + size <= place.start + place.piece->length) {
        // Bytes written before are written again (TagLib renumbering a table twice): in their
        // own room, so that rewriting costs no memory.
        std::copy_n(data, size, added_.data() + place.piece->from + (start - place.start));
        return;
    }
    auto next = place.piece;
    if (next != pieces_.end() && place.start < start) {
        // Split, so that a piece begins at `start`.
        const std::uint64_t head = start - place.start;
        const Piece tail{
            .length = next->length - head, .added = next->added, .from = next->from + head};
        next->length = head;
        next = pieces_.insert(std::next(next), tail);
    }
    // Whole pieces inside the removed range are erased, and a piece reaching past it loses only
    // its head.
    for (std::uint64_t left = removed; left > 0;) {  // removed <= length_ - start
        if (next->length <= left) {
            left -= next->length;
            next = pieces_.erase(next);
        } else {
            next->from += left;
            next->length -= left;
            left = 0;
        }
    }
    if (size > 0) {
        // TagLib rewrites tables entry by entry in a row: growing the piece just written keeps
        // the list short.
        const auto previous = next == pieces_.begin() ? pieces_.end() : std::prev(next);
        // Merging is possible only when the previous piece ends at the end of `added_`, because
        // the new bytes are appended right after it.
        if (previous != pieces_.end() && previous->added &&
            previous->from + previous->length == added_.size()) {
            previous->length += size;
        } else {
            pieces_.insert(next, {.length = size, .added = true, .from = added_.size()});
        }
        added_.append(data, size);
    }
    length_ = length_ - removed + size;
    // The piece after the edit: where a run of writes goes on.
    cursor_ = {next, start + size};
}

// From `position_`, the write overwrites up to the stream's end and extends the stream with the
// rest. A position past the end marks the stream failed rather than leaving a gap.
void OverlayStream::writeBlock(const TagLib::ByteVector& data) {
    Spend(data.size());
    if (position_ > length_) {
        failed_ = true;
        return;
    }
    const std::uint64_t overwritten = std::min<std::uint64_t>(data.size(), length_ - position_);
    Replace(position_, overwritten, data.data(), data.size());
    position_ += data.size();
}

void OverlayStream::insert(const TagLib::ByteVector& data, unsigned long start,
                           unsigned long replace) {
    Spend(data.size());
    if (start > length_) {
        failed_ = true;
        return;
    }
    // `replace` is clamped so that a count reaching past the end removes only up to the end.
    Replace(start, std::min<std::uint64_t>(replace, length_ - start), data.data(), data.size());
    position_ = start + data.size();
}

void OverlayStream::removeBlock(unsigned long start, unsigned long length) {
    Spend(0);
    // Removing at or past the end changes nothing, but it is still charged by Spend.
    if (start >= length_) return;
    Replace(start, std::min<std::uint64_t>(length, length_ - start), nullptr, 0);
}

void OverlayStream::seek(long offset, Position p) {
    const long base = p == Current ? tell() : p == End ? static_cast<long>(length_) : 0;
    long target = 0;
    // A target that overflows or is negative is ignored, and the position stays as it was. A
    // position past the end is allowed; readBlock then returns nothing.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return;
    position_ = static_cast<std::uint64_t>(target);
}

long OverlayStream::tell() const { return static_cast<long>(position_); }

long OverlayStream::length() { return static_cast<long>(length_); }

// Truncation can only shorten the stream; a longer or negative length marks the stream failed.
void OverlayStream::truncate(long length) {
    Spend(0);
    if (length < 0 || static_cast<std::uint64_t>(length) > length_) {
        failed_ = true;
        return;
    }
    Replace(static_cast<std::uint64_t>(length), length_ - static_cast<std::uint64_t>(length),
            nullptr, 0);
}

// True when stream bytes [at, at+length) are file bytes [from, from+length) in the same order.
// Crossing pieces is allowed as long as each continues the file run. For example, pieces {file
// 0..99}{file 100..199} give Unedited(50, 50, 100) true.
bool OverlayStream::Unedited(std::uint64_t at, std::uint64_t from, std::uint64_t length) const {
    if (at > length_ || length > length_ - at) return false;
    std::uint64_t pieceStart = 0;
    for (const Piece& piece : pieces_) {
        if (length == 0) break;
        const std::uint64_t pieceEnd = pieceStart + piece.length;
        if (at < pieceEnd) {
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

// Counts the leading stream bytes that still sit at their own file offset. It stops at the first
// added piece or at the first piece taken from elsewhere in the file.
std::uint64_t OverlayStream::UneditedPrefix() const {
    std::uint64_t prefix = 0;
    for (const Piece& piece : pieces_) {
        if (piece.added || piece.from != prefix) break;
        prefix += piece.length;
    }
    return prefix;
}

// Fills `out` with the edited stream from `at` to its end, reading file pieces through the cache.
// False on a bad offset or a failed read.
bool OverlayStream::ReadTail(std::uint64_t at, std::string& out) const {
    out.clear();
    if (at > length_) return false;
    out.reserve(length_ - at);
    std::uint64_t pieceStart = 0;
    for (const Piece& piece : pieces_) {
        const std::uint64_t pieceEnd = pieceStart + piece.length;
        if (at < pieceEnd) {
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

// Added pieces are written in one call. File pieces are copied in 8 MiB slices, with a stop
// checked between slices, so a stop ends the copy with false.
bool OverlayStream::WriteTo(files::PartialFile& out) const {
    for (const Piece& piece : pieces_) {
        if (piece.added) {
            if (!out.Write(added_.data() + piece.from, piece.length)) return false;
            continue;
        }
        for (std::uint64_t done = 0; done < piece.length;) {
            if (stop_.stop_requested()) return false;
            const std::uint64_t count = std::min(kCopySlice, piece.length - done);
            if (!out.CopyFrom(descriptor_, piece.from + done, count)) return false;
            done += count;
        }
    }
    return true;
}

}  // namespace tags
