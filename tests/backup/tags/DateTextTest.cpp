/*
 * Checks that tags::DateText turns a signed count of seconds since the Unix epoch into a proleptic
 * Gregorian UTC day, covering day edges around the epoch, century leap-year rules, and the int64
 * extremes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "backup/tags/DateText.h"

namespace {

TEST(DateText, WritesTheUtcDayOfAUnixTime) {
    // Seconds in one day, so that each edge case is a whole number of days plus or minus one
    // second from the epoch.
    constexpr std::int64_t kDay = 86400;
    // Times before the epoch round down to the earlier day, so -1 and -kDay both give 1969-12-31.
    // Years are padded to four digits, with a minus sign before negative ones and no limit on
    // digits, so the int64 extremes must come out as full dates.
    const struct {
        const char* name;
        std::int64_t seconds;
        const char* day;
    } cases[] = {
        {"epoch", 0, "1970-01-01"},
        {"last second of the first day", kDay - 1, "1970-01-01"},
        {"second day", kDay, "1970-01-02"},
        {"one second before the epoch", -1, "1969-12-31"},
        {"a whole day before the epoch", -kDay, "1969-12-31"},
        {"a day and a second before the epoch", -kDay - 1, "1969-12-30"},
        {"a song of the service", 1690000000, "2023-07-22"},
        {"leap day of a year divisible by 4", 1709164800, "2024-02-29"},
        {"the day after it", 1709251200, "2024-03-01"},
        {"leap day of a year divisible by 400", 951782400, "2000-02-29"},
        {"no leap day in 1900", -2203891201, "1900-02-28"},
        {"but March right after", -2203891200, "1900-03-01"},
        {"no leap day in 2100", 4107456000, "2100-02-28"},
        {"but March right after it", 4107542400, "2100-03-01"},
        {"32-bit overflow", 2147483648, "2038-01-19"},
        {"last day of four-digit years", 253402300799, "9999-12-31"},
        {"five-digit year", 253402300800, "10000-01-01"},
        {"first day of year 1", -62135596800, "0001-01-01"},
        {"year 0 (1 BC)", -62135596801, "0000-12-31"},
        {"year -1 (2 BC)", -62167219201, "-0001-12-31"},
        {"largest time", std::numeric_limits<std::int64_t>::max(), "292277026596-12-04"},
        {"smallest time", std::numeric_limits<std::int64_t>::min(), "-292277022657-01-27"},
    };
    for (const auto& c : cases) {
        // The case name and its seconds go into the failure message, so one failing entry can be
        // told apart from the rest of the table.
        EXPECT_EQ(tags::DateText(c.seconds), c.day) << c.name << " (" << c.seconds << ")";
    }
}

}  // namespace
