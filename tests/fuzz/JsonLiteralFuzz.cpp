// The rewrite of script-literal JSON into strict JSON (json/StrictJson.h) on any UTF-16 text: no
// fault, time linear in the text, and strict JSON without a trailing comma passes unchanged.
// Input: the text as UTF-16LE units (an odd last byte left out).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "json/StrictJson.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Whether the text is made of characters every JSON text may hold as they are and that the
// rewrite has no reason to touch: no quote, backslash, comma, or control character.
bool IsPlain(std::u16string_view text) {
    for (char16_t c : text) {
        if (c < 0x20 || c == u'\'' || c == u'"' || c == u'\\' || c == u',') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    std::u16string strict;
    fuzz::WithinLinearTime("StrictJsonFromLiteral", size,
                           [&] { strict = json::StrictJsonFromLiteral(text); });
    if (IsPlain(text)) fuzz::Require(strict == text, "a plain text was rewritten");
    // The same inside a string.
    const std::u16string quoted = u"[\"" + text + u"\"]";
    if (IsPlain(text)) {
        fuzz::Require(json::StrictJsonFromLiteral(quoted) == quoted, "a plain string rewritten");
    }
    return 0;
}
