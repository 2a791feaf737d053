#include "platform/net/RetryAfter.h"

#include <algorithm>
#include <limits>
#include <string>

#include <curl/curl.h>

#include "text/core/AsciiCase.h"

namespace net {
namespace {

// Longer waits are all the same to a caller, which caps them far lower anyway.
constexpr std::chrono::seconds kLongestWait{10LL * 366 * 24 * 3600};

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::chrono::seconds> RetryAfterDelay(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
    value = Trim(value);
    if (value.empty() || value.size() > 64) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Any number of digits: a huge one is simply the longest wait.
        long long seconds = 0;
        for (char c : value) {
            seconds = seconds * 10 + (c - '0');
            if (seconds >= kLongestWait.count()) return kLongestWait;
        }
        return std::chrono::seconds(seconds);
    }
    const std::string copy(value);
    const time_t when = curl_getdate(copy.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    // In whole seconds: a date far ahead must not overflow the clock's finer units.
    const time_t current = std::chrono::system_clock::to_time_t(now);
    if (when <= current) return std::chrono::seconds(0);
    const auto ahead = static_cast<long long>(when) - static_cast<long long>(current);
    return std::chrono::seconds(std::min<long long>(ahead, kLongestWait.count()));
}

std::string_view HeaderValue(std::string_view block, std::string_view name) {
    while (!block.empty()) {
        const auto end = block.find("\r\n");
        const std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos &&
            text::EqualsIgnoringAsciiCase(line.substr(0, colon), name)) {
            return Trim(line.substr(colon + 1));
        }
    }
    return {};
}

}  // namespace net
