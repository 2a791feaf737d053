#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/WalkFetcher.h"
#include "json/JsonDocument.h"
#include "platform/com/Apartment.h"
#include "tests/app/AppFixture.h"

namespace apptest {
namespace {

using WalkTest = AppFixture;

TEST_F(WalkTest, TwentyFiveSongsGiveNumberedRowsPageByPage) {
    const auto before = Service().FeedRequests().size();
    LookUpAndWalk(kTwentyFive);
    EXPECT_EQ(
        FeedRequestsSince(before),
        // The walk reads page 1 as the lookup left it.
        (std::vector<std::string>{"1/" + kTwentyFive, "2/" + kTwentyFive, "3/" + kTwentyFive}));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 25u);
    for (int n = 1; n <= 25; ++n) {
        EXPECT_EQ(rows[n - 1],
                  (std::vector<std::string>{std::to_string(n), "第" + std::to_string(n) + "首",
                                            Service().MediaAddress("s25n" + std::to_string(n)),
                                            "等待下载"}));
    }
    std::vector<std::string> statusTexts;
    for (const QString& text : statusTexts_) statusTexts.push_back(text.toStdString());
    EXPECT_EQ(statusTexts,
              (std::vector<std::string>{"第1页，解析完成", "第2页，解析完成", "第3页，解析完成",
                                        "解析结束：列出 25 首，共 25 首"}));
    EXPECT_EQ(App().State().PageCursor, 4);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(WalkTest, TheListHoldsOneUsersSongs) {
    LookUpAndWalk(kTenSongs);
    ASSERT_EQ(Rows().size(), 10u);
    // A lookup that finds no user leaves the list as it was.
    LookUp(kUnknown);
    EXPECT_EQ(Rows().size(), 10u);
    // Another user found: a new list, numbered from 1.
    LookUp(kOneSong);
    EXPECT_TRUE(Rows().empty());
    App().OnParseSongsClicked();
    WaitUntilIdle();
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{
                          {"1", "第1首", Service().MediaAddress("s25n1"), "等待下载"}}));
}

TEST_F(WalkTest, WalkingTheSameUserAgainAddsItsNewSongsOnceAndKeepsTheRowsThere) {
    const std::string uid = "0000000000000w25";
    fake::User user{.nickname = Text("again")};
    for (int n = 1; n <= 25; ++n) user.songs.push_back(NumberedSong(n));
    Service().AddUser(uid, user);
    LookUpAndWalk(uid);
    ASSERT_EQ(Rows().size(), 25u);
    EXPECT_EQ(Status(), "解析结束：列出 25 首，共 25 首");
    App().OnDownloadSongsClicked();
    WaitUntilIdle();

    // Published meanwhile: one song at the feed's top, one at its end (a fourth page).
    fake::Song newest{.title = Text("newest"), .shareId = "w25new", .media = "new"};
    fake::Song oldest{.title = Text("oldest"), .shareId = "w25old", .media = "old"};
    user.songs.insert(user.songs.begin(), newest);
    for (int n = 26; n <= 30; ++n) user.songs.push_back(NumberedSong(n));
    user.songs.push_back(oldest);
    Service().AddUser(uid, user);
    const auto plays = Service().PlayRequests().size();
    App().OnParseSongsClicked();
    WaitUntilIdle();

    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 32u);
    for (int n = 1; n <= 25; ++n) {
        EXPECT_EQ(rows[n - 1][1], "第" + std::to_string(n) + "首");
        EXPECT_EQ(rows[n - 1][3], "下载完成") << n;
    }
    // The new songs follow the rows there, in the feed's order.
    std::vector<std::string> added;
    for (std::size_t row = 25; row < rows.size(); ++row) added.push_back(rows[row][1]);
    EXPECT_EQ(added, (std::vector<std::string>{"newest", "第26首", "第27首", "第28首", "第29首",
                                               "第30首", "oldest"}));
    EXPECT_EQ(rows.back(), (std::vector<std::string>{
                               "32", "oldest", Service().MediaAddress("w25old"), "等待下载"}));
    // Only the new songs' play pages were read.
    EXPECT_EQ(Service().PlayRequests().size() - plays, 7u);
    EXPECT_EQ(Status(), "解析结束：新增 7 首，共 32 首");

    // Nothing new: a walk again says so, not that it listed nothing.
    App().OnParseSongsClicked();
    WaitUntilIdle();
    EXPECT_EQ(Rows().size(), 32u);
    EXPECT_EQ(Status(), "解析结束：新增 0 首，共 32 首");
}

