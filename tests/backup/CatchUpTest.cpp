/*
 * Tests the rule that lets a walk over a user's feed pages stop early. CatchUp is built from the
 * songs the download record holds for a user and the song count the service reports. AfterPage is
 * given each page in turn and answers whether to read the next page, stop, or read all the rest,
 * and Unlisted counts the held songs no page listed. KnownSongsOf decides from the record whether
 * such an early stop is allowed at all: it gives no value when it is not.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "backup/CatchUp.h"

namespace {

using backup::CatchUp;
using backup::KnownSongs;
using backup::ListedSong;
using Next = backup::CatchUp::Next;

// A page of songs by share id.
std::vector<ListedSong> Page(const std::vector<std::string>& ids) {
    std::vector<ListedSong> page;
    for (const std::string& id : ids) page.push_back({.title = Text(id), .shareId = Text(id)});
    return page;
}

// The record holds a, b, c, d listed and g marked gone.
KnownSongs Known(int count) {
    // In the map, true marks a song as gone; songCount plays the part of the service's total for
    // the user.
    return {.songs = {{"a", false}, {"b", false}, {"c", false}, {"d", false}, {"g", true}},
            .songCount = count};
}

// Stop comes only after a page with no new share id, and only when the held songs not gone, plus
// the new ones, match the count. In "two new on the first page", the four held plus n and m make
// 6, so the all-known second page stops. In "a song deleted", four held songs exceed the count of
// 3, so the walk must read everything.
TEST(CatchUpTest, StopsOnlyAfterAPageWithNothingNewWhenTheCountAddsUp) {
    const struct {
        const char* name;
        int count;
        std::vector<std::vector<std::string>> pages;
        std::vector<Next> expected;  // after each page
        int unlisted;                // the record's songs not listed, at the end
    } cases[] = {
        {"nothing new", 4, {{"a", "b"}}, {Next::Stop}, 2},
        {"two new on the first page", 6, {{"n", "m"}, {"a", "b"}}, {Next::ReadNext, Next::Stop}, 2},
        {"new and known on one page", 5, {{"n", "a"}, {"b", "c"}}, {Next::ReadNext, Next::Stop}, 1},
        {"a song deleted", 3, {{"a", "b"}}, {Next::ReadAll}, 2},
        // A new song on a later page (a feed not newest-first), or a count grown during the walk.
        {"more counted than listed and held", 5, {{"a", "b"}}, {Next::ReadAll}, 2},
        {"a song marked gone is back", 5, {{"g", "a"}}, {Next::Stop}, 3},
        {"the same song on two pages",
         5,
         {{"n", "a"}, {"a", "b"}},
         {Next::ReadNext, Next::Stop},
         2},
        {"a song without a share id", 5, {{"", "a"}, {"b"}}, {Next::ReadNext, Next::Stop}, 2},
        {"more listed than counted", 4, {{"n", "a"}}, {Next::ReadAll}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CatchUp catchUp(Known(c.count));
        std::vector<Next> got;
        for (const auto& page : c.pages) got.push_back(catchUp.AfterPage(Page(page)));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(catchUp.Unlisted(), c.unlisted);
    }
}

TEST(CatchUpTest, OnlyARecordWithTheUsersSongsAndARecentFullWalkLetsAWalkStop) {
    using std::chrono::days;
    using std::chrono::nanoseconds;
    const std::int64_t now = 1'800'000'000'000'000'000;
    // Times are nanoseconds since the epoch, the unit of lastFullWalkNs; a negative age puts the
    // walk in the future.
    const auto ago = [&](days age) { return now - nanoseconds(age).count(); };
    const struct {
        const char* name;
        std::optional<std::int64_t> lastFullWalk;
        bool songs;
        bool stops;
    } cases[] = {
        {"walked a day ago", ago(days(1)), true, true},
        {"walked 7 days ago", ago(days(7)), true, false},
        {"walked in the future", ago(days(-1)), true, false},
        {"never walked (an older record)", std::nullopt, true, false},
        {"no songs of the user", ago(days(1)), false, false},
    };
    // The folder never exists and nothing is saved: the record lives only in memory.
    const std::filesystem::path folder = "/nonexistent-catch-up-test";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backup::DownloadRecord record(folder);
        ASSERT_TRUE(record.PutUser("u", {.lastFullWalkNs = c.lastFullWalk}));
        ASSERT_TRUE(record.Put({.shareId = "other", .fileName = "o.m4a", .uid = "v"}));
        if (c.songs) {
            ASSERT_TRUE(record.Put({.shareId = "a", .fileName = "a.m4a", .uid = "u"}));
            ASSERT_TRUE(record.Put(
                {.shareId = "g", .fileName = "g.m4a", .uid = "u", .missingSince = "2026-01-02"}));
        }
        // The result lists only uid "u"'s songs with their gone flags, never the song of uid "v",
        // and passes the count 9 through.
        const std::optional<KnownSongs> known = backup::KnownSongsOf(record, "u", 9, now);
        ASSERT_EQ(known.has_value(), c.stops);
        if (known) {
            EXPECT_EQ(known->songCount, 9);
            EXPECT_EQ(known->songs,
                      (std::map<std::string, bool, std::less<>>{{"a", false}, {"g", true}}));
        }
    }
}

}  // namespace
