#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What a kept partial file needs to be continued safely: the validators of the answer its bytes
// came from, kept in a small side file beside it, and the reading of a partial answer's range.
namespace net {

// The validators and length an answer gave for the whole resource.
struct ResumeValidators {
    std::string etag;                     // as sent, quotes (and a weak "W/") included
    std::string lastModified;             // as sent
    std::optional<std::uint64_t> length;  // the whole resource's length, when announced
    // Set in a side file once the kept file holds the whole body and waits for its name: the
    // file's modification time then, in nanoseconds since the epoch. Such a record vouches only
    // for a kept file of `length` bytes that still has that time (one edited since has another).
    std::optional<std::int64_t> completeAt;

    // The If-Range value a continuation may send: a strong ETag, or else the Last-Modified date
    // of an answer that gave no ETag at all; empty when no validator can tell that a later
    // answer is the same resource (a weak ETag is never enough for joining byte ranges).
    std::string Validator() const;
    // True when `answer`'s own validators or length show a different resource than this one.
    bool Contradicts(const ResumeValidators& answer) const;
};

// A header value fit to be kept: at most 256 bytes of printable ASCII (spaces and tabs
// allowed); anything else gives the empty string, which counts as no value.
std::string KeepableHeaderValue(std::string_view value);

// partialFile + ".meta".
std::filesystem::path SideFilePath(const std::filesystem::path& partialFile);

// The record in the side file `path`; nullopt when there is none, it cannot be read, or it is
// not a small well-formed record in a regular file of this user with a single link. A symbolic
// link or other odd thing in its place is removed (the name, never what it points to).
std::optional<ResumeValidators> ReadSideFile(const std::filesystem::path& path);

// Replaces the side file `path` with `record` in one step (never writing through a link that
// stands there); false when it cannot be written.
bool WriteSideFile(const std::filesystem::path& path, const ResumeValidators& record);

// Removes the side file `path` if there is one (never what a link there points to).
void RemoveSideFile(const std::filesystem::path& path);

// A Content-Range of a partial answer: "bytes first-last/complete", complete may be "*".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> complete;  // nullopt for "*"
};
// Nullopt unless `value` is a well-formed, self-consistent byte range (first <= last, and
// last < complete when complete is given).
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace net
