#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/com/Variant.h"
#include "platform/com/script/BytecodeCache.h"
#include "platform/com/script/DuktapeHeap.h"
#include "platform/com/script/SharedHeap.h"

namespace com::script {

struct EngineJob;

// Why a run did not complete.
struct ScriptFailure {
    enum class Phase {
        Compile,  // the text is not valid script
        Run,      // the script raised an error (or threw a value) that it did not catch
        Fatal,    // the engine broke down; it refuses every later run
    };
    Phase phase = Phase::Run;
    std::u16string name;     // the error's constructor name ("SyntaxError"); empty for a non-Error
    std::u16string message;  // the error's message, or the thrown value as a string
    int line = 0;            // 1-based line Duktape blames; 0 when it names none
};

// The result of a run: the completion value (string, number, boolean; the empty variant for
// undefined, null and every value a component cannot hand out: objects, arrays, functions,
// buffers, symbols) or the failure.
using ScriptOutcome = std::variant<Variant, ScriptFailure>;

// One ECMAScript (E5.1) global environment on a SharedHeap: a Duktape thread whose global object
// is fresh (its own, empty but for globalThis) and inherits the heap's built-ins (Object, JSON,
// ...). Globals an engine declares or assigns are its own, never seen by the other engines of the
// heap; the built-in objects themselves (Object.prototype and the like) are the heap's, so a
// script that changes them changes them for every engine of the heap. Making one costs about a
// microsecond; making a heap, a few hundred.
//
// Every run is a protected call; a script that loops for ever is not interrupted (the engine has
// no time limit), so hand it only code you wrote or checked. One call at a time per heap: calls
// lock the heap, so engines of one heap may be used from several threads.
class DuktapeEngine {
public:
    // On a heap of its own with `memoryBudget`. Null when the heap cannot be made. `cache`, when
    // given, must outlive the engine.
    static std::unique_ptr<DuktapeEngine> Create(
        BytecodeCache* cache, std::size_t memoryBudget = DuktapeHeap::kDefaultBudget);
    // On `heap`, which the engine holds as long as it lives. Null when the heap is dead or has no
    // room for another environment.
    static std::unique_ptr<DuktapeEngine> Create(std::shared_ptr<SharedHeap> heap,
                                                 BytecodeCache* cache);
    // On the calling thread's heap (SharedHeap::OfThisThread).
    static std::unique_ptr<DuktapeEngine> CreateOnThreadHeap(BytecodeCache* cache);

    ~DuktapeEngine();
    DuktapeEngine(const DuktapeEngine&) = delete;
    DuktapeEngine& operator=(const DuktapeEngine&) = delete;

    // Runs `code` as program code in the global scope (declarations become globals). The value
    // is always empty. Program texts are compiled through the bytecode cache when there is one.
    ScriptOutcome AddCode(std::u16string_view code);

    // Runs `code` as eval code in the global scope and gives its completion value: the value of
    // an expression, or of the last expression statement. Compiled through the bytecode cache
    // too.
    ScriptOutcome Eval(std::u16string_view code);

    // Calls the global function `name` with the arguments (strings, numbers and booleans; any
    // other variant is passed as undefined) and gives its result, converted as Eval's. Nothing is
    // compiled: this is how data of any size reaches a script. A missing global fails as a
    // ReferenceError, one that is no function as a TypeError.
    ScriptOutcome Call(std::u16string_view name, std::span<const Variant> arguments);

    // True once the heap died (a fatal error in this engine or another one of the heap).
    bool IsBroken() const;
    const DuktapeHeap& Heap() const { return heap_->Heap(); }

private:
    DuktapeEngine(std::shared_ptr<SharedHeap> heap, BytecodeCache* cache, duk_context* context,
                  std::uint32_t key)
        : heap_(std::move(heap)), cache_(cache), context_(context), key_(key) {}

    ScriptOutcome Compiled(std::u16string_view code, BytecodeCache::Kind kind);
    ScriptOutcome Execute(EngineJob& job);
    ScriptFailure ReadFailure(const EngineJob& job);
    ScriptFailure FatalFailure() const;
    void ClearStack();

    std::shared_ptr<SharedHeap> heap_;
    BytecodeCache* cache_;
    duk_context* context_;  // the engine's Duktape thread, kept alive in the heap stash
    std::uint32_t key_;     // its index in the heap stash
};

}  // namespace com::script
