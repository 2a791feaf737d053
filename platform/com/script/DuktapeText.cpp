/*
 * Converts between UTF-16 and CESU-8-style bytes. Encoding writes every UTF-16 unit, surrogates
 * included, as its own 1 to 3 byte sequence. Decoding accepts those sequences and also 4-byte
 * UTF-8, and turns each malformed lead byte into U+FFFD.
 */
#include "platform/com/script/DuktapeText.h"

#include <cstdint>

namespace com::script {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string Cesu8FromUtf16(std::u16string_view units) {
    std::size_t size = 0;
    // The first pass sizes the string exactly, so the second pass writes without growing it. A
    // surrogate pair becomes two 3-byte sequences, 6 bytes in all.
    for (const char16_t unit : units) size += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    std::string out(size, '\0');
    char* p = out.data();
    for (const char16_t unit : units) {
        const auto u = static_cast<std::uint32_t>(unit);
        if (u < 0x80) {
            *p++ = static_cast<char>(u);
        } else if (u < 0x800) {
            *p++ = static_cast<char>(0xC0 | (u >> 6));
            *p++ = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            *p++ = static_cast<char>(0xE0 | (u >> 12));
            *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::u16string Utf16FromCesu8(std::string_view bytes) {
    // Never more units than bytes: written in place, then cut to size.
    std::u16string out(bytes.size(), u'\0');
    char16_t* p = out.data();
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            *p++ = lead;
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            // For example, F0 9F 98 80 builds up to 0x1F600, which is written below as the pair
            // D83D DE00.
            length = 4, code = lead & 0x07, minimum = 0x10000;
        } else {
            *p++ = kReplacement;
            ++i;
            continue;
        }
        bool valid = i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = IsContinuation(next);
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms fail the minimum check: C0 80 decodes to 0, which is below 0x80. Only the
        // lead byte is replaced and skipped, so each following byte is then examined on its own
        // (0x80 alone also becomes U+FFFD). Three-byte sequences holding surrogate values pass
        // through, which is how CESU-8 pairs survive decoding.
        if (!valid || code < minimum || code > 0x10FFFF) {
            *p++ = kReplacement;
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            *p++ = static_cast<char16_t>(0xD800 + (code >> 10));
            *p++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            *p++ = static_cast<char16_t>(code);
        }
        i += length;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}

}  // namespace com::script
