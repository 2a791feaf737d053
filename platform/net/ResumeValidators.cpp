/*
 * Keeps and checks what a partial download needs in order to be resumed. ResumeValidators picks
 * the If-Range validator and detects a changed resource. A small text side file beside the partial
 * file stores one record: WriteSideFile writes a fixed first line and then "key value" lines, and
 * ReadSideFile checks the name on disk and the open descriptor before ParseRecord accepts the
 * text. KeepableHeaderValue filters values on both paths. ParseContentRange reads the range of a
 * partial answer.
 */
#include "platform/net/ResumeValidators.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"
#include "platform/files/PartialFile.h"
#include "platform/files/PositionedIo.h"
#include "text/core/AsciiCase.h"

namespace net {
namespace {

// The record's header line. ParseRecord refuses any text that does not start with it followed by a
// newline.
constexpr std::string_view kFirstLine = "karaoke-partial 1";
constexpr std::size_t kMaxValueBytes = 256;
// Larger side files are refused before reading. A full record with two 256-byte values stays well
// under this size.
constexpr std::size_t kMaxSideFileBytes = 2048;

bool IsWeak(std::string_view etag) { return etag.starts_with("W/"); }

// Accepts only a non-empty run of decimal digits that fits in 64 bits. The first-character check
// turns away an empty piece or a leading space, and from_chars must consume every byte, so "12a"
// or a value above 18446744073709551615 gives nullopt.
std::optional<std::uint64_t> ParseNumber(std::string_view digits) {
    std::uint64_t value = 0;
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.front()))) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

bool IsOwnPlainFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

// The whole record is rejected by any unknown key, empty or unkeepable value, bad number, or line
// without a space. A key given twice keeps its later value.
std::optional<ResumeValidators> ParseRecord(std::string_view text) {
    if (!text.starts_with(kFirstLine) || !text.ends_with('\n')) return std::nullopt;
    text.remove_prefix(kFirstLine.size());
    if (!text.starts_with('\n')) return std::nullopt;
    text.remove_prefix(1);
    ResumeValidators record;
    while (!text.empty()) {
        // The trailing-newline check above means find always succeeds here, so remove_prefix(end +
        // 1) stays in range.
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, space);
        const std::string_view value = line.substr(space + 1);
        // A value is kept only if KeepableHeaderValue returns it unchanged, the same filter
        // WriteSideFile applied.
        if (value.empty() || KeepableHeaderValue(value) != value) return std::nullopt;
        if (key == "etag") {
            record.etag = value;
        } else if (key == "last-modified") {
            record.lastModified = value;
        } else if (key == "length") {
            record.length = ParseNumber(value);
            if (!record.length) return std::nullopt;
        } else if (key == "complete-at") {
            const std::optional<std::uint64_t> time = ParseNumber(value);
            // Example: 9223372036854775808 parses as uint64 but exceeds int64's maximum, so the
            // record is refused instead of wrapping negative.
            if (!time || *time > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
            record.completeAt = static_cast<std::int64_t>(*time);
        } else {
            return std::nullopt;
        }
    }
    return record;
}

}  // namespace

std::string ResumeValidators::Validator() const {
    // Example: etag "W/\"v1\"" gives "" even when lastModified is set, and "\"v1\"" gives itself.
    // With no etag, the Last-Modified string is returned, possibly empty.
    if (!etag.empty()) return IsWeak(etag) ? std::string() : etag;
    return lastModified;
}

bool ResumeValidators::Contradicts(const ResumeValidators& answer) const {
    if (length && answer.length && *length != *answer.length) return true;
    // Known lengths are compared first; an unknown length on either side never contradicts. Once
    // an etag is held, only etags count: an answer with no etag, or with just a different
    // Last-Modified, does not contradict.
    if (!etag.empty()) return !answer.etag.empty() && answer.etag != etag;
    return !answer.lastModified.empty() && answer.lastModified != lastModified;
}

