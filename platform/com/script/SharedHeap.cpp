#include "platform/com/script/SharedHeap.h"

namespace com::script {

std::shared_ptr<SharedHeap> SharedHeap::Create(std::size_t budget) {
    auto heap = DuktapeHeap::Create(budget);
    if (!heap) return nullptr;
    return std::shared_ptr<SharedHeap>(new SharedHeap(std::move(heap)));
}

std::shared_ptr<SharedHeap> SharedHeap::OfThisThread() {
    thread_local std::shared_ptr<SharedHeap> heap;
    if (heap && [&] {
            // An engine on another thread may be using it (and may have killed it) right now.
            const auto lock = heap->Lock();
            return heap->Heap().IsDead();
        }()) {
        heap.reset();
    }
    if (!heap) heap = Create();
    return heap;
}

}  // namespace com::script
