#pragma once

#include <duktape.h>

#include "platform/com/script/SharedHeap.h"

namespace fuzz {

// Declared before a target's documents, so that it goes after them: collects the garbage of the
// calling thread's script heap (the engines of one input are cycles that only a full collection
// frees), so that an input frees what it allocated. Else the heap frees it during some later
// input, libFuzzer sees more allocations than frees in most inputs, and checks each for a leak
// with a scan of the whole process (a few hundred times the cost of the input).
class ScriptGarbageCollector {
public:
    ScriptGarbageCollector() = default;
    ~ScriptGarbageCollector() {
        const auto heap = com::script::SharedHeap::OfThisThread();
        if (!heap) return;
        const auto lock = heap->Lock();
        heap->Heap().Guard([](duk_context* context, void*) { duk_gc(context, 0); }, nullptr);
    }
    ScriptGarbageCollector(const ScriptGarbageCollector&) = delete;
    ScriptGarbageCollector& operator=(const ScriptGarbageCollector&) = delete;
};

}  // namespace fuzz
