/*
 * Checks the strict UTF-8 helpers. Overlong forms, surrogates, values above U+10FFFF, cut-short
 * sequences and bad continuations are all rejected. FirstUtf8Character gives length 0 for each of
 * these, and decodes a valid first character without looking at what follows. Utf8Prefix cuts to
 * at most a byte limit without splitting a character.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/core/Utf8.h"

namespace {

TEST(Utf8Test, Utf8IsCheckedStrictly) {
    struct Case {
        const char* label;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"ascii", "abc", true},
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE6\xAD\x8C", true},
        {"four bytes", "\xF0\x9F\x8E\xA4", true},
        {"highest", "\xF4\x8F\xBF\xBF", true},
        {"lone continuation", "\x80", false},
        {"overlong two", "\xC0\xAF", false},
        {"overlong three", "\xE0\x80\xAF", false},
        {"overlong four", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short", "\xE6\xAD", false},
        {"bad continuation", "\xC3\x28", false},
        {"latin-1", "caf\xE9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(text::IsUtf8(c.bytes), c.valid);
    }
}

TEST(Utf8Test, FirstCharacterIsDecodedOrHasNoLength) {
    struct Case {
        const char* label;
        std::string bytes;
        char32_t codePoint;
        std::size_t length;
    } cases[] = {
        {"empty", "", 0, 0},
        {"NUL", std::string(1, '\0'), 0, 1},
        {"ascii, rest ignored", "a\xFF", U'a', 1},
        {"lowest two-byte", "\xC2\x80", 0x80, 2},
        {"three bytes", "\xE6\xAD\x8C\x80", 0x6B4C, 3},
        {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        {"first after surrogates", "\xEE\x80\x80", 0xE000, 3},
        {"lowest four-byte", "\xF0\x90\x80\x80", 0x10000, 4},
        {"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"overlong C1", "\xC1\xBF", 0, 0},
        {"overlong three", "\xE0\x9F\xBF", 0, 0},
        {"overlong four", "\xF0\x8F\xBF\xBF", 0, 0},
        {"surrogate", "\xED\xBF\xBF", 0, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"F5 lead", "\xF5\x80\x80\x80", 0, 0},
        {"continuation first", "\xBF", 0, 0},
        {"cut short", "\xF0\x9F\x8E", 0, 0},
        {"ascii inside", "\xE6\x41\x8C", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const text::Utf8Character got = text::FirstUtf8Character(c.bytes);
        EXPECT_EQ(got.codePoint, c.codePoint);
        EXPECT_EQ(got.length, c.length);
    }
}

TEST(Utf8Test, PrefixEndsBetweenCharacters) {
    struct Case {
        const char* label;
        std::string bytes;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"short enough", "a\xE6\xAD\x8C", 4, "a\xE6\xAD\x8C"},
        {"ascii cut", "abcdef", 3, "abc"},
        {"cut after a character", "\xE6\xAD\x8C\xE6\xAD\x8C", 3, "\xE6\xAD\x8C"},
        {"cut inside three bytes", "a\xE6\xAD\x8C", 3, "a"},
        {"cut after the lead", "a\xE6\xAD\x8C", 2, "a"},
        {"cut inside four bytes", "\xF0\x9F\x8E\xA4z", 3, ""},
        {"cut inside two bytes", "\xC3\xA9\xC3\xA9", 3, "\xC3\xA9"},
        {"nothing left", "abc", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(text::Utf8Prefix(c.bytes, c.limit), c.expected);
    }
}

}  // namespace
