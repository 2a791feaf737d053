#pragma once

#include <cstddef>
#include <string_view>

// The project's one UTF-8 check: well-formed UTF-8 as Unicode defines it, shortest forms only,
// no surrogates, nothing past U+10FFFF. NUL is a character like any other; callers that cannot
// hold one reject it themselves. Pure functions, any thread.
namespace text {

struct Utf8Character {
    char32_t codePoint;  // 0 when length is 0
    std::size_t length;  // in bytes, 1 to 4; 0 when `bytes` does not start with a character
};

// The well-formed character at the start of `bytes`; length 0 when `bytes` is empty or starts
// with a byte that does not begin one (a caller stepping over bad bytes skips one byte).
Utf8Character FirstUtf8Character(std::string_view bytes);

// Whether `bytes`, all of it, is well-formed UTF-8.
bool IsUtf8(std::string_view bytes);

// The longest start of `bytes` within `limit` bytes that does not end inside a character: where
// the cut falls before a continuation byte, it moves back to the start of that character. Of
// well-formed UTF-8 it keeps whole characters only.
std::string_view Utf8Prefix(std::string_view bytes, std::size_t limit);

}  // namespace text
