/*
 * Decodes and checks UTF-8 one character at a time. IsUtf8 walks FirstUtf8Character until it
 * reaches the end or a length of 0, and Utf8Prefix backs a cut off continuation bytes.
 */
#include "text/core/Utf8.h"

#include <cstdint>

namespace text {

Utf8Character FirstUtf8Character(std::string_view bytes) {
    if (bytes.empty()) return {0, 0};
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    // C0, C1 and F5 to FF can only begin overlong forms or values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return {0, 0};
    }
    if (bytes.size() < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        // Each byte after the lead must have the form 10xxxxxx.
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Indexed by length, the smallest value each form may hold. "\xE0\x80\x80" gives 0, which is
    // below 0x800 and so rejected as overlong. "\xF4\x90\x80\x80" gives 0x110000, which is past
    // the limit.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {0, 0};
    }
    return {value, length};
}

bool IsUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = FirstUtf8Character(bytes).length;
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string_view Utf8Prefix(std::string_view bytes, std::size_t limit) {
    if (bytes.size() <= limit) return bytes;
    std::size_t cut = limit;
    // A character has at most three bytes after its first.
    for (int back = 0;
         back < 3 && cut > 0 && (static_cast<std::uint8_t>(bytes[cut]) & 0xC0) == 0x80; ++back) {
        --cut;
    }
    return bytes.substr(0, cut);
}

}  // namespace text