TEST_F(WalkTest, WalkingAgainReadsThePlayPagesThatFailedAndGivesTheirRowsALink) {
    const std::string uid = "0000000000000wf3";
    fake::User user{.nickname = Text("retry")};
    for (int n = 1; n <= 3; ++n) user.songs.push_back(NumberedSong(n));
    Service().AddUser(uid, user);
    const std::string failing = user.songs[1].shareId;
    Service().SetFault("play/" + failing, {.status = 404});
    LookUpAndWalk(uid);
    ASSERT_EQ(Rows().size(), 3u);
    EXPECT_EQ(Rows()[1][2], "");
    EXPECT_EQ(Rows()[1][3], "解析失败");

    // The service answers again: the next walk reads that play page only, and the row is
    // whole, in its place, with no row twice.
    Service().SetFault("play/" + failing, {.failures = 0});
    const auto plays = Service().PlayRequests().size();
    App().OnParseSongsClicked();
    WaitUntilIdle();
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "第2首", Service().MediaAddress(failing),
                                                 "等待下载"}));
    EXPECT_EQ(Service().PlayRequests().size() - plays, 1u);
    EXPECT_EQ(Service().PlayRequests().back(), failing);
}

TEST_F(WalkTest, TheButtonChecksTheUidFirst) {
    struct Case {
        const char* label;
        std::string lookup;  // looked up first when not empty
        std::string uid;
        std::vector<std::string> messages;
    } cases[] = {
        {"empty", "", "", {"请输入UID！"}},
        {"wrong length, no songs", "", "0123456789", {"该用户没有歌曲或UID错误！"}},
        {"wrong length after a lookup with songs", kOneSong, "0123456789", {}},
    };
    for (const Case& c : cases) {
        if (!c.lookup.empty()) LookUp(c.lookup);
        messages_.clear();
        const auto before = Service().FeedRequests().size();
        TypeUid(c.uid);
        App().OnParseSongsClicked();
        EXPECT_FALSE(App().IsBusy()) << c.label;
        EXPECT_EQ(Messages(), c.messages) << c.label;
        EXPECT_EQ(Service().FeedRequests().size(), before) << c.label;
    }
}

TEST_F(WalkTest, NamesAndLinksComeCleanedFromFeedAndPlayPages) {
    LookUpAndWalk(kTricky);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0][1], "a b c");
    EXPECT_EQ(rows[4][1], "歌 曲/1");  // "+" and "%2F" in the feed
    EXPECT_EQ(rows[0][2], Service().MediaAddress("t0"));
    EXPECT_EQ(rows[5][2], "");  // no address on the play page
    EXPECT_EQ(rows[5][3], "等待下载");
    EXPECT_EQ(rows[7][2], Service().MediaAddress("t7"));  // PLAYURL in capitals
    EXPECT_EQ(rows[8][2], "file:///etc/passwd");
}

// A page's song list as the walk reads it: each element's title (cleaned), share id and time,
// whatever shape the service gave the elements.
TEST(SongsOfFeedTest, EachElementGivesWhatItHolds) {
    com::ApartmentScope apartment;
    JsonDocument feed;
    ASSERT_TRUE(feed.Parse(Text(R"({"data":{"ugclist":[
        {"title":"a:b?c","shareid":"s1","time":1600000000},
        {"shareid":"s2"},
        {"title":12,"shareid":7,"time":"1600000001"},
        null,
        "text",
        {"title":{"x":1},"shareid":"s6","time":-5},
        {"title":"t7","shareid":"s7","time":1e20},
        {"title":"\u6b4c","shareid":"s8","time":1.5e12}
    ]}})")));
    const std::vector<backup::ListedSong> songs = backup::SongsOfFeed(feed, {});
    struct Expected {
        std::string title, shareId;
        std::optional<std::int64_t> posted;
    };
    const std::vector<Expected> expected{
        {"a b c", "s1", 1600000000},              // cleaned
        {"", "s2", std::nullopt},                 // no title, no time
        {"12", "7", 1600000001},                  // numbers for texts, a text for the time
        {"", "", std::nullopt},                   // null
        {"", "", std::nullopt},                   // not an object
        {"[object Object]", "s6", std::nullopt},  // an object for a title; a negative time
        {"t7", "s7", std::nullopt},               // a time past any date
        {"歌", "s8", 1500000000000},              // an escaped title; a time in milliseconds
    };
    ASSERT_EQ(songs.size(), expected.size());
    for (std::size_t i = 0; i < songs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Utf8(songs[i].title), expected[i].title);
        EXPECT_EQ(Utf8(songs[i].shareId), expected[i].shareId);
        EXPECT_EQ(songs[i].posted, expected[i].posted);
    }
}

}  // namespace
}  // namespace apptest
