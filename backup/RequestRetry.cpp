/*
 * Classifies failures and paces the retries of one request. JudgeFailure turns a failure into a
 * verdict, and the caller passes that verdict to Retrier::TryAgain. TryAgain picks a wait, refuses
 * it if it would pass the deadline, and sleeps on the stop token. TimeLeft bounds each try by the
 * same deadline.
 */
#include "backup/RequestRetry.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/net/RetryAfter.h"

namespace backup {
namespace {

// Every request makes a retrier: the system's entropy is read once per thread, not each time.
std::uint_fast32_t Seed() {
    // One generator per thread, seeded once from random_device. Each call only draws from it.
    thread_local std::minstd_rand seeds(std::random_device{}());
    return seeds();
}

}  // namespace

TryVerdict JudgeFailure(TryFailure failure, long status, std::string_view retryAfter) {
    switch (failure) {
        case TryFailure::Transport:
            return {TryResult::Transient, std::nullopt};
        case TryFailure::Status:
            if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
                return {TryResult::Transient, net::RetryAfterDelay(retryAfter)};
            }
            break;
        case TryFailure::Lasting:
            break;
    }
    return {TryResult::Final, std::nullopt};
}

Retrier::Retrier(const RequestSettings& settings, std::stop_token stop, Clock::time_point until)
    : settings_(settings), stop_(std::move(stop)), until_(until), random_(Seed()) {}

bool Retrier::TryAgain(TryResult result, std::optional<std::chrono::seconds> retryAfter) {
    if (result != TryResult::Transient || retriesMade_ >= settings_.retries ||
        stop_.stop_requested()) {
        return false;
    }
    std::chrono::milliseconds wait;
    if (retryAfter) {
        wait = std::min<std::chrono::milliseconds>(*retryAfter, settings_.longestRetryAfter);
    } else {
        // Example: with firstRetryDelay 1000 ms and two retries already made, the base is 4000 ms.
        // Jitter then makes the wait 3200 to 4800 ms.
        std::uniform_real_distribution<double> jitter(0.8, 1.2);
        const double base = static_cast<double>(settings_.firstRetryDelay.count()) *
                            static_cast<double>(1 << std::min(retriesMade_, 16));
        wait = std::chrono::milliseconds(static_cast<long long>(base * jitter(random_)));
    }
    const Clock::time_point now = Clock::now();
    // max() means no deadline. Otherwise a retry that could not begin before `until` is not waited
    // for at all.
    if (until_ != Clock::time_point::max() && (until_ <= now || until_ - now <= wait)) {
        return false;
    }
    ++retriesMade_;
    if (told_) told_(retriesMade_, wait);
    // The local mutex and condition variable only serve as an interruptible sleep. The predicate
    // is never true, so wait_for returns after `wait` or as soon as a stop is requested.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop_, wait, [] { return false; });
    // A stop that arrives during the wait means no retry.
    return !stop_.stop_requested();
}

std::chrono::milliseconds Retrier::TimeLeft(std::chrono::milliseconds wanted) const {
    if (until_ == Clock::time_point::max()) return wanted;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Clock::now());
    // Past the deadline `left` is negative, and it clamps to zero.
    return std::clamp(left, std::chrono::milliseconds(0), wanted);
}

}  // namespace backup
