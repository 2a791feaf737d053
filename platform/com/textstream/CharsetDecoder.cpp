/*
 * Decodes a byte string into UTF-16 for one CharsetCodec. When asked, the codec's byte-order mark
 * is stripped first; the two UTF-16 forms are then assembled unit by unit here, and every other
 * form goes through the calling thread's IconvConverter. A callback on that converter turns
 * invalid or cut-off input into U+FFFD and tells it how far to skip.
 */
#include "platform/com/textstream/CharsetDecoder.h"

#include "platform/codepage/IconvConverter.h"

namespace com::textstream {
namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-16 needs no converter: units are checked for unpaired surrogates and copied.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    // A trailing odd byte is not part of count and is handled after the loop; for example, 5 bytes
    // give 2 units plus one U+FFFD.
    const std::size_t count = bytes.size() / 2;
    auto unitAt = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        // Example: the bytes 0x3D 0x00 give 0x003D in little-endian order and 0x3D00 in big-endian
        // order.
        return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    std::u16string out;
    // The extra slot leaves room for the U+FFFD that an odd trailing byte adds.
    out.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = unitAt(i);
        // A high surrogate is kept only when a low one follows it directly; the pair is copied and
        // ++i consumes both units.
        if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(unitAt(i + 1))) {
            out.push_back(unit);
            out.push_back(unitAt(++i));
        } else {
            // A lone surrogate of either kind becomes U+FFFD, and only that one unit is consumed.
            out.push_back(IsHighSurrogate(unit) || IsLowSurrogate(unit) ? u'\uFFFD' : unit);
        }
    }
    if (bytes.size() % 2 != 0) out.push_back(u'\uFFFD');  // an odd byte cut off at the end
    return out;
}

}  // namespace

std::optional<std::u16string> DecodeBytes(std::string_view bytes, const CharsetCodec& codec,
                                          bool skipMark) {
    if (skipMark && !codec.byteOrderMark.empty() && bytes.starts_with(codec.byteOrderMark)) {
        bytes.remove_prefix(codec.byteOrderMark.size());
    }
    if (codec.form != CharsetForm::Iconv) {
        return DecodeUtf16(bytes, codec.form == CharsetForm::Utf16Be);
    }
    codepage::IconvConverter* converter =
        codepage::IconvConverter::OfThisThread(codepage::kHostUtf16, codec.iconvName);
    if (!converter) return std::nullopt;
    // Fetched on the first invalid sequence only; truncated input never needs it.
    const std::bitset<256>* dead = nullptr;
    // Most codecs give at most one unit per byte; the buffer grows when one gives more.
    codepage::ConvertedText<char16_t> out(bytes.size());
    // The callback gets the unconverted rest, starting at the bad sequence, and returns how many
    // bytes of it to skip.
    converter->Convert(bytes, out, [&](std::string_view rest, bool truncated, auto& out) {
        out.Put(u'\uFFFD');
        // A truncated sequence runs to the end of the input, so the whole rest is consumed behind
        // a single U+FFFD.
        if (truncated) return rest.size();
        if (dead == nullptr) dead = &converter->DeadBytes();
        std::size_t skip = 1;
        // Each following byte that DeadBytes marks gets its own U+FFFD and is consumed in this
        // same call.
        while (skip < rest.size() && dead->test(static_cast<unsigned char>(rest[skip]))) {
            out.Put(u'\uFFFD');
            ++skip;
        }
        return skip;
    });
    return std::move(out).Take();
}

}  // namespace com::textstream
