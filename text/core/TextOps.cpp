/*
 * Implements the TextOps.h helpers on GB18030 bytes. Every search and split walks character
 * boundaries from byte 0 with CharLength, and MatchesAt compares bytes at a boundary with optional
 * ASCII folding. Left, Right and Mid cut by byte count without looking at characters.
 */
#include "text/core/TextOps.h"

#include <algorithm>
#include <string>

#include "text/core/AsciiCase.h"

namespace text {
namespace {

// An empty `sought` matches at any position, so StartsWith returns true for an empty prefix.
bool MatchesAt(std::string_view in, std::size_t at, std::string_view sought, Case cs) {
    if (at + sought.size() > in.size()) return false;
    for (std::size_t i = 0; i < sought.size(); ++i) {
        char a = in[at + i];
        char b = sought[i];
        if (cs == Case::Ignore) {
            a = FoldAsciiCase(a);
            b = FoldAsciiCase(b);
        }
        if (a != b) return false;
    }
    return true;
}

bool IsFourByteLead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool IsDigit(char byte) { return byte >= '0' && byte <= '9'; }

// A GB18030 four-byte character (lead, digit, lead, digit) is one character; otherwise a byte of
// 0x80 or more takes the byte after it. A GBK trail byte is never a digit, so GBK texts step as
// they always did.
std::size_t CharLength(std::string_view in, std::size_t at) {
    // A lone last byte counts as one even when it is 0x80 or more. For example, "x\xD6" steps 1,
    // 1.
    if (static_cast<unsigned char>(in[at]) < 0x80 || at + 1 == in.size()) return 1;
    // The check at + 3 < size makes sure all four bytes exist before reading them. For example,
    // "\x81\x30\x81\x30" is one character of length 4.
    if (at + 3 < in.size() && IsFourByteLead(static_cast<unsigned char>(in[at])) &&
        IsDigit(in[at + 1]) && IsFourByteLead(static_cast<unsigned char>(in[at + 2])) &&
        IsDigit(in[at + 3])) {
        return 4;
    }
    return 2;
}

// Index of the first character boundary at or after `from` (the walk starts at byte 0).
std::size_t AlignToCharacter(std::string_view in, std::size_t from) {
    // The walk starts from byte 0 because a GBK trail byte can be 0x80 or more, so a byte alone
    // does not show where a character starts. In "\xD6\xD0a", a `from` of 1 gives 2.
    std::size_t at = 0;
    while (at < from && at < in.size()) at += CharLength(in, at);
    return at;
}

}  // namespace

int Find(const Text& in, const Text& sought, int start, Case cs) {
    const std::string_view hay = in.view();
    const std::string_view needle = sought.view();
    if (hay.empty() || needle.empty()) return -1;
    // A start past the end makes AlignToCharacter return at least the size, so the loop does not
    // run.
    std::size_t at = AlignToCharacter(hay, start < 1 ? 0 : static_cast<std::size_t>(start - 1));
    for (; at + needle.size() <= hay.size(); at += CharLength(hay, at)) {
        if (MatchesAt(hay, at, needle, cs)) return static_cast<int>(at) + 1;
    }
    return -1;
}

int FindLast(const Text& in, const Text& sought, int limit, Case cs) {
    const std::string_view hay = in.view();
    const std::string_view needle = sought.view();
    if (hay.empty() || needle.empty()) return -1;
    // A match must end within `end`. For example, in "abab" with limit 3, only the match at byte 0
    // fits, giving 1.
    const std::size_t end = limit < 0 ? hay.size() : std::min<std::size_t>(hay.size(), limit);
    int found = -1;
    // The scan goes forward and keeps the last hit, because character boundaries are known only
    // when walking from the start.
    for (std::size_t at = 0; at + needle.size() <= end; at += CharLength(hay, at)) {
        if (MatchesAt(hay, at, needle, cs)) found = static_cast<int>(at) + 1;
    }
    return found;
}

bool Contains(const Text& in, const Text& sought, Case cs) { return Find(in, sought, 1, cs) != -1; }

Text ReplaceAll(const Text& in, const Text& sought, const Text& replacement, Case cs) {
    const std::string_view hay = in.view();
    const std::string_view needle = sought.view();
    // An empty needle would match everywhere without advancing, so the input is returned as it is.
    if (needle.empty()) return in;
    std::string out;
    out.reserve(hay.size());
    std::size_t at = 0;
    while (at < hay.size()) {
        if (MatchesAt(hay, at, needle, cs)) {
            out += replacement.view();
            // Skipping the whole needle keeps matches from overlapping: replacing "aa" in "aaa"
            // changes only the first two bytes.
            at += needle.size();
        } else {
            // A non-matching step copies a whole character, so the replacement cannot begin inside
            // one.
            const std::size_t length = CharLength(hay, at);
            out.append(hay.substr(at, length));
            at += length;
        }
    }
    return Text(std::move(out));
}

Text Trim(const Text& in) {
    std::string_view v = in.view();
    // Spaces and full-width pairs are removed in any mix: " \xA1\xA1 " trims to empty.
    for (;;) {
        if (!v.empty() && v.front() == ' ') {
            v.remove_prefix(1);
        } else if (v.size() >= 2 && v.substr(0, 2) == "\xA1\xA1") {
            v.remove_prefix(2);
        } else {
            break;
        }
    }
    for (;;) {
        if (!v.empty() && v.back() == ' ') {
            v.remove_suffix(1);
        } else if (v.size() >= 2 && v.substr(v.size() - 2) == "\xA1\xA1") {
            v.remove_suffix(2);
        } else {
            break;
        }
    }
    return Text(v);
}

std::vector<Text> Split(const Text& in, const Text& separator) {
    std::vector<Text> items;
    const std::string_view hay = in.view();
    if (hay.empty()) return items;
    if (separator.empty()) {
        items.push_back(in);
        return items;
    }
    std::size_t itemStart = 0;
    std::size_t at = 0;
    while (at < hay.size()) {
        if (MatchesAt(hay, at, separator.view(), Case::Exact)) {
            // Adjacent separators give empty items: "a,,b" splits into "a", "", "b".
            items.emplace_back(hay.substr(itemStart, at - itemStart));
            at += separator.size();
            itemStart = at;
        } else {
            at += CharLength(hay, at);
        }
    }
    // A trailing separator adds no empty last item: "a," gives only "a".
    if (itemStart < hay.size()) items.emplace_back(hay.substr(itemStart));
    return items;
}

Text Join(const std::vector<Text>& items, const Text& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator.view();
        out += items[i].view();
    }
    return Text(std::move(out));
}

