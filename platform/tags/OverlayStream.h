#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <taglib/tiostream.h>

namespace files {
class PartialFile;
}

namespace tags {

// A TagLib stream over an open file that never writes to that file: writes, insertions and
// removals are kept in memory as edits (a piece table over the file's bytes), and WriteTo
// streams the edited whole into another file. So TagLib can fail halfway without touching
// the original, and inserting before a large media box costs no copy until the end. Memory
// grows with the bytes TagLib writes, not with the file's size.
// One thread at a time; the descriptor is borrowed and must stay open while the stream lives.
class OverlayStream : public TagLib::IOStream {
public:
    // `descriptor` is read with pread; `size` is the file's length; `name` is what name()
    // reports.
    OverlayStream(int descriptor, std::uint64_t size, std::string name);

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
    // kernel where it can). False when a read or a write failed.
    bool WriteTo(files::PartialFile& out) const;

private:
    struct Piece {
        std::uint64_t length;
        bool added;          // from added_ rather than from the file
        std::uint64_t from;  // offset in the file or in added_
    };

    // Replaces `removed` bytes at `start` (start <= length_) with `size` bytes of `data`.
    void Replace(std::uint64_t start, std::uint64_t removed, const char* data, std::size_t size);
    // Index of the piece that begins at `offset` (<= length_), splitting one if needed;
    // pieces_.size() for the end.
    std::size_t SplitAt(std::uint64_t offset);
    bool ReadFile(std::uint64_t offset, char* data, std::size_t size) const;

    int descriptor_;
    std::string name_;
    std::vector<Piece> pieces_;
    std::string added_;
    std::uint64_t length_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

}  // namespace tags
