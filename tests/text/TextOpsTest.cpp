/*
 * Checks the text helpers on GBK/GB18030 bytes. Text stops at its first zero byte. Find, FindLast,
 * ReplaceAll and Split step one whole character at a time, so a needle matches only at a character
 * boundary, never at a trail byte or across two characters. Positions are 1-based and -1 means not
 * found: "c" in "abcabc" is at 3. Trim, Left, Right and Mid with out-of-range counts, and
 * ASCII-only case folding, are covered too.
 */
#include <gtest/gtest.h>

#include "platform/codepage/CodePage.h"
#include "text/core/TextOps.h"

using namespace text;

TEST(TextTest, EndsAtFirstZeroByte) {
    EXPECT_EQ(Text(std::string_view("ab\0cd", 5)).size(), 2u);
    EXPECT_EQ(Text(std::string("ab\0cd", 5)).bytes(), "ab");
    EXPECT_TRUE(Text(nullptr).empty());
}

TEST(TextOpsTest, FindStepsOverDoubleByteCharacters) {
    // "中" is D6 D0; searching "\xD0" must not match its second byte.
    const Text text(
        "\xD6\xD0\xD0"
        "a");
    // D6 D0 is one character, so the first match is the lone D0 at position 3.
    EXPECT_EQ(Find(text, Text("\xD0")), 3);
    EXPECT_EQ(Find(Text("abcabc"), Text("c")), 3);
    // The start of 4 is 1-based, so the search begins at the second "abc".
    EXPECT_EQ(Find(Text("abcabc"), Text("c"), 4), 6);
    EXPECT_EQ(Find(Text("ABC"), Text("b")), -1);
    EXPECT_EQ(Find(Text("ABC"), Text("b"), 1, Case::Ignore), 2);
    EXPECT_EQ(Find(Text(""), Text("a")), -1);
    // An empty needle is never found.
    EXPECT_EQ(Find(Text("a"), Text("")), -1);
}

TEST(TextOpsTest, FindLastHonoursTheLimit) {
    EXPECT_EQ(FindLast(Text("a;b;c"), Text(";")), 4);
    // A limit of 3 leaves out the ';' at 4 and finds the one at 2.
    EXPECT_EQ(FindLast(Text("a;b;c"), Text(";"), 3), 2);
    EXPECT_EQ(FindLast(Text("abc"), Text(";")), -1);
}

TEST(TextOpsTest, TrimRemovesAsciiAndFullWidthSpacesOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"}, {"\xA1\xA1 x\xA1\xA1", "x"}, {"\tx\r\n", "\tx\r\n"}, {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Trim(Text(c.in)), Text(c.out)) << c.in;
}