Text Left(const Text& in, int count) {
    if (count <= 0) return Text();
    // substr clamps the count, so a count larger than the text returns it whole.
    return Text(in.view().substr(0, static_cast<std::size_t>(count)));
}

Text Right(const Text& in, int count) {
    if (count <= 0) return Text();
    // The count is clamped to the size so the subtraction cannot wrap.
    const std::size_t n = std::min<std::size_t>(in.size(), static_cast<std::size_t>(count));
    return Text(in.view().substr(in.size() - n));
}

Text Mid(const Text& in, int start, int count) {
    if (count <= 0) return Text();
    // A start below 1 counts as 1. For example, Mid("abcdef", 3, 2) gives "cd".
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start - 1);
    if (from >= in.size()) return Text();
    return Text(in.view().substr(from, static_cast<std::size_t>(count)));
}

Text ToLowerAscii(const Text& in) { return Text(ToLowerAscii(in.view())); }

Text ToUpperAscii(const Text& in) {
    std::string out(in.view());
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return Text(std::move(out));
}

bool EqualsIgnoreCase(const Text& a, const Text& b) {
    // MatchesAt checks only b's length against a, so the equal sizes are tested first.
    return a.size() == b.size() && MatchesAt(a.view(), 0, b.view(), Case::Ignore);
}

bool StartsWith(const Text& in, const Text& prefix, Case cs) {
    return MatchesAt(in.view(), 0, prefix.view(), cs);
}

// Negative values keep their minus sign.
Text FromInt(long long value) { return Text(std::to_string(value)); }

}  // namespace text
