// Every code-page conversion (platform/codepage, text/) and UrlDecode on any bytes: no fault,
// results of the documented shape, the UTF-8 round trip exact, and each conversion's time linear
// in its input however much of it does not convert.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage/CodePage.h"
#include "tests/fuzz/FuzzSupport.h"
#include "text/CodePageText.h"
#include "text/UrlDecode.h"
#include "text/core/Text.h"

namespace {

// The ANSI code page, its number 936, UTF-8, and one the platform refuses.
constexpr unsigned kCodePages[] = {codepage::kAnsi, codepage::kGbk, codepage::kUtf8, 1252};

// What Encode promises for units with lone surrogates: each becomes U+FFFD in UTF-8.
std::u16string WithoutLoneSurrogates(std::u16string_view units) {
    std::u16string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        const bool low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            out.push_back(u);
            out.push_back(units[++i]);
        } else {
            out.push_back(high || low ? char16_t{0xFFFD} : u);
        }
    }
    return out;
}

void CheckBytes(std::string_view bytes) {
    for (const unsigned page : kCodePages) {
        std::optional<std::u16string> units;
        fuzz::WithinLinearTime("Decode", bytes.size(),
                               [&] { units = codepage::Decode(bytes, page); });
        if (!units) continue;
        // Each byte reads as at most one unit, a four-byte sequence as two.
        fuzz::Require(units->size() <= bytes.size(), "Decode made more units than bytes");
        std::optional<std::string> again;
        fuzz::WithinLinearTime("Encode", units->size() * 2,
                               [&] { again = codepage::Encode(*units, page); });
        fuzz::Require(again.has_value(), "Encode refused a code page Decode took");
        // What was read once reads back the same after writing it out.
        fuzz::Require(codepage::Decode(*again, page) == units, "Decode after Encode changed");
        if (page == codepage::kUtf8) fuzz::Require(fuzz::IsUtf8(*again), "Encode made bad UTF-8");
    }

    const Text text(bytes);
    fuzz::WithinLinearTime("GbkFromUtf8", bytes.size(), [&] {
        const Text gbk = codepage::GbkFromUtf8(bytes);
        fuzz::Require(fuzz::IsUtf8(codepage::Utf8FromGbk(gbk)), "Utf8FromGbk made bad UTF-8");
    });
    fuzz::WithinLinearTime("Utf8FromGbk", bytes.size(), [&] {
        fuzz::Require(fuzz::IsUtf8(codepage::Utf8FromGbk(text)), "Utf8FromGbk made bad UTF-8");
    });
    fuzz::WithinLinearTime("WideFromText", bytes.size(), [&] {
        const std::u16string wide = codepage::WideFromText(text);
        fuzz::Require(wide.find(u'\0') == std::u16string::npos, "a text read with a zero unit");
        codepage::TextFromWide(wide);
    });

    const ByteSet set(bytes.begin(), bytes.end());
    for (const unsigned page : kCodePages) {
        fuzz::WithinLinearTime("ToUtf16", bytes.size(), [&] {
            const ByteSet units = ToUtf16(set, page);
            fuzz::Require(units.size() % 2 == 0, "ToUtf16 made an odd number of bytes");
            if (units.empty()) return;
            fuzz::Require(units[units.size() - 1] == 0 && units[units.size() - 2] == 0,
                          "ToUtf16 left out the terminating unit");
        });
        fuzz::WithinLinearTime("FromUtf16", bytes.size(), [&] {
            const ByteSet out = FromUtf16(set, page);
            fuzz::Require(std::find(out.begin(), out.end(), 0) == out.end(),
                          "FromUtf16 wrote a zero byte");
        });
    }
    fuzz::WithinLinearTime("Utf16ToText", bytes.size(), [&] { Utf16ToText(set); });
    fuzz::WithinLinearTime("Utf8ToGbk", bytes.size(), [&] { Utf8ToGbk(set); });
    fuzz::WithinLinearTime("UrlDecode", bytes.size(), [&] {
        fuzz::Require(UrlDecode(text).size() <= text.size(), "UrlDecode made the text longer");
    });
    fuzz::WithinLinearTime("UrlDecode utf8", bytes.size(), [&] { UrlDecode(text, true); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::AsView(data, size);
    CheckBytes(bytes);

    // The same bytes as UTF-16 units (an odd last byte left out): whatever they hold, UTF-8 out
    // is valid and reads back as the units with each lone surrogate made U+FFFD.
    std::u16string units(size / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
    for (const unsigned page : kCodePages) {
        std::optional<std::string> out;
        fuzz::WithinLinearTime("Encode units", size, [&] { out = codepage::Encode(units, page); });
        if (!out || page != codepage::kUtf8) continue;
        fuzz::Require(fuzz::IsUtf8(*out), "Encode made bad UTF-8");
        fuzz::Require(codepage::Decode(*out, page) == WithoutLoneSurrogates(units),
                      "UTF-8 round trip changed the units");
    }
    return 0;
}
