/*
 * Tests a scriptable stream object reached through the automation layer, inside a COM apartment
 * that SetUp opens and TearDown closes around each test. Most tests run one sequence: create the
 * stream, switch it to the binary type, open it, write bytes, rewind to position 0, switch to the
 * text type, name a charset, read the text. ReadAs wraps that sequence and returns the raw UTF-16
 * result, while two tests call ReadText through CallMethod<Text> and get it in the ANSI code page.
 * The other tests check position rules and which calls the stream refuses in each state.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "automation/Automation.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"

using automation::CallMethod;
using automation::GetProperty;
using automation::ObjectRef;
using automation::SetProperty;

namespace {

using namespace std::literals;

// Builds the ByteSet from the view's own length, so zero bytes inside a literal written with the
// sv suffix are kept.
ByteSet Bytes(std::string_view s) { return ByteSet(s.begin(), s.end()); }

// An ObjectRef declared in a test body is destroyed when the body returns, which gtest does before
// it calls TearDown and ends COM.
class TextStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ComInitialize(); }
    void TearDown() override { ComUninitialize(); }

    // The page re-reading sequence: bytes written in binary, read back as text in `charset`.
    // Empty when ReadText failed.
    static std::optional<std::u16string> ReadAs(std::string_view bytes, const char* charset) {
        // EXPECT is used rather than ASSERT because gtest's ASSERT macros cannot return from a
        // function that returns a value. A failed step is recorded, and the rest of the sequence
        // still runs.
        ObjectRef stream = automation::CreateObject(Text("Adodb.Stream"));
        EXPECT_FALSE(stream.IsEmpty());
        EXPECT_TRUE(SetProperty(stream, "Type", 1));
        EXPECT_TRUE(SetProperty(stream, "Mode", 3));
        CallMethod(stream, "Open");
        CallMethod(stream, "Write", {Bytes(bytes)});
        // The rewind has to come before the type change: the last test shows Type 2 is refused at
        // a nonzero position.
        EXPECT_TRUE(SetProperty(stream, "Position", 0));
        EXPECT_TRUE(SetProperty(stream, "Type", 2));
        EXPECT_TRUE(SetProperty(stream, "Charset", Text(charset)));
        // Invoke is used instead of CallMethod so that a failed read shows up as an empty result;
        // the unknown-charset test depends on that.
        const auto text = automation::Invoke(stream, "ReadText", com::InvokeKind::Method, {});
        // Close runs before the early return, so the stream is closed whether or not the read
        // succeeded.
        CallMethod(stream, "Close");
        if (!text) return std::nullopt;
        const auto* wide = std::get_if<std::u16string>(&text->raw());
        EXPECT_NE(wide, nullptr);
        // If the result does not hold UTF-16, the failure is recorded and an empty string is
        // returned.
        return wide ? *wide : u"";
    }
};

}  // namespace

// Charset names are matched without regard to case or surrounding spaces ("  Utf-8 "). Several
// names are aliases for the same decoder.
TEST_F(TextStreamTest, DecodesBytesInTheNamedCharset) {
    struct Case {
        const char* charset;
        std::string_view bytes;
        std::u16string expected;
    } cases[] = {
        {"utf-8", "\xE4\xB8\xAD\xE6\x96\x87 ok", u"中文 ok"},
        {"UTF-8", "\xEF\xBB\xBF\xE4\xB8\xAD", u"中"},  // the byte-order mark is skipped
        {"  Utf-8 ", "a", u"a"},
        {"gbk", "\xD6\xD0\xCE\xC4", u"中文"},
        {"cp936", "\x80", u"€"},
        {"GB2312", "\xD6\xD0\xCE\xC4", u"中文"},
        {"gb18030", "\xD6\xD0\x81\x30\x81\x30\x94\x39\xFC\x36", u"中\u0080\U0001F600"},
        {"big5", "\xA4\xA4\xA4\xE5", u"中文"},
        {"shift_jis", "\x93\xFA\x96\x7B", u"日本"},
        {"euc-kr", "\xC7\xD1\xB1\xB9", u"한국"},
        {"iso-8859-1", "caf\xE9 \x80", u"café €"},
        {"windows-1251", "\xCF\xF0\xE8", u"При"},
        {"unicode", "\xFF\xFE\x2D\x4E\x87\x65", u"中文"},
        {"utf-16be", "\x4E\x2D", u"中"},
        {"utf-8", "", u""},
    };
    for (const Case& c : cases) {
        // Streaming the charset labels a failing case, because all cases share one test.
        EXPECT_EQ(ReadAs(c.bytes, c.charset), c.expected) << c.charset;
    }
}

// Each byte that cannot start or continue a character becomes one U+FFFD. For example,
// "\xED\xA0\x80z" gives three, while a cut-off "\xE4\xB8" gives one. "a\xFF" "b" is split because
// a hex escape would otherwise take in the hex digit b.
TEST_F(TextStreamTest, SequencesThatDoNotDecodeBecomeReplacementCharacters) {
    struct Case {
        const char* name;
        const char* charset;
        std::string_view bytes;
        std::u16string expected;
    } cases[] = {
        {"invalid utf-8 byte", "utf-8",
         "a\xFF"
         "b",
         u"a\uFFFDb"},
        {"utf-8 cut off at the end", "utf-8", "a\xE4\xB8", u"a\uFFFD"},
        {"encoded surrogate", "utf-8", "\xED\xA0\x80z", u"\uFFFD\uFFFD\uFFFDz"},
        {"gbk lead byte before ASCII", "gbk", "\x81 x\xD6\xD0", u"\uFFFD x中"},
        {"gbk lead byte at the end", "gbk", "x\xD6", u"x\uFFFD"},
        // "gbk" means GBK, not the program's GB18030: four-byte sequences do not decode.
        {"gb18030 four-byte sequence read as gbk", "gbk", "\x81\x30\x81\x30", u"\uFFFD0\uFFFD0"},
        {"a run of invalid utf-8", "utf-8", "\xFF\xFE\x80\xBF\xE4\xB8\xAD",
         u"\uFFFD\uFFFD\uFFFD\uFFFD中"},
        {"a run of invalid gbk", "gbk", "\xFF\xFF\xD6\xD0", u"\uFFFD\uFFFD中"},
        {"lone surrogate in utf-16", "unicode", "\x00\xD8\x41\x00"sv, u"\uFFFDA"},
        {"lone surrogates in a row in utf-16", "utf-16le", "\x00\xDC\x3D\xD8\x3D\xD8\x00\xDE"sv,
         u"\uFFFD\uFFFD\U0001F600"},
        {"lone surrogates in utf-16be", "utf-16be", "\xD8\x3D\xD8\x3D\xDE\x00\xD8\x00"sv,
         u"\uFFFD\U0001F600\uFFFD"},
        {"odd utf-16 byte", "unicode", "\x41\x00\x42"sv, u"A\uFFFD"},
        {"odd utf-16be byte", "utf-16be", "\x00\x41\x00"sv, u"A\uFFFD"},
        // The shift state holds past an invalid byte: what follows reads as before.
        {"invalid byte in iso-2022-jp", "iso-2022-jp", "\x1B$B\x46\x7C\x80\x4B\x5C\x1B(B",
         u"日\uFFFD本"},
    };
    for (const Case& c : cases) {
        // The sv suffix keeps the literals' zero bytes; a plain char pointer would cut them at the
        // first zero.
        EXPECT_EQ(ReadAs(c.bytes, c.charset), c.expected) << c.name;
    }
}

TEST_F(TextStreamTest, AnUnknownCharsetFailsTheRead) {
    // An unknown name, a name with a suffix and an empty name all make ReadText fail, so ReadAs
    // returns nullopt.
    EXPECT_EQ(ReadAs("abc", "x-no-such-charset"), std::nullopt);
    EXPECT_EQ(ReadAs("abc", "utf-8//IGNORE"), std::nullopt);
    EXPECT_EQ(ReadAs("abc", ""), std::nullopt);
}

TEST_F(TextStreamTest, TextReadThroughAutomationKeepsEveryCharacter) {
    // Here the program id is spelled in another case than in the rest of the file, and the
    // property results are not checked.
    ObjectRef stream = automation::CreateObject(Text("ADODB.Stream"));
    SetProperty(stream, "Type", 1);
    CallMethod(stream, "Open");
    CallMethod(stream, "Write", {Bytes("\xE6\xAD\x8C\xE6\x9B\xB2 \xF0\x9F\x98\x80")});
    SetProperty(stream, "Position", 0);
    SetProperty(stream, "Type", 2);
    SetProperty(stream, "Charset", Text("utf-8"));
    // The text arrives in the ANSI code page, GB18030: the emoji is kept in four bytes.
    EXPECT_EQ(CallMethod<Text>(stream, "ReadText"), Text("\xB8\xE8\xC7\xFA \x94\x39\xFC\x36"));
}

// Positions count bytes: the three-byte BOM plus "abc" plus "de" puts Position at 8 after both
// writes.
TEST_F(TextStreamTest, ReadsFromThePositionToTheEnd) {
    ObjectRef stream = automation::CreateObject(Text("Adodb.Stream"));
    SetProperty(stream, "Type", 1);
    CallMethod(stream, "Open");
    CallMethod(stream, "Write",
               {Bytes("\xEF\xBB\xBF"
                      "abc")});
    CallMethod(stream, "Write", {Bytes("de")});
    EXPECT_EQ(GetProperty<int>(stream, "Position"), 8);
    ASSERT_TRUE(SetProperty(stream, "Position", 0));
    ASSERT_TRUE(SetProperty(stream, "Type", 2));
    SetProperty(stream, "Charset", Text("utf-8"));
    // Position 4 skips the BOM and "a", so reading to the end with -1 gives "bcde" and leaves
    // Position at 8. The next read then returns an empty text.
    ASSERT_TRUE(SetProperty(stream, "Position", 4));
    EXPECT_EQ(CallMethod<Text>(stream, "ReadText", {-1}), Text("bcde"));
    EXPECT_EQ(GetProperty<int>(stream, "Position"), 8);
    EXPECT_EQ(CallMethod<Text>(stream, "ReadText"), Text());
}

// A new stream is closed, has the text type, and has the charset "Unicode". While closed it
// refuses reads, writes, positions, Close, and an Open that names a path.
TEST_F(TextStreamTest, RefusesWhatTheStreamCannotDo) {
    using K = com::InvokeKind;
    ObjectRef stream = automation::CreateObject(Text("Adodb.Stream"));
    EXPECT_EQ(GetProperty<int>(stream, "Type"), 2);
    EXPECT_EQ(GetProperty<Text>(stream, "Charset"), Text("Unicode"));
    // Closed: no reads, writes or positions.
    EXPECT_FALSE(automation::Invoke(stream, "ReadText", K::Method, {}));
    EXPECT_FALSE(automation::Invoke(stream, "Write", K::Method, {Bytes("a")}));
    EXPECT_FALSE(SetProperty(stream, "Position", 0));
    EXPECT_FALSE(automation::Invoke(stream, "Close", K::Method, {}));
    EXPECT_FALSE(automation::Invoke(stream, "Open", K::Method, {Text("C:\\file.txt")}));

    // Only types 1 and 2 are accepted, and Mode cannot change while the stream is open.
    EXPECT_FALSE(SetProperty(stream, "Type", 3));
    ASSERT_TRUE(SetProperty(stream, "Type", 1));
    ASSERT_TRUE(automation::Invoke(stream, "Open", K::Method, {}));
    EXPECT_FALSE(automation::Invoke(stream, "Open", K::Method, {}));
    EXPECT_FALSE(SetProperty(stream, "Mode", 3));
    EXPECT_FALSE(automation::Invoke(stream, "ReadText", K::Method, {}));        // binary
    EXPECT_FALSE(automation::Invoke(stream, "Write", K::Method, {Text("a")}));  // not bytes
    ASSERT_TRUE(automation::Invoke(stream, "Write", K::Method, {Bytes("ab")}));
    EXPECT_FALSE(SetProperty(stream, "Type", 2));  // only at position 0
    // With two bytes written, position 3 lies past the end and is refused, and so is -1.
    EXPECT_FALSE(SetProperty(stream, "Position", 3));
    EXPECT_FALSE(SetProperty(stream, "Position", -1));
    ASSERT_TRUE(SetProperty(stream, "Position", 0));
    ASSERT_TRUE(SetProperty(stream, "Type", 2));
    EXPECT_FALSE(automation::Invoke(stream, "Write", K::Method, {Bytes("c")}));  // text
    SetProperty(stream, "Charset", Text("us-ascii"));
    // A count of 5 is refused, while the call without arguments reads both bytes.
    EXPECT_FALSE(automation::Invoke(stream, "ReadText", K::Method, {5}));
    EXPECT_EQ(CallMethod<Text>(stream, "ReadText"), Text("ab"));

    // Closing drops the bytes; a new Open starts empty.
    ASSERT_TRUE(automation::Invoke(stream, "Close", K::Method, {}));
    ASSERT_TRUE(automation::Invoke(stream, "Open", K::Method, {}));
    EXPECT_EQ(CallMethod<Text>(stream, "ReadText"), Text());
}

// Builds just over 10 MiB from 21-byte lines: the loop stops at 499322 lines (10485762 bytes),
// then a cut-off lead byte is added.
TEST_F(TextStreamTest, DecodesLargeInputs) {
    const std::string_view line = "<li>\xE6\xAD\x8C\xE6\x9B\xB2 song</li>\n";
    const std::u16string decodedLine = u"<li>歌曲 song</li>\n";
    std::string page;
    while (page.size() < 10 * 1024 * 1024) page += line;
    // Lines are counted before the extra byte. Each line decodes to 17 UTF-16 units, so the
    // expected length is 499322 * 17 + 1 = 8488475.
    const std::size_t lines = page.size() / line.size();
    page += "\xE4";  // cut off
    const auto text = ReadAs(page, "utf-8");
    ASSERT_TRUE(text.has_value());
    ASSERT_EQ(text->size(), lines * decodedLine.size() + 1);
    EXPECT_EQ(text->substr(0, decodedLine.size()), decodedLine);
    EXPECT_EQ(text->substr(text->size() - decodedLine.size() - 1), decodedLine + u"\uFFFD");
}
