/*
 * Checks RegexObject, which takes a pattern and a Text subject, runs the search once in Create or
 * Execute, and then answers reads by one-based match and group numbers. With no options given, the
 * search ignores case, anchors at line ends and collects every match. Any number out of range, a
 * rejected pattern or a read before any Create gives an empty Text, and positions come back as -1
 * when nothing matched. Positions are byte offsets into the subject's own bytes, although the
 * engine counts UTF-16 units. Further tests cover the quote placeholder, replacement with group
 * references and its size cap, the backtracking limit, copies and the COM apartment.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>

#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "regex/RegexObject.h"

namespace {

// The lazy group captures the address up to the first closing quote.
const Text kPlayUrlPattern("playurl\":\"(.*?)\"");
// "[^\w]?" allows an optional quote or other non-word unit before the name. Group 1 takes the name
// as word characters and hyphens.
const Text kMetaCharsetPattern("<meta.+?charset=[^\\w]?([-\\w]+)");

}  // namespace

// With the defaults, "^ab$" matches the lines "AB", "ab" and "aB", and "\r\n" also ends a line.
// "abc" does not match, which gives 3 matches, numbered from 1.
TEST(RegexObjectTest, OmittedOptionsIgnoreCaseAnchorLinesAndCollectEveryMatch) {
    RegexObject re;
    ASSERT_TRUE(re.Create(Text("^ab$"), Text("AB\nab\r\naB\nabc")));
    EXPECT_EQ(re.MatchCount(), 3);
    EXPECT_EQ(re.MatchText(1), Text("AB"));
    EXPECT_EQ(re.MatchText(3), Text("aB"));
}

// Each case overrides one option on "AB\nab". Case sensitive leaves only "ab". Without multi-line,
// "^ab$" cannot span the whole subject, so nothing matches. Without global, only "AB" is kept.
TEST(RegexObjectTest, GivenOptionsOverrideTheDefaults) {
    struct Case {
        const char* name;
        RegexOptions options;
        int expected;
    } cases[] = {
        {"case sensitive", {.caseSensitive = true}, 1},
        {"not multi-line", {.multiline = false}, 0},
        {"not global", {.global = false}, 1},
        {"all given as defaults",
         {.caseSensitive = false, .multiline = true, .global = true, .quotePlaceholder = false},
         2},
    };
    for (const Case& c : cases) {
        RegexObject re;
        ASSERT_TRUE(re.Create(Text("^ab$"), Text("AB\nab"), c.options)) << c.name;
        EXPECT_EQ(re.MatchCount(), c.expected) << c.name;
    }
}

// "playurl_video" is not matched because the pattern needs the quote right after "playurl".
// SubMatchCount is the pattern's single group. The out-parameter receives the byte offset of the
// match or of the group.
TEST(RegexObjectTest, PlayUrlPatternGivesTheStretchAndTheAddress) {
    const Text page(
        "<script>window.__DATA__ = {\"name\":\"x\",\"playurl\":\"http://h/a.m4a?f=1\","
        "\"playurl_video\":\"\"};</script>");
    RegexObject re;
    ASSERT_TRUE(re.Create(kPlayUrlPattern, page));
    EXPECT_EQ(re.MatchText(1), Text("playurl\":\"http://h/a.m4a?f=1\""));
    EXPECT_EQ(re.SubMatchText(1, 1), Text("http://h/a.m4a?f=1"));
    EXPECT_EQ(re.SubMatchCount(), 1);
    int position = 0;
    re.MatchText(1, &position);
    EXPECT_EQ(position, static_cast<int>(page.view().find("playurl")));
    re.SubMatchText(1, 1, &position);
    EXPECT_EQ(position, static_cast<int>(page.view().find("http")));
}

// Finding no match is still a successful Create. The position is overwritten with -1 rather than
// left at 7.
TEST(RegexObjectTest, NoMatchGivesALiveEmptyCollection) {
    RegexObject re;
    EXPECT_TRUE(re.Create(kPlayUrlPattern, Text("<html>nothing here</html>")));
    EXPECT_EQ(re.MatchCount(), 0);
    int position = 7;
    EXPECT_EQ(re.MatchText(1, &position), Text());
    EXPECT_EQ(position, -1);
    EXPECT_EQ(re.SubMatchText(1, 1, &position), Text());
    EXPECT_EQ(position, -1);
    EXPECT_EQ(re.SubMatchCount(), 0);
    EXPECT_EQ(re.GetPattern(), kPlayUrlPattern);
}

// "(a)(b)?" over "a ab" gives the matches "a" and "ab". Numbers 0, 3 and INT_MIN are outside the
// one-based range, and group 2 of match 1 exists but is unset.
TEST(RegexObjectTest, OutOfRangeNumbersGiveEmptyTexts) {
    RegexObject re;
    ASSERT_TRUE(re.Create(Text("(a)(b)?"), Text("a ab")));
    EXPECT_EQ(re.MatchCount(), 2);
    EXPECT_EQ(re.SubMatchCount(), 2);
    EXPECT_EQ(re.MatchText(0), Text());
    EXPECT_EQ(re.MatchText(3), Text());
    EXPECT_EQ(re.MatchText(std::numeric_limits<int>::min()), Text());
    EXPECT_EQ(re.SubMatchText(1, 0), Text());
    EXPECT_EQ(re.SubMatchText(1, 3), Text());
    EXPECT_EQ(re.SubMatchText(1, 2), Text());  // took no part
    EXPECT_EQ(re.SubMatchText(2, 2), Text("b"));
}

// With the option on, the placeholder text in the pattern becomes a double quote, as GetPattern
// shows, so "a\"b" matches. Without it, the placeholder is matched as literal text at the end of
// the subject.
TEST(RegexObjectTest, QuotePlaceholderStandsForADoubleQuote) {
    const Text pattern = Text("a") + "#引号"_gbk + Text("b");
    const Text subject = Text("a\"b ") + pattern;
    RegexObject with;
    ASSERT_TRUE(with.Create(pattern, subject, {.quotePlaceholder = true}));
    EXPECT_EQ(with.GetPattern(), Text("a\"b"));
    EXPECT_EQ(with.MatchCount(), 1);
    EXPECT_EQ(with.MatchText(1), Text("a\"b"));

    RegexObject without;
    ASSERT_TRUE(without.Create(pattern, subject));
    EXPECT_EQ(without.MatchCount(), 1);
    EXPECT_EQ(without.MatchText(1), pattern);
}

// A failed Create drops the results of the earlier successful one.
TEST(RegexObjectTest, ARejectedPatternGivesFalseAndEmptyReads) {
    RegexObject re;
    ASSERT_TRUE(re.Create(Text("a"), Text("a")));
    EXPECT_FALSE(re.Create(Text("(a"), Text("a")));
    EXPECT_EQ(re.MatchCount(), 0);
    EXPECT_EQ(re.MatchText(1), Text());
    EXPECT_EQ(re.SubMatchText(1, 1), Text());
    EXPECT_EQ(re.SubMatchCount(), 0);
    EXPECT_EQ(re.ReplaceAll(Text("x")), Text());
}

TEST(RegexObjectTest, ReadsBeforeAnyCreateAreEmpty) {
    RegexObject re;
    EXPECT_EQ(re.GetPattern(), Text());
    EXPECT_EQ(re.MatchCount(), 0);
    EXPECT_EQ(re.MatchText(1), Text());
    EXPECT_EQ(re.ReplaceAll(Text("x")), Text());
}

// Execute keeps the pattern and its options. Positions count from the start of the new subject: "x
// " puts the match at byte 2.
TEST(RegexObjectTest, ExecuteRunsTheSamePatternAndOptionsOverAnotherSubject) {
    RegexObject re;
    ASSERT_TRUE(
        re.Create(kPlayUrlPattern, Text(R"(PLAYURL":"a" playurl":"b")"), {.global = false}));
    ASSERT_TRUE(re.Execute(Text(R"(x playurl":"c" playurl":"d")")));
    EXPECT_EQ(re.MatchCount(), 1);  // still not global
    EXPECT_EQ(re.SubMatchText(1, 1), Text("c"));
    int position = 0;
    EXPECT_EQ(re.MatchText(1, &position), Text(R"(playurl":"c")"));
    EXPECT_EQ(position, 2);  // in the new subject
    ASSERT_TRUE(re.Execute(Text("nothing here")));
    EXPECT_EQ(re.MatchCount(), 0);
    EXPECT_EQ(re.MatchText(1), Text());
}

// Execute needs a pattern accepted by an earlier Create, whatever subject it is given.
TEST(RegexObjectTest, ExecuteWithoutAUsablePatternGivesFalseAndEmptyReads) {
    RegexObject never;
    EXPECT_FALSE(never.Execute(Text("abc")));
    EXPECT_EQ(never.MatchCount(), 0);
    RegexObject rejected;
    EXPECT_FALSE(rejected.Create(Text("(unclosed"), Text("abc")));
    EXPECT_FALSE(rejected.Execute(Text("(unclosed")));
    EXPECT_EQ(rejected.MatchText(1), Text());
}

// Each head sits inside a page followed by a GBK title. The lazy ".+?" makes the first charset
// win, and "none declared" leaves group 1 empty.
TEST(RegexObjectTest, MetaCharsetPatternFindsTheDeclaredName) {
    struct Case {
        const char* name;
        const char* head;
        const char* expected;
    } cases[] = {
        {"bare utf-8", "<meta charset=utf-8>", "utf-8"},
        {"quoted utf-8", "<meta charset=\"utf-8\">", "utf-8"},
        {"single-quoted upper case", "<META CHARSET='UTF-8' />", "UTF-8"},
        {"http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">",
         "gbk"},
        {"gb2312 after other tags",
         "<title>t</title>\r\n<meta content=\"text/html;charset=gb2312\">", "gb2312"},
        {"first of two", "<meta charset=big5><meta charset=utf-8>", "big5"},
        {"none declared", "<meta name=\"viewport\" content=\"width=device-width\">", ""},
    };
    for (const Case& c : cases) {
        const Text page = Text("<!DOCTYPE html><html><head>") + Text(c.head) +
                          "<title>中文标题</title></head>"_gbk;
        RegexObject re;
        ASSERT_TRUE(re.Create(kMetaCharsetPattern, page)) << c.name;
        EXPECT_EQ(re.SubMatchText(1, 1), Text(c.expected)) << c.name;
    }
}

TEST(RegexObjectTest, PositionsAreByteOffsetsInChineseText) {
    // FirstIndex counts UTF-16 units: the second "b" is unit 3 but byte 5 of the GBK text, and a
    // byte search from offset 3 would stop at the first "b".
    const Text subject = "中中bb"_gbk;
    RegexObject re;
    ASSERT_TRUE(re.Create(Text("(b)"), subject));
    ASSERT_EQ(re.MatchCount(), 2);
    int position = 0;
    EXPECT_EQ(re.MatchText(2, &position), Text("b"));
    // Each "中" is two GBK bytes, so the second "b" is at byte 5, not at its unit index 3.
    EXPECT_EQ(position, 5);
    EXPECT_EQ(re.SubMatchText(2, 1, &position), Text("b"));
    EXPECT_EQ(position, 5);

    const Text page = "<div>歌曲名称</div>playurl\":\"http://h/中文.m4a\""_gbk;
    ASSERT_TRUE(re.Create(kPlayUrlPattern, page));
    EXPECT_EQ(re.SubMatchText(1, 1, &position), "http://h/中文.m4a"_gbk);
    EXPECT_EQ(position, static_cast<int>(page.view().find("http")));
    re.MatchText(1, &position);
    EXPECT_EQ(position, static_cast<int>(page.view().find("playurl")));
}

TEST(RegexObjectTest, PositionsCountTheSubjectsOwnBytesWhereSomeReadAsNoCharacter) {
    // A page in another charset read as GBK: 0x80 alone reads as the euro sign (A2 E3 when
    // written back) and 0xFF as "?", each one unit, so the subject's own bytes before the match
    // are fewer than those of its units written back.
    const Text page(std::string("<head>") + std::string(40, '\x80') + "\xFF\xB6\xB6" +
                    "</head>playurl\":\"http://h/a.m4a\"");
    RegexObject re;
    ASSERT_TRUE(re.Create(kPlayUrlPattern, page));
    int position = 0;
    EXPECT_EQ(re.MatchText(1, &position), Text("playurl\":\"http://h/a.m4a\""));
    // The expected offsets come from searching the raw bytes of the page, not its decoded units.
    EXPECT_EQ(position, static_cast<int>(page.view().find("playurl")));
    EXPECT_EQ(re.SubMatchText(1, 1, &position), Text("http://h/a.m4a"));
    EXPECT_EQ(position, static_cast<int>(page.view().find("http")));
}

TEST(RegexObjectTest, ReplaceAllUsesGroupReferences) {
    RegexObject re;
    ASSERT_TRUE(re.Create(Text("(\\w+)@(\\w+)"), "甲a@b乙c@d"_gbk));
    EXPECT_EQ(re.ReplaceAll("$2在$1"_gbk), "甲b在a乙d在c"_gbk);
    ASSERT_TRUE(re.Create(Text("(\\w+)@(\\w+)"), "a@b c@d"_gbk, {.global = false}));
    EXPECT_EQ(re.ReplaceAll(Text("[$&]")), Text("[a@b] c@d"));
}

TEST(RegexObjectTest, ReplaceAllPastTheSizeCapGivesTheSubjectBack) {
    // Every "a" of 8 KB replaced by the text before it would make 32 million characters.
    const Text subject(std::string(8192, 'a'));
    RegexObject re;
    ASSERT_TRUE(re.Create(Text("a"), subject));
    EXPECT_TRUE(re.ReplaceAll(Text("$`")) == subject);
    // A replacement whose result stays within the cap is applied in full.
    EXPECT_EQ(re.ReplaceAll(Text("b")), Text(std::string(8192, 'b')));
}

// "a中" is two units, so empty matches fall at 0, 1 and the end, 3 in all. The two-byte character
// stays whole between the dashes.
TEST(RegexObjectTest, EmptyMatchesAdvanceThroughTheSubject) {
    RegexObject re;
    ASSERT_TRUE(re.Create(Text("x*"), "a中"_gbk));
    EXPECT_EQ(re.MatchCount(), 3);
    EXPECT_EQ(re.ReplaceAll(Text("-")), "-a-中-"_gbk);
}

// "(a|aa)+$" over 80 "a" followed by "!" backtracks exponentially. The search is cut off and
// treated as no match, while Create still succeeds.
TEST(RegexObjectTest, RunawayPatternEndsAsNoMatch) {
    RegexObject re;
    EXPECT_TRUE(re.Create(Text("(a|aa)+$"), Text(std::string(80, 'a') + "!")));
    EXPECT_EQ(re.MatchCount(), 0);
}

// After Copy, a new Create on the original leaves the copy's matches, pattern and subject
// untouched, and each object replaces within its own subject.
TEST(RegexObjectTest, CopySharesTheMatchesAndKeepsItsOwnSubject) {
    RegexObject original;
    ASSERT_TRUE(original.Create(Text("(\\d)"), Text("a1b2")));
    RegexObject copy = original.Copy();
    ASSERT_TRUE(original.Create(Text("z"), Text("zz")));
    EXPECT_EQ(copy.MatchCount(), 2);
    EXPECT_EQ(copy.SubMatchText(2, 1), Text("2"));
    EXPECT_EQ(copy.GetPattern(), Text("(\\d)"));
    EXPECT_EQ(copy.ReplaceAll(Text("<$1>")), Text("a<1>b<2>"));
    EXPECT_EQ(original.ReplaceAll(Text("y")), Text("yy"));
}

// On a fresh thread, no apartment exists until a RegexObject is built. Destroying the copy keeps
// the apartment while the original lives, and it is gone once the last object is destroyed. The
// flags start opposite to their expected values, so a thread that never ran would fail the test.
TEST(RegexObjectTest, ConstructionAndDestructionBalanceTheApartment) {
    bool before = true, during = false, afterCopy = false, after = true;
    std::thread([&] {
        before = com::HasApartment();
        {
            RegexObject re;
            during = com::HasApartment() && re.Create(Text("a"), Text("a"));
            {
                RegexObject copy = re.Copy();
                copy.MatchCount();
            }
            afterCopy = com::HasApartment();
        }
        after = com::HasApartment();
    }).join();
    EXPECT_FALSE(before);
    EXPECT_TRUE(during);
    EXPECT_TRUE(afterCopy);
    EXPECT_FALSE(after);
}
