#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace testsupport {

// `ns` (nanoseconds since the Unix epoch) as the local time to the minute, "YYYY-MM-DD HH:MM",
// through the C library: what a front end's own rendering of a backup time is checked against.
inline std::string LocalMinute(std::int64_t ns) {
    const std::time_t seconds = ns / 1'000'000'000;
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

}  // namespace testsupport
