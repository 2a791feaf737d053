#include "platform/codepage/CodePage.h"

#include <algorithm>

#include "platform/codepage/IconvConverter.h"

namespace codepage {
namespace {

struct CodePageCharset {
    const char* iconvName;
    std::u16string_view (*decodeReplacement)(char invalid);  // for a byte that does not decode
    char16_t loneSurrogate;                                  // what a lone surrogate encodes as
};

// Code page 936 read 0x80 alone as the euro sign; GB18030 has it at A2 E3 only.
std::u16string_view AnsiReplacement(char invalid) { return invalid == '\x80' ? u"\u20AC" : u"?"; }
std::u16string_view Utf8Replacement(char) { return u"\uFFFD"; }

const CodePageCharset* FindCodePage(unsigned codePage) {
    static constexpr CodePageCharset kAnsiCharset{"GB18030", AnsiReplacement, u'?'};
    static constexpr CodePageCharset kUtf8Charset{"UTF-8", Utf8Replacement, u'\uFFFD'};
    switch (codePage) {
        case kAnsi:
        case kGbk:
            return &kAnsiCharset;
        case kUtf8:
            return &kUtf8Charset;
        default:
            return nullptr;
    }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::u16string> Decode(std::string_view bytes, unsigned codePage) {
    const CodePageCharset* charset = FindCodePage(codePage);
    if (charset == nullptr) return std::nullopt;
    IconvConverter* converter = IconvConverter::OfThisThread(kHostUtf16, charset->iconvName);
    if (!converter) return std::nullopt;
    const std::bitset<256>* dead = nullptr;
    ConvertedText<char16_t> out(bytes.size());
    converter->Convert(bytes, out, [&](std::string_view rest, bool, ConvertedText<char16_t>& out) {
        if (dead == nullptr) dead = &converter->DeadBytes();
        std::size_t skip = 0;
        do {
            out.Put(charset->decodeReplacement(rest[skip]));
            ++skip;
        } while (skip < rest.size() && dead->test(static_cast<unsigned char>(rest[skip])));
        return skip;
    });
    return std::move(out).Take();
}

std::optional<std::size_t> DecodedLength(std::string_view bytes, std::size_t units,
                                         unsigned codePage) {
    const CodePageCharset* charset = FindCodePage(codePage);
    if (charset == nullptr) return std::nullopt;
    IconvConverter* converter = IconvConverter::OfThisThread(kHostUtf16, charset->iconvName);
    if (!converter) return std::nullopt;
    // Decode puts one replacement unit for each byte it cannot read, and no character takes
    // more units than bytes: the room for as many units as bytes holds the whole result.
    units = std::min(units, bytes.size());
    return converter->InputFor(bytes, units * sizeof(char16_t), sizeof(char16_t));
}

std::optional<std::string> Encode(std::u16string_view units, unsigned codePage) {
    const CodePageCharset* charset = FindCodePage(codePage);
    if (charset == nullptr) return std::nullopt;
    IconvConverter* converter = IconvConverter::OfThisThread(charset->iconvName, kHostUtf16);
    if (!converter) return std::nullopt;
    // Lone surrogates are replaced beforehand, so that iconv converts the units in one call.
    std::u16string mended;
    for (std::size_t at = 0; at < units.size(); ++at) {
        if (IsHighSurrogate(units[at]) && at + 1 < units.size() && IsLowSurrogate(units[at + 1])) {
            ++at;  // a pair
        } else if (IsHighSurrogate(units[at]) || IsLowSurrogate(units[at])) {
            if (mended.empty()) mended = units;
            mended[at] = charset->loneSurrogate;
        }
    }
    if (!mended.empty()) units = mended;
    const std::string_view bytes(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    ConvertedText<char> out(units.size() * 2);
    // One of the two dozen private-use characters GB18030 has no bytes for.
    converter->Convert(bytes, out, [](std::string_view, bool, ConvertedText<char>& out) {
        out.Put('?');
        return std::size_t{2};
    });
    return std::move(out).Take();
}

Text GbkFromUtf8(std::string_view utf8) {
    const auto wide = Decode(utf8, kUtf8);
    if (!wide) return Text();
    return Text(Encode(*wide, kAnsi).value_or(std::string()));
}

std::string Utf8FromGbk(const Text& gbk) {
    const auto wide = Decode(gbk.view(), kAnsi);
    if (!wide) return std::string();
    return Encode(*wide, kUtf8).value_or(std::string());
}

std::u16string WideFromText(const Text& text) { return Decode(text.view(), kAnsi).value_or(u""); }

Text TextFromWide(std::u16string_view units) {
    return Text(Encode(units, kAnsi).value_or(std::string()));
}

}  // namespace codepage

Text operator""_gbk(const char* utf8, std::size_t length) {
    return codepage::GbkFromUtf8(std::string_view(utf8, length));
}
