/*
 * Checks how JudgeFailure sorts a failed request into a Transient result, which is retried, or a
 * Final one. Transport failures and the statuses 408, 429 and 500 to 599 are transient, while a
 * Lasting failure and every other status tested (302, 400, 404, 499, 600) are final. A Retry-After
 * value comes back as a wait only when the result is transient and the value reads as whole
 * seconds. The "404 asks" and "lasting" cases show that a final result drops it, even when it is
 * readable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "backup/RequestRetry.h"

namespace {

using std::chrono::seconds;

TEST(RequestRetryTest, TransportFailuresAndBusyStatusesAreRetriedWithTheirRetryAfter) {
    struct Case {
        const char* label;
        backup::TryFailure failure;
        // This is 0 for the transport case, which has no HTTP status.
        long status;
        const char* retryAfter;
        backup::TryResult result;
        // nullopt means no wait is asked for. The "503 unreadable" case shows that a value like
        // "soon" still leaves the failure transient, just without a wait.
        std::optional<seconds> wait;
    } cases[] = {
        {"reset", backup::TryFailure::Transport, 0, "", backup::TryResult::Transient, std::nullopt},
        {"lasting", backup::TryFailure::Lasting, 503, "5", backup::TryResult::Final, std::nullopt},
        {"408", backup::TryFailure::Status, 408, "", backup::TryResult::Transient, std::nullopt},
        {"429 asks", backup::TryFailure::Status, 429, "7", backup::TryResult::Transient,
         seconds(7)},
        {"500", backup::TryFailure::Status, 500, "", backup::TryResult::Transient, std::nullopt},
        {"503 asks", backup::TryFailure::Status, 503, "120", backup::TryResult::Transient,
         seconds(120)},
        {"599", backup::TryFailure::Status, 599, "", backup::TryResult::Transient, std::nullopt},
        {"503 unreadable", backup::TryFailure::Status, 503, "soon", backup::TryResult::Transient,
         std::nullopt},
        {"404 asks", backup::TryFailure::Status, 404, "5", backup::TryResult::Final, std::nullopt},
        {"400", backup::TryFailure::Status, 400, "", backup::TryResult::Final, std::nullopt},
        {"499", backup::TryFailure::Status, 499, "", backup::TryResult::Final, std::nullopt},
        {"600", backup::TryFailure::Status, 600, "", backup::TryResult::Final, std::nullopt},
        {"302", backup::TryFailure::Status, 302, "", backup::TryResult::Final, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const backup::TryVerdict verdict = backup::JudgeFailure(c.failure, c.status, c.retryAfter);
        EXPECT_EQ(verdict.result, c.result);
        EXPECT_EQ(verdict.retryAfter, c.wait);
    }
}

}  // namespace
