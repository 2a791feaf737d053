#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <stdexcept>
#include <stop_token>
#include <string>

#include <taglib/tiostream.h>

#include "backup/tags/TagReasons.h"

namespace files {
class PartialFile;
}

namespace tags {

// A TagLib stream over an open file that never writes to that file: writes, insertions and
// removals are kept in memory as edits (a piece table over the file's bytes), and WriteTo
// streams the edited whole into another file. So TagLib can fail halfway without touching
// the original, and inserting before a large media box costs no copy until the end. Memory
// grows with the bytes TagLib writes (plus a read-ahead of 64 KiB), not with the file's size;
// rewriting bytes written before reuses their room. Runs of neighbouring reads and writes
// (TagLib renumbering a table) cost each a constant time, whatever the number of edits.
// One thread at a time; not copyable; the descriptor is borrowed and must stay open while the
// stream lives.
class OverlayStream : public TagLib::IOStream {
public:
    // Thrown out of an edit when the stream refuses it (see Limit and StopOn); TagLib lets it
    // pass, which ends whatever loop it is in. what() is the reason, in a few English words.
    class Refused : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // `descriptor` is read with pread; `size` is the file's length; `name` is what name()
    // reports.
    OverlayStream(int descriptor, std::uint64_t size, std::string name);
    OverlayStream(const OverlayStream&) = delete;
    OverlayStream& operator=(const OverlayStream&) = delete;

    // Bounds the edits from now on: each edit (write, insertion, removal, truncation) costs its
    // bytes plus kEditCost, and the one that would pass `bytes` in all throws Refused, as does
    // every later one; the stream is then failed. Unbounded until called.
    void Limit(std::uint64_t bytes);
    // Once `stop` is requested, every read gives nothing and fails the stream (TagLib, reading
    // nothing, ends its reading at once), every edit throws Refused (kStoppedReason), and
    // WriteTo ends early.
    void StopOn(std::stop_token stop);
    static constexpr std::uint64_t kEditCost = 4;

    TagLib::FileName name() const override;
    // Reads from the current position; fewer bytes at the end of the stream.
    TagLib::ByteVector readBlock(unsigned long length) override;
    // Overwrites from the current position, growing the stream at its end.
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0,
                unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override { return false; }
    bool isOpen() const override { return true; }
    // A position before the start is refused (the position stays), as a file stream does.
    void seek(long offset, Position p = Beginning) override;
    long tell() const override;
    long length() override;
    // Shortens the stream; growing it is refused and marks the stream failed.
    void truncate(long length) override;

    // True once a read of the file failed or an edit started past the end of the stream: the
    // edited bytes are then not what TagLib meant and must not be used.
    bool failed() const { return failed_; }

    // Whether the `length` bytes at `at` of the stream are the file's bytes at `from`,
    // untouched by any edit.
    bool Unedited(std::uint64_t at, std::uint64_t from, std::uint64_t length) const;

    // How many of the stream's first bytes are the file's own bytes at the same offsets.
    std::uint64_t UneditedPrefix() const;
    // Sets `out` to the stream's bytes from `at` (<= its length) to its end. False when a read
    // of the file failed.
    bool ReadTail(std::uint64_t at, std::string& out) const;

    // Appends the edited bytes to `out`, the unchanged ranges copied from the file (inside the
    // kernel where it can). False when a read or a write failed, or the stop given to StopOn was
    // requested (checked between slices of a few MiB).
    bool WriteTo(files::PartialFile& out) const;

private:
    struct Piece {
        std::uint64_t length;
        bool added;          // from added_ rather than from the file
        std::uint64_t from;  // offset in the file or in added_; no two pieces share added_ bytes
    };
    using Pieces = std::list<Piece>;
    // A piece and the stream offset it begins at; pieces_.end() begins at length_.
    struct Place {
        Pieces::iterator piece;
        std::uint64_t start;
    };

    // The piece holding `offset` (<= length_), or the end; found from the cursor when it lies
    // at or after it, else from the first piece.
    Place Find(std::uint64_t offset);
    // Replaces `removed` bytes at `start` (start <= length_) with `size` bytes of `data`.
    void Replace(std::uint64_t start, std::uint64_t removed, const char* data, std::size_t size);
    // Takes an edit of `bytes` from the budget, or throws Refused.
    void Spend(std::uint64_t bytes);
    bool ReadFile(std::uint64_t offset, char* data, std::size_t size) const;

    int descriptor_;
    std::uint64_t fileSize_;
    std::string name_;
    // The file's bytes from cacheAt_ last read, so that TagLib's reads of a few bytes at a time
    // (a box header, an offset) cost no system call each.
    mutable std::string cache_;
    mutable std::uint64_t cacheAt_ = 0;
    Pieces pieces_;
    Place cursor_;  // the place last found or edited, where TagLib's next access usually is
    std::string added_;
    std::uint64_t length_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
    std::uint64_t budget_ = std::numeric_limits<std::uint64_t>::max();
    std::stop_token stop_;
};

}  // namespace tags
