/*
 * Runs one avatar fetch on its own jthread. Inside a COM apartment it fetches with a Retrier
 * bounded by the deadline and the stop token. Unless stopped, it hands the bytes to the callback
 * and then to the shared user. It then marks the fetch ended under the mutex and wakes the waiters
 * before the final callback runs.
 */
#include "backup/AvatarFetch.h"

#include <utility>

#include "platform/com/Apartment.h"

namespace backup {

AvatarFetch::AvatarFetch(const ServiceClient& client, Text address,
                         Retrier::Clock::time_point until, std::shared_ptr<SongUser> user,
                         std::function<void(const ByteSet&)> fetched, std::function<void()> ended)
    : thread_([this, &client, address = std::move(address), until, user = std::move(user),
               fetched = std::move(fetched), ended = std::move(ended)](std::stop_token stop) {
          {
              com::ApartmentScope apartment;
              Retrier retrier(client.Settings(), stop, until);
              // The body is taken even from a failed request. The stop check after it keeps a
              // stopped fetch from writing into `user`.
              ByteSet avatar = client.Avatar(address, retrier, stop).body;
              if (!stop.stop_requested()) {
                  if (fetched) fetched(avatar);
                  user->avatar = std::move(avatar);
              }
          }
          {
              std::lock_guard lock(mutex_);
              // The flag is set under the mutex before notify_all, so a waiter that has just
              // checked ended_ cannot miss the wakeup.
              ended_ = true;
          }
          endedChanged_.notify_all();
          if (ended) ended();
      }) {}

bool AvatarFetch::Wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The stop-token wait returns the predicate's value, so it gives false only when `stop` came
    // before ended_ was set.
    return endedChanged_.wait(lock, stop, [this] { return ended_; });
}

}  // namespace backup
