#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "backup/RequestRetry.h"

namespace {

using std::chrono::seconds;

TEST(RequestRetryTest, TransportFailuresAndBusyStatusesAreRetriedWithTheirRetryAfter) {
    struct Case {
        const char* label;
        app::TryFailure failure;
        long status;
        const char* retryAfter;
        app::TryResult result;
        std::optional<seconds> wait;
    } cases[] = {
        {"reset", app::TryFailure::Transport, 0, "", app::TryResult::Transient, std::nullopt},
        {"lasting", app::TryFailure::Lasting, 503, "5", app::TryResult::Final, std::nullopt},
        {"408", app::TryFailure::Status, 408, "", app::TryResult::Transient, std::nullopt},
        {"429 asks", app::TryFailure::Status, 429, "7", app::TryResult::Transient, seconds(7)},
        {"500", app::TryFailure::Status, 500, "", app::TryResult::Transient, std::nullopt},
        {"503 asks", app::TryFailure::Status, 503, "120", app::TryResult::Transient, seconds(120)},
        {"599", app::TryFailure::Status, 599, "", app::TryResult::Transient, std::nullopt},
        {"503 unreadable", app::TryFailure::Status, 503, "soon", app::TryResult::Transient,
         std::nullopt},
        {"404 asks", app::TryFailure::Status, 404, "5", app::TryResult::Final, std::nullopt},
        {"400", app::TryFailure::Status, 400, "", app::TryResult::Final, std::nullopt},
        {"499", app::TryFailure::Status, 499, "", app::TryResult::Final, std::nullopt},
        {"600", app::TryFailure::Status, 600, "", app::TryResult::Final, std::nullopt},
        {"302", app::TryFailure::Status, 302, "", app::TryResult::Final, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const app::TryVerdict verdict = app::JudgeFailure(c.failure, c.status, c.retryAfter);
        EXPECT_EQ(verdict.result, c.result);
        EXPECT_EQ(verdict.retryAfter, c.wait);
    }
}

}  // namespace
