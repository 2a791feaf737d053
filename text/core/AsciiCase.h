#pragma once

#include <string>
#include <string_view>

// The project's one ASCII case folding: comparisons that ignore the case of the ASCII letters
// alone, and lower-casing of them, for protocol words (schemes, header and member names, units,
// names Windows compares without case). Every other byte or unit stays as it is, so GBK and UTF-8
// text is never folded.
namespace text {

template <typename Char>
constexpr Char FoldAsciiCase(Char c) {
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// `bytes` with its ASCII letters in lower case, every other byte as it is.
inline std::string ToLowerAscii(std::string_view bytes) {
    std::string lower(bytes);
    for (char& c : lower) c = FoldAsciiCase(c);
    return lower;
}

namespace detail {
template <typename Char>
constexpr bool SameIgnoringAsciiCase(std::basic_string_view<Char> a,
                                     std::basic_string_view<Char> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
    }
    return true;
}
}  // namespace detail

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return detail::SameIgnoringAsciiCase(a, b);
}
constexpr bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    return detail::SameIgnoringAsciiCase(a, b);
}
constexpr bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}
constexpr bool StartsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace text
