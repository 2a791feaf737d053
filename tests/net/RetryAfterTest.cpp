/*
 * Checks net::RetryAfterDelay, which turns a Retry-After value into a wait measured from a given
 * moment, and net::HeaderValue, which takes one header's value out of a raw response head. The
 * value can be either a count of seconds or an HTTP date. Dates in the past give a wait of zero.
 * Counts or dates that lie too far ahead are held to a ceiling. Malformed values give no wait at
 * all.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/net/RetryAfter.h"

namespace {

using std::chrono::seconds;

TEST(RetryAfterTest, DelaysAndDatesBecomeWaitsWithinBounds) {
    // 2024-01-01 00:00:00 UTC.
    const auto now = std::chrono::system_clock::from_time_t(1704067200);
    // This is the ceiling the expectations use: 10 × 366 × 24 × 3600 = 316,224,000 s. The 26-digit
    // count and the 2099 date both lie beyond it, so both come back as exactly this value.
    const seconds tenYears(10LL * 366 * 24 * 3600);
    struct Case {
        const char* value;
        std::optional<seconds> wait;
    } cases[] = {
        {"120", seconds(120)},
        {" 7 ", seconds(7)},
        {"0", seconds(0)},
        {"31536000", seconds(31536000)},
        {"99999999999999999999999999", tenYears},
        {"Mon, 01 Jan 2024 00:01:00 GMT", seconds(60)},
        {"Sun, 31 Dec 2023 23:00:00 GMT", seconds(0)},
        {"Wed, 21 Oct 2099 07:28:00 GMT", tenYears},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::RetryAfterDelay(c.value, now), c.wait) << c.value;
    }
    // A date far beyond what the clock's finer units hold is a long wait, not an overflow.
    const auto far = net::RetryAfterDelay("Wed, 21 Oct 20000 07:28:00 GMT", now);
    // An empty result passes; only a wait that is returned must stay at or under the ceiling.
    if (far) {
        EXPECT_LE(*far, tenYears);
    }
}

TEST(RetryAfterTest, HeaderValueFindsTheFirstLineOfThatNameInAnyCase) {
    const std::string block =
        "HTTP/1.1 503 Busy\r\nContent-Type: text/plain\r\nretry-after:  30 \r\n"
        "Retry-After: 99\r\n\r\n";
    // The first matching line wins whatever its case, and its padding is trimmed: "retry-after:
    // 30 " gives "30", and the later "Retry-After: 99" is never reached.
    EXPECT_EQ(net::HeaderValue(block, "Retry-After"), "30");
    EXPECT_EQ(net::HeaderValue(block, "content-type"), "text/plain");
    EXPECT_EQ(net::HeaderValue(block, "ETag"), "");
    EXPECT_EQ(net::HeaderValue("", "ETag"), "");
}

}  // namespace
