#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/com/script/DuktapeHeap.h"

namespace com::script {

// A DuktapeHeap that several engines share, each in a global environment of its own (see
// DuktapeEngine), with the lock that serialises every entry into it: engines of one heap may be
// used from any threads, one call at a time.
//
// Owned jointly (std::shared_ptr) by the engines made on it and, for a thread's heap, by the
// thread: the heap is released when the last of them lets go.
class SharedHeap {
public:
    // Null when the heap cannot be made.
    static std::shared_ptr<SharedHeap> Create(std::size_t budget = DuktapeHeap::kDefaultBudget);

    // The calling thread's heap (default budget), made on its first use and again when the
    // previous one died. The thread holds it until the thread ends. Null when it cannot be made.
    static std::shared_ptr<SharedHeap> OfThisThread();

    // Held while touching the heap (every Guard, every read between Guards).
    std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
    DuktapeHeap& Heap() { return *heap_; }
    const DuktapeHeap& Heap() const { return *heap_; }

    // A number not handed out before on this heap, for the heap stash; call it under the lock.
    std::uint32_t NextKey() { return nextKey_++; }

private:
    explicit SharedHeap(std::unique_ptr<DuktapeHeap> heap) : heap_(std::move(heap)) {}

    std::mutex mutex_;
    std::unique_ptr<DuktapeHeap> heap_;
    std::uint32_t nextKey_ = 0;
};

}  // namespace com::script
