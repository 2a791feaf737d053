/*
 * Tells a document from a song body. NotASong first trusts a document media type, then sniffs the
 * first bytes for an HTML, XML or JSON opening. IsDocumentFile feeds it the start of a file on
 * disk. Anything unrecognized counts as a possible song, so only a clear sign of a document gives
 * a non-empty answer.
 */
#include "backup/SongBody.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/files/FileDescriptor.h"
#include "platform/files/FileStatus.h"
#include "platform/files/PositionedIo.h"
#include "text/core/AsciiCase.h"

namespace backup {
namespace {

constexpr std::string_view kSpaces = " \t\r\n\f";

std::string_view TrimSpaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kSpaces);
    if (first == std::string_view::npos) return {};
    // Example: " text/html \r\n" gives "text/html". All-whitespace input gives an empty view.
    return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text::EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

bool IsDocumentType(std::string_view type) {
    // Besides the named types, any suffix type counts, such as "application/problem+json".
    return text::StartsWithIgnoringAsciiCase(type, "text/") ||
           text::EqualsIgnoringAsciiCase(type, "application/json") ||
           text::EqualsIgnoringAsciiCase(type, "application/xml") ||
           text::EqualsIgnoringAsciiCase(type, "application/xhtml+xml") ||
           EndsWithIgnoringAsciiCase(type, "+json") || EndsWithIgnoringAsciiCase(type, "+xml");
}

// Whether `text` opens with the tag or declaration `opening` (in any case), ended there: by the
// end of what was read, by ">", "/" or whitespace.
bool OpensWith(std::string_view text, std::string_view opening) {
    if (!text::StartsWithIgnoringAsciiCase(text, opening)) return false;
    // An opening cut off exactly at the end of the head still counts, since the read limit can end
    // it there.
    if (text.size() == opening.size()) return true;
    const char next = text[opening.size()];
    // "<html>" and "<html lang" match, but "<htmlx" does not.
    return next == '>' || next == '/' || kSpaces.find(next) != std::string_view::npos;
}

// What the document whose first bytes (past any whitespace) are `text` is; empty when none.
std::string_view DocumentOpenedBy(std::string_view text) {
    if (text.empty()) return {};
    if (text.front() == '<') {
        static constexpr std::array<std::string_view, 5> kHtml = {"<!doctype html", "<html",
                                                                  "<head", "<body", "<title"};
        for (const std::string_view opening : kHtml) {
            if (OpensWith(text, opening)) return "HTML";
        }
        return OpensWith(text, "<?xml") ? "XML" : "";
    }
    // JSON: an object opens with a member's name or ends at once; an array with a value.
    const std::string_view rest = TrimSpaces(text.substr(1));
    const char next = rest.empty() ? '\0' : rest.front();
    if (text.front() == '{') {
        // "{}" and "{\"ok\":false}" are JSON; "{abc" is not.
        return rest.empty() || next == '"' || next == '}' ? "JSON" : "";
    }
    if (text.front() == '[') {
        // An array may start with an object, an array, a string, a number, true, false or null, or
        // close at once. "[1,2]" is JSON; "[INFO] ..." is not.
        return rest.empty() ||
                       std::string_view("{[\"-0123456789tfn]").find(next) != std::string_view::npos
                   ? "JSON"
                   : "";
    }
    return {};
}

}  // namespace

std::string NotASong(std::string_view contentType, std::string_view head) {
    // Parameters are cut at ";", so "Text/HTML; charset=utf-8" yields "Text/HTML".
    const std::string_view type = TrimSpaces(contentType.substr(0, contentType.find(';')));
    if (IsDocumentType(type)) return std::string(type);
    head = head.substr(0, kSongHeadBytes);
    // A UTF-8 byte-order mark is skipped, so a BOM in front of "<html>" is still found.
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    const std::size_t start = head.find_first_not_of(kSpaces);
    // An empty or all-whitespace head may be a song.
    if (start == std::string_view::npos) return {};
    return std::string(DocumentOpenedBy(head.substr(start)));
}

bool IsDocumentFile(const std::filesystem::path& file) {
    // Status is taken from the opened descriptor, so the regular-file check and the read concern
    // the same file.
    const files::FileDescriptor opened = files::OpenNoFollow(file, files::FileAccess::Read);
    const std::optional<files::FileStatus> status =
        opened ? files::StatusOf(opened.get()) : std::nullopt;
    if (!status || !status->regular) return false;
    // Reads at most kSongHeadBytes bytes; an empty file reads none and gives false.
    std::string head(std::min<std::uint64_t>(status->size, kSongHeadBytes), '\0');
    // A short or failed read gives false. The content type is empty, so only the bytes decide.
    return files::ReadFullyAt(opened.get(), head.data(), head.size(), 0) &&
           !NotASong("", head).empty();
}

}  // namespace backup
