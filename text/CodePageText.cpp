/*
 * Converts between code-page bytes and ByteSets of little-endian UTF-16 units, going through
 * codepage::Decode and codepage::Encode. A refused conversion and an empty input both end as an
 * empty result.
 */
#include "text/CodePageText.h"

#include <cstring>
#include <string>

#include "platform/codepage/CodePage.h"

ByteSet ToUtf16(const ByteSet& bytes, unsigned codePage) {
    if (bytes.empty()) return {};
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    // strnlen stops at the first zero or at the end of the vector, so an input without a zero is
    // never read past its size.
    const std::string_view string(data, strnlen(data, bytes.size()));
    if (string.empty()) return {};
    std::u16string units = codepage::Decode(string, codePage).value_or(u"");
    if (units.empty()) return {};  // the conversion was refused
    // The appended zero unit terminates the output: "ab" becomes six bytes.
    units.push_back(u'\0');
    ByteSet out(units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Low byte first, then high byte, giving little-endian order.
        out[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
    return out;
}

ByteSet FromUtf16(const ByteSet& units, unsigned codePage) {
    std::u16string string;
    string.reserve((units.size() + 1) / 2);
    for (std::size_t i = 0; i < units.size(); i += 2) {
        // An odd last byte meets the zero bytes appended after the units: it is a unit's low byte.
        const unsigned high = i + 1 < units.size() ? units[i + 1] : 0;
        const char16_t unit = static_cast<char16_t>(units[i] | (high << 8));
        // Reading stops at the first zero unit, such as the one ToUtf16 appends.
        if (unit == u'\0') break;
        string.push_back(unit);
    }
    if (string.empty()) return {};
    const std::string bytes = codepage::Encode(string, codePage).value_or(std::string());
    return ToBytes(Text(bytes));
}

Text Utf16ToText(const ByteSet& units, std::optional<unsigned> codePage) {
    return ToText(FromUtf16(units, codePage.value_or(codepage::kAnsi)));
}

// ToUtf16's terminating zero makes FromUtf16 stop at the end of the converted text.
Text Utf8ToGbk(const ByteSet& utf8) {
    return Utf16ToText(ToUtf16(utf8, codepage::kUtf8), codepage::kGbk);
}
