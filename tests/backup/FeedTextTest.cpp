/*
 * Tests the pure helpers behind the song feed: building feed and play-page addresses, unwrapping a
 * feed body, pulling a media address out of a regex match, cleaning titles, counting pages,
 * converting feed numbers to int, and naming song files. Each test feeds fixed inputs and compares
 * exact output, touching no network or disk. SongFileNames is the only one with state. It
 * remembers the names it has handed out, so a second instance starts numbering over.
 */
#include <gtest/gtest.h>

#include <string>

#include "backup/FeedText.h"
#include "backup/SongFileNames.h"
#include "platform/codepage/CodePage.h"

namespace {

Text Gbk(const std::string& utf8) { return codepage::GbkFromUtf8(utf8); }

// Host, page and uid are pasted in verbatim. The spaces in " a b" and the "&" in "x&y" are not
// escaped, and an empty uid leaves "s=" with nothing after it.
TEST(FeedTextTest, AddressesCarryPageAndUidAsGiven) {
    EXPECT_EQ(backup::FeedAddress("k.example:8443", 3, Text("abcdef0123456789")),
              "https://k.example:8443/cgi/fcgi-bin/kg_ugc_get_homepage?type=get_uinfo&start=3"
              "&num=10&share_uid=abcdef0123456789");
    EXPECT_EQ(backup::FeedAddress("h", 0, Text(" a b")),
              "https://h/cgi/fcgi-bin/kg_ugc_get_homepage?type=get_uinfo&start=0&num=10"
              "&share_uid= a b");
    EXPECT_EQ(backup::PlayPageAddress("h", Text("x&y")), "https://h/play?s=x&y");
    EXPECT_EQ(backup::PlayPageAddress("h", Text()), "https://h/play?s=");
}

// 18 bytes go from the front and one from the back. A 19-byte body therefore leaves nothing, and a
// 20-byte body leaves its nineteenth byte.
TEST(FeedTextTest, UnwrapDropsEighteenBytesInFrontAndOneBehind) {
    const auto unwrap = [](const std::string& body) {
        return backup::UnwrapFeedBody(ByteSet(body.begin(), body.end())).bytes();
    };
    EXPECT_EQ(unwrap(R"(jsonp_callback_01({"a":1}))"), R"({"a":1})");
    EXPECT_EQ(unwrap("123456789012345678X"), "");    // 19 bytes
    EXPECT_EQ(unwrap("123456789012345678XY"), "X");  // 20 bytes
    EXPECT_EQ(unwrap(""), "");
    // After trimming, the rest is URL-decoded: "+" becomes a space and each %xx escape becomes its
    // byte, so %2F gives "/".
    EXPECT_EQ(unwrap(R"(jsonp_callback_01({"t":"a+b%2Fc%D6%D0"}))"), "{\"t\":\"a b/c\xD6\xD0\"}");
    // The body ends at its first zero byte.
    EXPECT_EQ(unwrap(std::string("jsonp_callback_01(ab\0cd)", 24)), "a");
}

// The key is matched without regard to case, as "PLAYURL" shows. Empty input, or an empty quoted
// value, gives an empty address.
TEST(FeedTextTest, MediaAddressIsTheMatchWithoutKeyAndQuote) {
    EXPECT_EQ(backup::MediaAddressFromMatch(Text(R"(playurl":"https://m/x.m4a")")).bytes(),
              "https://m/x.m4a");
    EXPECT_EQ(backup::MediaAddressFromMatch(Text(R"(PLAYURL":"h")")).bytes(), "h");
    EXPECT_EQ(backup::MediaAddressFromMatch(Text(R"(playurl":"")")).bytes(), "");
    EXPECT_EQ(backup::MediaAddressFromMatch(Text()).bytes(), "");
}

// Each ASCII or full-width colon or question mark becomes one space, so a two-byte full-width mark
// shrinks to a single byte. Other characters that file names reject are left for SongFileNames to
// handle.
TEST(FeedTextTest, CleanTitleReplacesColonsAndQuestionMarksOnly) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a:b？c", "a b c"},      {"问：为什么?", "问 为什么 "},
        {"::??", "    "},         {"a\\b/c*d\"e<f>g|h", "a\\b/c*d\"e<f>g|h"},
        {"普通的歌", "普通的歌"}, {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backup::CleanTitle(Gbk(c.in)), Gbk(c.out)) << c.in;
    }
    // A double-byte character whose second byte is not a colon stays whole.
    EXPECT_EQ(backup::CleanTitle(Text("\xA3\xBB:")), Text("\xA3\xBB "));
}

// The largest int gives 214748365, so rounding up does not overflow. Any count below one gives
// zero pages.
TEST(FeedTextTest, PagesAreTheSongCountByTenRoundedUp) {
    struct Case {
        int songs;
        int pages;
    } cases[] = {{0, 0},
                 {1, 1},
                 {9, 1},
                 {10, 1},
                 {11, 2},
                 {20, 2},
                 {25, 3},
                 {100, 10},
                 {-5, 0},
                 {-15, 0},
                 {2147483647, 214748365}};
    for (const Case& c : cases) EXPECT_EQ(backup::LastPageFor(c.songs), c.pages) << c.songs;
}

// Values truncate toward zero and clamp to the int range. NaN becomes 0.
TEST(FeedTextTest, CountsFromTheFeedBecomeIntsSafely) {
    EXPECT_EQ(backup::TruncateToInt(25.9), 25);
    EXPECT_EQ(backup::TruncateToInt(-2.5), -2);
    EXPECT_EQ(backup::TruncateToInt(1e300), 2147483647);
    EXPECT_EQ(backup::TruncateToInt(-1e300), -2147483647 - 1);
    EXPECT_EQ(backup::TruncateToInt(0.0 / 0.0), 0);
}

// A name is the cleaned title, then "1", then ".m4a". Path separators and the leading dots of
// "../../x" become underscores. A name already given in this instance, compared without case, gets
// " (n)". Here n runs on across the instance: "ABC" takes (3) after two "abc". "a_b" collides with
// the earlier "a/b", since both map to "a_b".
TEST(FeedTextTest, SongFileNamesAreSafeAndDistinctWithinARun) {
    backup::SongFileNames names;
    EXPECT_EQ(names.Next(Gbk("abc")), "abc1.m4a");
    EXPECT_EQ(names.Next(Gbk("abc")), "abc1 (2).m4a");
    EXPECT_EQ(names.Next(Gbk("ABC")), "ABC1 (3).m4a");
    EXPECT_EQ(names.Next(Gbk("abc")), "abc1 (4).m4a");
    EXPECT_EQ(names.Next(Gbk("../../x")), "___.._x1.m4a");
    EXPECT_EQ(names.Next(Gbk("a/b")), "a_b1.m4a");
    EXPECT_EQ(names.Next(Gbk("a_b")), "a_b1 (2).m4a");
    EXPECT_EQ(names.Next(Text()), "1.m4a");
    EXPECT_EQ(names.Next(Gbk("歌")), "歌1.m4a");
    backup::SongFileNames nextRun;
    EXPECT_EQ(nextRun.Next(Gbk("abc")), "abc1.m4a");
}

}  // namespace
