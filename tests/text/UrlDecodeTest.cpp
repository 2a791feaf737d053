/*
 * Checks UrlDecode. '+' becomes a space, and '%' followed by hex digits becomes one byte read as
 * the C library reads hex. A '%' without a digit stays as it is, and a decoded zero byte ends the
 * text. With the UTF-8 switch on, the decoded bytes are then converted to GBK/GB18030 text.
 */
#include <gtest/gtest.h>

#include "text/UrlDecode.h"

TEST(UrlDecodeTest, DecodesLikeTheCLibraryHexConversion) {
    struct Case {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"a+b%20c", "a b c"},
        {"100%", "100%"},
        {"%41", "A"},
        {"%4g", "\x04"},  // one digit read, three bytes consumed
        {"%zz", "%zz"},
        {"%E4%B8%AD", "\xE4\xB8\xAD"},
        {"ab%00cd", "ab"},
        {"%4", "\x04"},
        {"x%", "x%"},
        {"\xD6\xD0%21", "\xD6\xD0!"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const Text out = UrlDecode(Text(c.in));
        EXPECT_EQ(out, Text(c.out)) << c.in;
        // Decoding never makes the text longer.
        EXPECT_LE(out.size(), c.in.size()) << c.in;
    }
}

TEST(UrlDecodeTest, Utf8SwitchConvertsToText) {
    EXPECT_EQ(UrlDecode(Text("%E4%B8%AD"), true), Text("\xD6\xD0"));
    EXPECT_EQ(UrlDecode(Text("%E4%B8%AD"), false), Text("\xE4\xB8\xAD"));
    // Characters GBK lacks are kept in GB18030's four bytes; an invalid byte becomes U+FFFD.
    EXPECT_EQ(UrlDecode(Text("%F0%9F%8E%A4+%ED%95%9C"), true),
              Text("\x94\x39\xC0\x32 \x83\x36\x84\x33"));
    // The decoded %FF and the raw FF are each invalid UTF-8, so each becomes U+FFFD's four GB18030
    // bytes.
    EXPECT_EQ(UrlDecode(Text("a%FF\xFF"), true), Text("a\x84\x31\xA4\x37\x84\x31\xA4\x37"));
}
