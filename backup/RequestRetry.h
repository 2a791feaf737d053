#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <stop_token>
#include <string_view>

namespace backup {

// How the program bounds and repeats its requests to the service. The defaults are the
// program's; tests shorten them.
struct RequestSettings {
    // Further tries after a transient failure (no connection, a reset, a time-out, a body that
    // breaks off, 408, 429, 5xx); 0 turns retries off.
    int retries = 3;
    // The wait before the first retry; each further one doubles it, all within ±20 %.
    std::chrono::milliseconds firstRetryDelay{1000};
    // A server's Retry-After is followed up to this long.
    std::chrono::milliseconds longestRetryAfter{60000};
    // One feed page, play page or avatar request from start to end.
    std::chrono::milliseconds pageDeadline{30000};
    // The whole lookup (feed page 1 and the avatar, retries included).
    std::chrono::milliseconds lookupDeadline{45000};
    // A page or the avatar fails when it arrives slower than slowBytesPerSecond over this long;
    // a media file over mediaSlowWindow.
    std::chrono::milliseconds slowWindow{15000};
    std::chrono::milliseconds mediaSlowWindow{60000};
    std::uint32_t slowBytesPerSecond = 1024;
};

// What one try of a request came to.
enum class TryResult {
    Done,       // an answer the caller can use
    Transient,  // a failure another try may not have
    Final,      // a failure no further try changes
};

// Why a try gave no usable answer, as far as another try goes.
enum class TryFailure {
    Transport,  // no connection, a reset, a time-out, an answer that broke off
    Status,     // a whole answer, or its start, with a status other than 2xx
    Lasting,    // what no further try changes: a refused certificate, a bad address, a size cap
};

struct TryVerdict {
    TryResult result;
    std::optional<std::chrono::seconds> retryAfter;  // the wait the server asked for, if any
};

// The one rule for which failures of a request to the service are tried again: a transport
// failure and the statuses 408, 429 and 5xx are Transient, every other failure Final. A retried
// status brings its answer's Retry-After (`retryAfter`, the value as sent; empty when none).
TryVerdict JudgeFailure(TryFailure failure, long status = 0, std::string_view retryAfter = {});

// Decides between the tries of one request and waits for the next. One request, one thread.
class Retrier {
public:
    using Clock = std::chrono::steady_clock;

    // `stop` ends any wait at once; no try is begun that would start after `until`.
    Retrier(const RequestSettings& settings, std::stop_token stop,
            Clock::time_point until = Clock::time_point::max());

    // After a try: true when another one should be made, having waited for it (the server's
    // Retry-After when given, capped, or the growing delay). False for Done and Final, when the
    // retries are used up, when the wait would pass `until`, and on a stop.
    bool TryAgain(TryResult result, std::optional<std::chrono::seconds> retryAfter = std::nullopt);

    // The time left for a try that starts now, at most `wanted`; zero when none is left.
    std::chrono::milliseconds TimeLeft(std::chrono::milliseconds wanted) const;

    // `told` hears of each wait for another try before it begins: the retry it leads to (from
    // 1) and how long it lasts. On the retrying thread.
    void OnWait(std::function<void(int retry, std::chrono::milliseconds wait)> told) {
        told_ = std::move(told);
    }

private:
    const RequestSettings& settings_;
    std::stop_token stop_;
    Clock::time_point until_;
    int retriesMade_ = 0;
    std::minstd_rand random_;
    std::function<void(int, std::chrono::milliseconds)> told_;
};

}  // namespace backup
