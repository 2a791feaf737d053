#include "platform/net/RetryAfter.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>

#include <curl/curl.h>

namespace net {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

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
        // Any number of digits: a huge one is simply a very long wait.
        long long seconds = 0;
        for (char c : value) {
            if (seconds > std::numeric_limits<long long>::max() / 20) break;
            seconds = seconds * 10 + (c - '0');
        }
        return std::chrono::seconds(seconds);
    }
    const std::string copy(value);
    const time_t when = curl_getdate(copy.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const auto at = std::chrono::system_clock::from_time_t(when);
    if (at <= now) return std::chrono::seconds(0);
    return std::chrono::ceil<std::chrono::seconds>(at - now);
}

std::string_view HeaderValue(std::string_view block, std::string_view name) {
    while (!block.empty()) {
        const auto end = block.find("\r\n");
        const std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && EqualsIgnoreCase(line.substr(0, colon), name)) {
            return Trim(line.substr(colon + 1));
        }
    }
    return {};
}

}  // namespace net
