#pragma once

#include <chrono>

#include "backup/RequestRetry.h"

namespace apptest {

// The program's request bounds scaled down, so faults play out in tests within a second or two
// instead of the half minutes a user waits for.
inline backup::RequestSettings QuickRequests() {
    using std::chrono::milliseconds;
    return backup::RequestSettings{
        .retries = 3,
        .firstRetryDelay = milliseconds(20),
        .longestRetryAfter = milliseconds(300),
        .pageDeadline = milliseconds(2000),
        .lookupDeadline = milliseconds(3000),
        .slowWindow = milliseconds(1000),
        .mediaSlowWindow = milliseconds(1000),
        .slowBytesPerSecond = 1024,
    };
}

}  // namespace apptest
