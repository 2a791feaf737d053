/*
 * Checks the parts of choosing songs. ParseNumberRanges reads a comma list of numbers and ranges,
 * and IsCalendarDate accepts only real YYYY-MM-DD dates. ChooseSongs returns the zero-based
 * indexes of the rows that pass every filter given in a SongChoice. The choice's numbers are
 * one-based list positions, a title matches ignoring case and full-width forms, and dates compare
 * by UTC day, inclusive at both ends.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/SongChoice.h"
#include "platform/codepage/CodePage.h"

namespace backup {
namespace {

// Numbers run from 1 to 999999, and a range needs low ≤ high. Spaces, signs, empty items, a second
// "-", 0, "1000000" and numbers too long to fit are all refused, with nullopt and no overflow.
TEST(SongChoiceTest, NumberListsAreReadOrRefused) {
    using Ranges = std::vector<NumberRange>;
    struct Case {
        const char* text;
        std::optional<Ranges> ranges;
    } cases[] = {
        {"7", Ranges{{7, 7}}},
        {"1-3,7", Ranges{{1, 3}, {7, 7}}},
        {"2-2", Ranges{{2, 2}}},
        {"10-12,1,999999", Ranges{{10, 12}, {1, 1}, {999999, 999999}}},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"5-2", std::nullopt},
        {"x", std::nullopt},
        {"1,", std::nullopt},
        {",1", std::nullopt},
        {"1-", std::nullopt},
        {"-3", std::nullopt},
        {"1-2-3", std::nullopt},
        {"1 ,2", std::nullopt},
        {"+1", std::nullopt},
        {"1000000", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseNumberRanges(c.text), c.ranges) << c.text;
}

TEST(SongChoiceTest, OnlyRealCalendarDatesAreDates) {
    for (const char* date :
         {"2024-01-31", "2024-02-29", "2000-02-29", "1970-01-01", "9999-12-31"}) {
        EXPECT_TRUE(IsCalendarDate(date)) << date;
    }
    // Refused: months 00 and 13, February 29 in 2023 and in 1900 (divisible by 100 but not by 400,
    // unlike 2000), April 31, fields without zero padding, other separators, trailing text, years
    // before 1000, full-width digits and a letter in the month.
    for (const char* date : {"2024-13-01", "2024-00-10", "2023-02-29", "1900-02-29", "2024-04-31",
                             "2024-1-5", "24-01-05", "2024/01/05", "2024-01-05x", "", "0999-01-01",
                             "２０２４-01-01", "2024-0a-01"}) {
        EXPECT_FALSE(IsCalendarDate(date)) << date;
    }
}

TEST(SongChoiceTest, ASongMustPassEveryFilter) {
    // 2024-03-01 00:00:00 UTC and the days around it.
    constexpr std::int64_t kMarch1 = 1709251200;
    constexpr std::int64_t kDay = 86400;
    // posted holds seconds since the epoch, and nullopt means the date is unknown.
    const auto row = [](const char* name, std::optional<std::int64_t> posted) {
        return SongRow{.name = codepage::GbkFromUtf8(name), .posted = posted};
    };
    const std::vector<SongRow> rows = {
        row("Yesterday Once More", kMarch1 - 1),  // 2024-02-29 23:59:59
        row("月亮代表我的心", kMarch1),
        row("YESTERDAY (live)", kMarch1 + kDay - 1),  // still 2024-03-01
        row("ｙｅｓｔｅｒｄａｙ 全角", kMarch1 + kDay),
        row("no date yesterday", std::nullopt),
    };
    struct Case {
        const char* label;
        SongChoice choice;
        std::vector<int> rows;
    } cases[] = {
        {"nothing given: every song", {}, {0, 1, 2, 3, 4}},
        {"numbers", {.numbers = {{2, 3}, {5, 9}}}, {1, 2, 4}},
        {"a title in any case, full-width letters too",
         {.titleHolding = "yesterday"},
         {0, 2, 3, 4}},
        {"a Chinese title", {.titleHolding = "月亮"}, {1}},
        {"since a day, inclusive", {.since = "2024-03-01"}, {1, 2, 3}},
        {"until a day, inclusive", {.until = "2024-03-01"}, {0, 1, 2}},
        {"one day", {.since = "2024-03-01", .until = "2024-03-01"}, {1, 2}},
        {"every filter",
         {.numbers = {{1, 3}}, .titleHolding = "YESTERDAY", .since = "2024-03-01"},
         {2}},
        {"a filter that chooses nothing", {.titleHolding = "nowhere"}, {}},
        {"since after until", {.since = "2024-03-02", .until = "2024-03-01"}, {}},
    };
    // In "numbers", positions 2-3 and 5 give indexes 1, 2 and 4, while positions 6 to 9 lie past
    // the list and are ignored. A row with no date fails the since and until filters but passes a
    // title filter. "since after until" chooses nothing rather than failing.
    for (const Case& c : cases) EXPECT_EQ(ChooseSongs(c.choice, rows), c.rows) << c.label;
}

}  // namespace
}  // namespace backup