TEST(TextOpsTest, SplitFollowsTheItemRules) {
    struct Case {
        const char* in;
        std::vector<std::string> items;
    } cases[] = {
        {"a,b", {"a", "b"}}, {"a,,b", {"a", "", "b"}}, {"a,b,", {"a", "b"}}, {",", {""}}, {"", {}},
        {"ab", {"ab"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const Text& item : Split(Text(c.in), Text(","))) got.push_back(item.bytes());
        EXPECT_EQ(got, c.items) << c.in;
    }
}

TEST(TextOpsTest, LeftRightMidWithCountsOfZeroOrLess) {
    EXPECT_EQ(Left(Text("abc"), 2), Text("ab"));
    EXPECT_EQ(Left(Text("abc"), 0), Text());
    EXPECT_EQ(Right(Text("abc"), 2), Text("bc"));
    EXPECT_EQ(Right(Text("abc"), 9), Text("abc"));
    // A count of zero or less gives empty text, and a count past the end takes all there is.
    EXPECT_EQ(Right(Text("abc"), -1), Text());
    EXPECT_EQ(Mid(Text("abcdef"), 2, 3), Text("bcd"));
    EXPECT_EQ(Mid(Text("abc"), 9, 3), Text());
}

TEST(TextOpsTest, CaseFoldingTouchesAsciiOnly) {
    const Text mixed("AbC\xC3\xC1");  // GBK bytes stay as they are
    EXPECT_EQ(ToLowerAscii(mixed), Text("abc\xC3\xC1"));
    EXPECT_EQ(ToUpperAscii(mixed), Text("ABC\xC3\xC1"));
    EXPECT_TRUE(EqualsIgnoreCase(Text("Set-Cookie"), Text("set-cookie")));
}

TEST(TextOpsTest, ReplaceAllKeepsDoubleByteCharactersWhole) {
    // "：" is A3 BA; a search for "\xBA" must not split it.
    EXPECT_EQ(ReplaceAll(Text("a\xA3\xBA"
                              "b"),
                         Text("\xBA"), Text(" ")),
              Text("a\xA3\xBA"
                   "b"));
    EXPECT_EQ(ReplaceAll(Text("a:b:c"), Text(":"), Text(" ")), Text("a b c"));
    EXPECT_EQ(ReplaceAll(Text("Cookie: a"), Text("cookie:"), Text(""), Case::Ignore), Text(" a"));
}

// GB18030 four-byte characters: 🎤 is 94 39 C0 32 and 한 is 83 36 84 33. Across the two, the
// bytes C0 32 83 36 form another four-byte character (U+A4472), which the helpers must not find
// there, nor the digits inside them.
TEST(TextOpsTest, FourByteCharactersAreSteppedOverWhole) {
    const Text mic("\x94\x39\xC0\x32");
    const Text han("\x83\x36\x84\x33");
    const Text across("\xC0\x32\x83\x36");
    // Positions: mic at 1–4, han at 5–8, "2" at 9 and mic again at 10–13. `across` would start at
    // 3, inside mic, so it is never found. "9" is only mic's second byte, so it is never found
    // either.
    const Text text = mic + han + Text("2") + mic;
    EXPECT_EQ(Find(text, across), -1);
    EXPECT_EQ(FindLast(text, across), -1);
    EXPECT_EQ(Find(text, Text("2")), 9);
    EXPECT_EQ(Find(text, Text("9")), -1);
    EXPECT_EQ(Find(text, mic, 2), 10);
    EXPECT_EQ(FindLast(text, mic), 10);
    // A limit of 9 leaves out the mic at 10, leaving the one at 1.
    EXPECT_EQ(FindLast(text, mic, 9), 1);
    EXPECT_EQ(Find(text, han), 5);
    EXPECT_EQ(ReplaceAll(text, across, Text("!")), text);
    EXPECT_EQ(ReplaceAll(text, Text("2"), Text("-")), mic + han + Text("-") + mic);
    EXPECT_EQ(ReplaceAll(text, han, Text("x")), mic + Text("x2") + mic);

    std::vector<Text> items = Split(text, Text("2"));
    EXPECT_EQ(items, (std::vector<Text>{mic + han, mic}));
    items = Split(text, across);
    EXPECT_EQ(items, (std::vector<Text>{text}));
    items = Split(mic + han + mic, han);
    EXPECT_EQ(items, (std::vector<Text>{mic, mic}));

    EXPECT_EQ(Trim(Text(" \xA1\xA1") + mic + Text("\xA1\xA1 ")), mic);
    EXPECT_EQ(Trim(Text("  ") + han + Text(" a ") + mic + Text("  ")), han + Text(" a ") + mic);
}

// A lead byte followed by a digit but not by a whole four-byte character still takes one byte
// after it, as in GBK.
TEST(TextOpsTest, LeadAndDigitWithoutAFourByteCharacterStepAsAPair) {
    // 81 30 61 is no four-byte character, so 81 30 steps as a pair and the first standalone "0" is
    // at 4.
    EXPECT_EQ(Find(Text("\x81"
                        "0a0"),
                   Text("0")),
              4);
    // 81 30 D6 D0 is no four-byte character either, since D0 is not a digit. So 81 30 is a pair
    // and D6 D0 starts at 3.
    EXPECT_EQ(Find(Text("\x81"
                        "0\xD6\xD0"
                        "0"),
                   Text("\xD6\xD0")),
              3);
}
