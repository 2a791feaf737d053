#pragma once

#include <functional>
#include <stop_token>

namespace backup {

// Runs work(i) for every i from 0 to count - 1 on up to `jobs` threads, each with a component
// apartment of its own, in no particular order, and returns when every call has returned. After
// a stop request the indices not yet begun are skipped. With one job, or one index, the calls run
// in turn on the calling thread (which then needs an apartment of its own).
void ForEachAtOnce(int count, int jobs, std::stop_token stop,
                   const std::function<void(int index)>& work);

}  // namespace backup
