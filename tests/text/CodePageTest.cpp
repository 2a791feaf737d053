/*
 * Checks the program's GBK/GB18030 conversions against known bytes and against glibc's iconv. It
 * covers round trips of UTF-8, UTF-16 and text through the ANSI and 936 code pages, and how bytes
 * that do not decode, or units that do not encode, each turn into a replacement. It also checks
 * how DecodedLength maps a count of units back to bytes, and the terminator, empty-input and
 * refused-page rules of ToUtf16 and FromUtf16. Most cases are tables checked one by one, with
 * their names in the failure output.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage/CodePage.h"
#include "text/CodePageText.h"

namespace {

using namespace std::literals;

// Copies the bytes as they are, with no terminator added.
ByteSet Bytes(std::string_view s) { return ByteSet(s.begin(), s.end()); }

// UTF-16 units as the little-endian ByteSet the conversions take.
ByteSet UnitBytes(std::u16string_view units) {
    // Each unit gives its low byte and then its high byte: u"中" (U+4E2D) gives 2D 4E. A character
    // outside the BMP is two units, so four bytes.
    ByteSet out;
    for (char16_t unit : units) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

// Characters GBK has and characters only GB18030 holds, with their bytes in both encodings.
struct Character {
    const char* name;
    std::string_view utf8;
    std::u16string_view utf16;
    std::string_view text;
};
// The first three entries are two-byte GBK characters. The other four have no GBK form and appear
// as GB18030 four-byte sequences.
constexpr Character kCharacters[] = {
    {"Han in GBK", "\xE4\xB8\xAD", u"中", "\xD6\xD0"},
    {"full-width colon", "\xEF\xBC\x9A", u"：", "\xA3\xBA"},
    {"euro sign", "\xE2\x82\xAC", u"€", "\xA2\xE3"},
    {"emoji U+1F3A4", "\xF0\x9F\x8E\xA4", u"\U0001F3A4", "\x94\x39\xC0\x32"},
    {"Hangul", "\xED\x95\x9C", u"한", "\x83\x36\x84\x33"},
    {"rare Han U+2A6A5", "\xF0\xAA\x9A\xA5", u"\U0002A6A5", "\x98\x35\xEE\x37"},
    {"U+0080", "\xC2\x80", u"\u0080", "\x81\x30\x81\x30"},
};

}  // namespace

TEST(CodePageTest, EveryCharacterIsKept) {
    for (const Character& c : kCharacters) {
        SCOPED_TRACE(c.name);
        // The ASCII on both sides shows that a multi-byte sequence neither swallows nor splits its
        // neighbours.
        const std::string utf8 = "a"s + std::string(c.utf8) + "b";
        const std::u16string utf16 = u"a"s + std::u16string(c.utf16) + u"b";
        const Text text("a"s + std::string(c.text) + "b");
        // UTF-8 -> text -> UTF-8.
        EXPECT_EQ(codepage::GbkFromUtf8(utf8), text);
        EXPECT_EQ(Utf8ToGbk(Bytes(utf8)), text);
        EXPECT_EQ(codepage::Utf8FromGbk(text), utf8);
        // UTF-16 -> text -> UTF-16, through the ANSI code page and through 936 by number.
        EXPECT_EQ(codepage::TextFromWide(utf16), text);
        EXPECT_EQ(codepage::WideFromText(text), utf16);
        EXPECT_EQ(Utf16ToText(UnitBytes(utf16)), text);
        EXPECT_EQ(Utf16ToText(UnitBytes(utf16), codepage::kGbk), text);
        // ToUtf16 output ends in a zero unit, hence utf16 + u'\0' on the expected side.
        EXPECT_EQ(ToUtf16(ToBytes(text), codepage::kGbk), UnitBytes(utf16 + u'\0'));
        EXPECT_EQ(ToUtf16(ToBytes(text), codepage::kAnsi), UnitBytes(utf16 + u'\0'));
    }
    // The _gbk literal turns UTF-8 source text into program text, writing the emoji as its four
    // bytes.
    EXPECT_EQ("信息："_gbk, Text("\xD0\xC5\xCF\xA2\xA3\xBA"));
    EXPECT_EQ("🎤"_gbk, Text("\x94\x39\xC0\x32"));
}

// Every byte sequence that code page 936 (glibc's CP936, as on Chinese Windows) reads, the
// program's code pages 0 and 936 read as the same characters and write back as the same bytes.
TEST(CodePageTest, GbkBytesReadAsCodePage936ReadsThem) {
    // iconv's CP936 is the reference here. Each pair with lead 0x81–0xFE and trail 0x40–0xFE that
    // it turns into one unit is kept alongside that unit, so gbk and expected line up pair for
    // unit.
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string gbk;
    std::u16string expected;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            char16_t unit = 0;
            char* inPtr = in;
            std::size_t inLeft = 2;
            char* outPtr = reinterpret_cast<char*>(&unit);
            // Room for exactly one unit, so only pairs that read as one BMP character are kept.
            std::size_t outLeft = 2;
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
                continue;  // not a GBK character
            }
            gbk.append(in, 2);
            expected.push_back(unit);
        }
    }
    iconv_close(cd);
    // A floor on the count, so an iconv that yields almost nothing cannot make the test pass.
    ASSERT_GT(expected.size(), 21000u);
    for (unsigned codePage : {codepage::kAnsi, codepage::kGbk}) {
        SCOPED_TRACE(codePage);
        EXPECT_EQ(codepage::Decode(gbk, codePage), expected);
        EXPECT_EQ(codepage::Encode(expected, codePage), gbk);
        // Code page 936 read 0x80 alone as the euro sign.
        EXPECT_EQ(codepage::Decode("a\x80"
                                   "b",
                                   codePage),
                  u"a€b");
    }
}

// In GBK pages each undecodable byte becomes '?', and in UTF-8 it becomes U+FFFD. For "\x81 x",
// 0x81 is a lead but a space is no trail, so only the lead is replaced and " x" stays. For 81 30
// 81, the cut-off sequence costs only its lead, and 30 is read again as '0'.
TEST(CodePageTest, BytesThatDoNotDecodeEachBecomeOneReplacement) {
    struct Case {
        const char* name;
        unsigned codePage;
        std::string_view bytes;
        std::u16string_view expected;
    } cases[] = {
        {"invalid byte", codepage::kAnsi,
         "a\xFF"
         "b",
         u"a?b"},
        {"a run of them", codepage::kAnsi, "\xFF\xFF\x80\xFF\xD6\xD0", u"??€?中"},
        {"lead byte before ASCII", codepage::kGbk, "\x81 x", u"? x"},
        {"lead byte at the end", codepage::kAnsi, "x\xD6", u"x?"},
        {"four-byte sequence cut off", codepage::kAnsi, "\x81\x30\x81", u"?0?"},
        {"four-byte sequence beyond Unicode", codepage::kAnsi, "\xFE\x39\xFE\x39", u"?9?9"},
        {"invalid utf-8", codepage::kUtf8,
         "a\xFF"
         "b",
         u"a\uFFFDb"},
        {"a run of invalid utf-8", codepage::kUtf8, "\x80\xBF\xFF\xE4\xB8\xAD",
         u"\uFFFD\uFFFD\uFFFD中"},
        {"utf-8 cut off at the end", codepage::kUtf8, "a\xE4\xB8", u"a\uFFFD\uFFFD"},
        {"encoded surrogate", codepage::kUtf8, "\xED\xA0\x80z", u"\uFFFD\uFFFD\uFFFDz"},
        {"zero bytes are characters", codepage::kAnsi, "a\0b"sv, u"a\0b"sv},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codepage::Decode(c.bytes, c.codePage), c.expected) << c.name;
    }
}

// Each lone surrogate becomes one '?' while a valid pair still encodes. In the second case DE00
// and the first D83D are lone, and the second D83D pairs with DE00. The private-use unit has no
// GB18030 bytes, so it becomes '?' as well.
TEST(CodePageTest, UnitsThatDoNotEncodeEachBecomeOneReplacement) {
    struct Case {
        const char* name;
        unsigned codePage;
        std::u16string_view units;
        std::string_view expected;
    } cases[] = {
        {"lone high surrogate", codepage::kAnsi,
         u"a\xD83D"
         "b",
         "a?b"},
        {"lone surrogates in a row", codepage::kAnsi, u"\xDE00\xD83D\xD83D\xDE00",
         "??\x94\x39\xFC\x36"},
        {"lone surrogate at the end", codepage::kGbk, u"x\xD83D", "x?"},
        {"private use GB18030 leaves out", codepage::kAnsi,
         u"\xE78D"
         "a",
         "?a"},
        {"lone surrogate in utf-8", codepage::kUtf8, u"a\xDC00", "a\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codepage::Encode(c.units, c.codePage), c.expected) << c.name;
    }
    // Invalid UTF-8 arrives as U+FFFD, which the texts hold, and leaves as it.
    EXPECT_EQ(codepage::GbkFromUtf8("a\xFF"), Text("a\x84\x31\xA4\x37"));
    EXPECT_EQ(codepage::Utf8FromGbk(Text("a\x84\x31\xA4\x37")), "a\xEF\xBF\xBD");
}

// DecodedLength counts the leading bytes that read as the first `units` units. "\xD6\xD0\xD6\xD0x"
// with 2 units gives 4, because each D6 D0 is one unit. A four-byte sequence read as a surrogate
// pair is never split, so asking for 1 unit of it gives 0. Asking for more units than exist gives
// the whole length (9 gives 3), and an unknown page gives nullopt.
TEST(CodePageTest, DecodedLengthCountsTheBytesThatReadAsTheUnits) {
    struct Case {
        const char* name;
        unsigned codePage;
        std::string_view bytes;
        std::size_t units;
        std::size_t expected;
    } cases[] = {
        {"none", codepage::kAnsi, "ab", 0, 0},
        {"ascii", codepage::kAnsi, "abc", 2, 2},
        {"Han in GBK", codepage::kAnsi, "\xD6\xD0\xD6\xD0x", 2, 4},
        {"0x80 alone is one byte, though the euro sign writes as two", codepage::kAnsi, "\x80\x80x",
         2, 2},
        {"invalid bytes one each", codepage::kAnsi, "\xFF\x81 x", 2, 2},
        {"four-byte character of one unit", codepage::kAnsi, "\x83\x36\x84\x33x", 1, 4},
        {"surrogate pair whole", codepage::kAnsi, "\x94\x39\xC0\x32x", 2, 4},
        {"surrogate pair cut in two", codepage::kAnsi, "\x94\x39\xC0\x32x", 1, 0},
        {"four-byte sequence cut off at the end", codepage::kAnsi, "\x81\x30\x81", 3, 3},
        {"more units than the text reads as", codepage::kAnsi, "a\xD6\xD0", 9, 3},
        {"invalid utf-8 then a character", codepage::kUtf8, "\x80\xBF\xE4\xB8\xADz", 3, 5},
        {"zero bytes", codepage::kAnsi, "a\0b"sv, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codepage::DecodedLength(c.bytes, c.units, c.codePage), c.expected);
        // The bytes counted read as exactly the units asked for (a pair cut in two aside).
        const std::u16string whole = *codepage::Decode(c.bytes, c.codePage);
        const std::u16string start = *codepage::Decode(c.bytes.substr(0, c.expected), c.codePage);
        // Skipped when 0 bytes were counted, which is the cut-pair case. There the prefix could
        // not match half a pair.
        if (c.expected > 0) EXPECT_EQ(start, whole.substr(0, std::min(c.units, whole.size())));
    }
    EXPECT_EQ(codepage::DecodedLength("abc", 1, 12345), std::nullopt);
}

TEST(CodePageTest, ToUtf16IncludesTheTerminatorAndStopsAtAZero) {
    // The output always ends in a zero unit, and a zero byte in the input ends the conversion:
    // "a\0b" gives only 'a' and the terminator.
    EXPECT_EQ(ToUtf16(Bytes("ab"), 936), (ByteSet{'a', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(ToUtf16(Bytes(std::string_view("a\0b", 3)), 936), (ByteSet{'a', 0, 0, 0}));
    EXPECT_EQ(ToUtf16(Bytes("\xD6\xD0"), 936), (ByteSet{0x2D, 0x4E, 0, 0}));
}

TEST(CodePageTest, EmptyInputsGiveEmptyResults) {
    EXPECT_TRUE(ToUtf16({}, 936).empty());
    EXPECT_TRUE(FromUtf16({}, 936).empty());
    EXPECT_TRUE(Utf16ToText({}).empty());
    // A leading zero unit ends the input at once, so the result is empty even though the buffer is
    // not.
    EXPECT_TRUE(FromUtf16(ByteSet{0, 0, 'a', 0}, 936).empty());
}

TEST(CodePageTest, ARefusedConversionGivesNothing) {
    // A page the conversion refuses gives empty output, never partial output.
    EXPECT_TRUE(ToUtf16(Bytes("abc"), 12345).empty());
    EXPECT_TRUE(FromUtf16(ByteSet{'a', 0}, 12345).empty());
}

TEST(CodePageTest, FromUtf16HasNoTerminatorAndUsesTheAnsiPageWhenOmitted) {
    const ByteSet units{0x2D, 0x4E, 'x', 0};
    // 65001 is UTF-8. Utf16ToText without a page uses the ANSI page, which gives the same GBK
    // bytes as 936.
    EXPECT_EQ(FromUtf16(units, 65001), Bytes("\xE4\xB8\xAD"
                                             "x"));
    EXPECT_EQ(Utf16ToText(units), Text("\xD6\xD0"
                                       "x"));
    EXPECT_EQ(Utf16ToText(units, 936), Text("\xD6\xD0"
                                            "x"));
}

// The units are read as if two zero bytes followed them: an odd last byte is the low byte of one
// more unit.
TEST(CodePageTest, FromUtf16KeepsAnOddLastByte) {
    struct Case {
        const char* name;
        ByteSet units;
        unsigned codePage;
        std::string_view expected;
    } cases[] = {
        {"ASCII", {'a', 0, 'b'}, codepage::kUtf8, "ab"},
        {"after a Han character", {0x2D, 0x4E, 'x'}, codepage::kAnsi, "\xD6\xD0x"},
        {"a byte of 0x80 or more", {'a', 0, 0xE9}, codepage::kUtf8, "a\xC3\xA9"},
        {"one byte alone", {'a'}, codepage::kGbk, "a"},
        {"a zero byte ends the string", {'a', 0, 0}, codepage::kUtf8, "a"},
        {"a zero byte alone", {0}, codepage::kUtf8, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromUtf16(c.units, c.codePage), Bytes(c.expected)) << c.name;
    }
}