std::string KeepableHeaderValue(std::string_view value) {
    // Example: a 257-byte value, or one holding a newline or a byte of 0x7f and above, gives "".
    // The value "abc\t1" comes back as is.
    if (value.size() > kMaxValueBytes) return {};
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte >= 0x7f) return {};
    }
    return std::string(value);
}

std::filesystem::path SideFilePath(const std::filesystem::path& partialFile) {
    std::filesystem::path side = partialFile;
    side += ".meta";
    return side;
}

std::optional<ResumeValidators> ReadSideFile(const std::filesystem::path& path) {
    // A device or FIFO is never opened: only what looks like a regular file is, and the
    // descriptor's own checks below are the ones that count.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    if (!IsOwnPlainFile(status)) {
        RemoveSideFile(path);
        return std::nullopt;
    }
    std::error_code error;
    const files::FileDescriptor file = files::OpenNoFollow(path, files::FileAccess::Read, &error);
    if (!file) {
        // A link that appeared between lstat and the open is reported as too many link levels, and
        // its name is removed. Other open errors leave the file alone.
        if (error == std::errc::too_many_symbolic_link_levels) RemoveSideFile(path);
        return std::nullopt;
    }
    std::string text;
    // The checks repeat on the descriptor, so what is read is the file that passed them. The size
    // check refuses anything over 2048 bytes before reading.
    if (::fstat(file.get(), &status) != 0 || !IsOwnPlainFile(status) ||
        static_cast<std::uint64_t>(status.st_size) > kMaxSideFileBytes ||
        files::ReadWholeFile(file.get(), kMaxSideFileBytes, &text)) {
        return std::nullopt;
    }
    return ParseRecord(text);
}

bool WriteSideFile(const std::filesystem::path& path, const ResumeValidators& record) {
    std::string text(kFirstLine);
    text += '\n';
    const auto add = [&text](std::string_view key, std::string_view value) {
        // Empty values are skipped, so an unkeepable etag or Last-Modified is dropped from the
        // record instead of failing the write. A length of 0 still writes "0".
        if (value.empty()) return;
        text.append(key).append(" ").append(value).append("\n");
    };
    add("etag", KeepableHeaderValue(record.etag));
    add("last-modified", KeepableHeaderValue(record.lastModified));
    if (record.length) add("length", std::to_string(*record.length));
    if (record.completeAt) add("complete-at", std::to_string(*record.completeAt));
    // The text is staged in the side file's folder, and Commit is reached only after all of it was
    // written.
    std::optional<files::PartialFile> file = files::PartialFile::Create(path.parent_path());
    return file && file->Write(text.data(), text.size()) && file->Commit(path);
}

void RemoveSideFile(const std::filesystem::path& path) { ::unlink(path.c_str()); }

std::optional<ContentRange> ParseContentRange(std::string_view value) {
    constexpr std::string_view kUnit = "bytes ";
    // The unit is matched ignoring case. Example: "bytes 0-499/1234" gives first 0, last 499,
    // complete 1234, while "bytes 500-499/1000" fails first <= last.
    if (!text::StartsWithIgnoringAsciiCase(value, kUnit)) return std::nullopt;
    value.remove_prefix(kUnit.size());
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    // The first dash and the first slash are used, and the slash must follow the dash, so "bytes
    // 0/5-9" is refused.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    const auto first = ParseNumber(value.substr(0, dash));
    const auto last = ParseNumber(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *first > *last) return std::nullopt;
    ContentRange range{.first = *first, .last = *last};
    const std::string_view complete = value.substr(slash + 1);
    if (complete != "*") {
        range.complete = ParseNumber(complete);
        // Example: "bytes 0-999/1000" passes, but "bytes 0-1000/1000" is refused because last must
        // be below complete. "*" leaves complete unset.
        if (!range.complete || range.last >= *range.complete) return std::nullopt;
    }
    return range;
}

}  // namespace net
