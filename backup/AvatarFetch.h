#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "backup/RequestRetry.h"
#include "backup/ServiceRequests.h"
#include "backup/SongList.h"
#include "text/core/Text.h"

namespace backup {

// The looked-up user's avatar, fetched on a thread of its own so that the walk can start while
// it is on its way; it is the cover of the user's songs.
class AvatarFetch {
public:
    // Fetches `address` (GBK) within `until`. Unless stopped, `fetched` is told the bytes as they
    // came (empty when the fetch failed) and they are then written into `user`; `ended` is
    // called last, stopped or not. Both on the fetch's thread; empty ones are not called.
    // `client` is not owned and must outlive this object.
    AvatarFetch(const ServiceClient& client, Text address, Retrier::Clock::time_point until,
                std::shared_ptr<SongUser> user, std::function<void(const ByteSet&)> fetched = {},
                std::function<void()> ended = {});
    // Stops the fetch (its request aborted) and waits for its thread.
    ~AvatarFetch() = default;
    AvatarFetch(const AvatarFetch&) = delete;
    AvatarFetch& operator=(const AvatarFetch&) = delete;

    // Asks the fetch to stop; returns at once. Any thread.
    void Stop() { thread_.request_stop(); }
    // Waits until the fetch has ended; false when `stop` came first. Any thread.
    bool Wait(std::stop_token stop);

private:
    std::mutex mutex_;
    std::condition_variable_any endedChanged_;
    bool ended_ = false;
    std::jthread thread_;  // last: it ends before what it uses goes
};

}  // namespace backup
