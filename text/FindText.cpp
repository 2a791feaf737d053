/*
 * Searches bytes for a text and returns its 1-based position or -1, folding ASCII case on request.
 * It steps one byte at a time, unlike text::Find, so a match may begin inside a double-byte
 * character.
 */
#include "text/FindText.h"

#include <string_view>

#include "text/core/AsciiCase.h"

namespace {

bool SameByte(char a, char b, bool caseInsensitive) {
    if (caseInsensitive) {
        a = text::FoldAsciiCase(a);
        b = text::FoldAsciiCase(b);
    }
    return a == b;
}

}  // namespace

int FindText(const Text& in, const Text& sought, std::optional<int> startPosition,
             bool caseInsensitive) {
    int start = startPosition.value_or(0);
    // An omitted start or a start of 0 counts as 1. A negative start returns -1, and a start past
    // the end skips the loop and also returns -1.
    if (start == 0) start = 1;
    const std::string_view hay = in.view();
    const std::string_view needle = sought.view();
    if (hay.empty() || needle.empty() || start < 1) return -1;
    for (std::size_t at = static_cast<std::size_t>(start - 1); at + needle.size() <= hay.size();
         ++at) {
        std::size_t i = 0;
        while (i < needle.size() && SameByte(hay[at + i], needle[i], caseInsensitive)) ++i;
        if (i == needle.size()) return static_cast<int>(at) + 1;
    }
    return -1;
}
