#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace net {

// The wait a Retry-After value asks for: delta seconds ("120") or an HTTP date, measured from
// `now`; a date in the past gives zero, and no wait is longer than ten years. Nullopt for a
// value that is neither.
std::optional<std::chrono::seconds> RetryAfterDelay(
    std::string_view value,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The value of the first `name` header line in a header block ("Name: value\r\n" lines, status
// line allowed), compared ignoring case; empty when there is none.
std::string_view HeaderValue(std::string_view block, std::string_view name);

}  // namespace net
