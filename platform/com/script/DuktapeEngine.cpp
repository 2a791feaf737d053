/*
 * Runs script text and calls to global functions on a Duktape thread of its own, inside a heap it
 * may share with other engines, always with the heap locked. Each step that can throw runs as a
 * body under duk_safe_call, wrapped by a Guarded function that the heap's Guard runs. The steps
 * pass data only through plain job structs, since Duktape can leave them by longjmp. A run first
 * prepares a function (from cached bytecode, by compiling, or by name lookup), may Store its
 * dumped bytecode in the BytecodeCache, then calls it. After that, the result or thrown value is
 * read and the stack is cleared.
 */
#include "platform/com/script/DuktapeEngine.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/script/BytecodeCache.h"
#include "platform/com/script/DuktapeText.h"

namespace com::script {
namespace {

constexpr const char* kFileName = "script";

// Tells ReadFailure whether the thrown value came from preparing the code or from running it.
enum Phase : int { kCompiling, kRunning };

}  // namespace

// One argument of a call, as plain data.
struct CallArgument {
    enum Type : int { kUndefined, kString, kNumber, kBoolean } type = kUndefined;
    const char* text = nullptr;  // kString: Duktape bytes
    std::size_t textLength = 0;
    double number = 0;  // kNumber; kBoolean: 0 or 1
};

// What one run needs and leaves behind; plain data, since Duktape leaves the functions that fill
// it by longjmp.
struct EngineJob {
    // Must end in a NUL for a call, because a missing function is named in the error message
    // through "%s".
    const char* source = nullptr;  // the code, or the name of the function to call (terminated)
    std::size_t sourceLength = 0;
    bool isCall = false;  // call the global function named by `source` with `arguments`
    const CallArgument* arguments = nullptr;
    std::size_t argumentCount = 0;
    duk_uint_t compileFlags = 0;
    BytecodeCache::Kind kind = BytecodeCache::Kind::Program;
    const std::uint8_t* bytecode = nullptr;  // load this instead of compiling
    std::size_t bytecodeLength = 0;
    bool dump = false;  // also leave the compiled function's bytecode on the stack

    int phase = kCompiling;
    duk_int_t status = DUK_EXEC_ERROR;
};

namespace {

// First step of a run: leaves [function, its bytecode or undefined] on the stack.
duk_ret_t PrepareBody(duk_context* context, void* data) {
    auto* job = static_cast<EngineJob*>(data);
    if (job->isCall) {
        // A call has nothing to compile, so a missing function is reported as a run failure.
        job->phase = kRunning;
        if (!duk_get_global_lstring(context, job->source, job->sourceLength)) {
            duk_push_error_object(context, DUK_ERR_REFERENCE_ERROR, "identifier '%s' undefined",
                                  job->source);
            duk_throw(context);
        }
        // Undefined stands in for the bytecode, so every path leaves the two values that
        // PrepareGuarded asks for.
        duk_push_undefined(context);
        return 2;
    }
    job->phase = kCompiling;
    if (job->bytecode != nullptr) {
        void* buffer = duk_push_fixed_buffer(context, job->bytecodeLength);
        std::memcpy(buffer, job->bytecode, job->bytecodeLength);
        duk_load_function(context);
    } else {
        duk_push_lstring(context, job->source, job->sourceLength);
        duk_push_string(context, kFileName);
        duk_compile(context, job->compileFlags);
    }
    if (job->dump) {
        // duk_dump_function replaces the top function with its bytecode, so the copy leaves
        // [function, bytecode].
        duk_dup_top(context);
        duk_dump_function(context);
    } else {
        duk_push_undefined(context);
    }
    return 2;
}

// Second step: calls the function on the stack with the job's arguments; leaves its result.
duk_ret_t CallBody(duk_context* context, void* data) {
    auto* job = static_cast<EngineJob*>(data);
    job->phase = kRunning;
    // The arguments are pushed above the function that CallGuarded passes in as the one input
    // value; duk_call then leaves only its result.
    for (std::size_t i = 0; i < job->argumentCount; ++i) {
        const CallArgument& argument = job->arguments[i];
        switch (argument.type) {
            case CallArgument::kString:
                duk_push_lstring(context, argument.text, argument.textLength);
                break;
            case CallArgument::kNumber:
                duk_push_number(context, argument.number);
                break;
            case CallArgument::kBoolean:
                duk_push_boolean(context, argument.number != 0);
                break;
            // kUndefined covers every argument that Call did not convert: any value that is not a
            // string, number or boolean.
            default:
                duk_push_undefined(context);
        }
    }
    duk_call(context, static_cast<duk_idx_t>(job->argumentCount));
    return 1;
}

// Each step leaves either its results or, when it failed, just the thrown value.
void PrepareGuarded(duk_context* context, void* data) {
    auto* job = static_cast<EngineJob*>(data);
    job->status = duk_safe_call(context, &PrepareBody, job, 0, 2);
    // A failed safe call still leaves nrets values, with the thrown value below undefined filler.
    // One pop therefore leaves the thrown value on top, where ReadFailure looks for it.
    if (job->status != DUK_EXEC_SUCCESS) duk_pop(context);
}

void CallGuarded(duk_context* context, void* data) {
    auto* job = static_cast<EngineJob*>(data);
    job->status = duk_safe_call(context, &CallBody, job, 1, 1);
}

void PopGuarded(duk_context* context, void*) { duk_pop(context); }

// The parts of a thrown value, as strings kept on the stack while they are read.
struct ErrorParts {
    duk_int_t status = DUK_EXEC_ERROR;
    const char* name = nullptr;  // null for a thrown value that is not an Error
    duk_size_t nameLength = 0;
    const char* message = nullptr;
    duk_size_t messageLength = 0;
    double line = 0;
};

// Expects the thrown value on top; leaves [name, message] above it.
duk_ret_t ReadErrorBody(duk_context* context, void* data) {
    auto* parts = static_cast<ErrorParts*>(data);
    // An absolute index stays valid while the values read below are pushed above it.
    const duk_idx_t thrown = duk_normalize_index(context, -1);
    const bool isError = duk_is_error(context, thrown);
    if (isError) {
        duk_get_prop_string(context, thrown, "lineNumber");
        // A lineNumber that is not a number becomes 0, which ClampLine keeps as "no line".
        parts->line = duk_is_number(context, -1) ? duk_get_number(context, -1) : 0;
        duk_pop(context);
        duk_get_prop_string(context, thrown, "name");
        duk_get_prop_string(context, thrown, "message");
    } else {
        // For any other thrown value, undefined fills the name slot and the value itself is the
        // message, so both branches leave two values.
        duk_push_undefined(context);
        duk_dup(context, thrown);
    }
    // The converted strings stay on the stack, and the pointers stay valid only until it is
    // cleared; ReadFailure copies them first.
    parts->message = duk_safe_to_lstring(context, -1, &parts->messageLength);
    if (isError) parts->name = duk_safe_to_lstring(context, -2, &parts->nameLength);
    return 2;
}

void ReadErrorGuarded(duk_context* context, void* data) {
    auto* parts = static_cast<ErrorParts*>(data);
    parts->status = duk_safe_call(context, &ReadErrorBody, parts, 0, 2);
}

void ClearStackGuarded(duk_context* context, void*) { duk_set_top(context, 0); }

Variant ReadValue(duk_context* context, duk_idx_t index) {
    switch (duk_get_type(context, index)) {
        case DUK_TYPE_STRING: {
            // Duktape represents symbols as strings internally; a symbol gives an empty Variant
            // instead of its bytes.
            if (duk_is_symbol(context, index)) return Variant{};
            duk_size_t length = 0;
            const char* bytes = duk_get_lstring(context, index, &length);
            // Duktape strings are CESU-8 bytes and are converted to UTF-16 here.
            return Variant{Utf16FromCesu8(std::string_view(bytes, length))};
        }
        case DUK_TYPE_NUMBER:
            return Variant{static_cast<double>(duk_get_number(context, index))};
        case DUK_TYPE_BOOLEAN:
            return Variant{duk_get_boolean(context, index) != 0};
        default:
            // Undefined, null, objects, functions and buffers all become an empty Variant.
            return Variant{};
    }
}

// A new engine's Duktape thread: made on the heap's context and kept in the heap stash under
// `key`, then given a global object of its own on its own context.
struct EnvironmentJob {
    std::uint32_t key = 0;
    duk_context* context = nullptr;
    duk_int_t status = DUK_EXEC_ERROR;
};

duk_ret_t PushThreadBody(duk_context* context, void* data) {
    auto* job = static_cast<EnvironmentJob*>(data);
    duk_push_heap_stash(context);
    duk_push_thread(context);
    // The stash entry stored next is what keeps the new thread reachable after this call's stack
    // is gone.
    job->context = duk_get_context(context, -1);
    duk_put_prop_index(context, -2, job->key);
    return 0;
}

void PushThreadGuarded(duk_context* context, void* data) {
    auto* job = static_cast<EnvironmentJob*>(data);
    job->status = duk_safe_call(context, &PushThreadBody, job, 0, 0);
}

// Run on the new thread, whose global object is still the heap's: the fresh global inherits it,
// so the built-ins are found and every global the engine makes lands on the fresh one.
duk_ret_t FreshGlobalBody(duk_context* context, void*) {
    duk_push_object(context);
    duk_push_global_object(context);
    // The fresh object inherits from the heap's global, so built-ins are found through it while
    // new globals land on it alone.
    duk_set_prototype(context, -2);
    duk_push_string(context, "globalThis");
    duk_dup(context, -2);
    // globalThis is writable and configurable but not enumerable.
    duk_def_prop(context, -3,
                 DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                     DUK_DEFPROP_CLEAR_ENUMERABLE);
    duk_set_global_object(context);
    return 0;
}

void FreshGlobalGuarded(duk_context* context, void* data) {
    auto* job = static_cast<EnvironmentJob*>(data);
    job->status = duk_safe_call(context, &FreshGlobalBody, nullptr, 0, 0);
}

duk_ret_t ForgetThreadBody(duk_context* context, void* data) {
    auto* job = static_cast<EnvironmentJob*>(data);
    duk_push_heap_stash(context);
    duk_del_prop_index(context, -1, job->key);
    return 0;
}

void ForgetThreadGuarded(duk_context* context, void* data) {
    duk_safe_call(context, &ForgetThreadBody, data, 0, 0);
    // Cleared whether or not the delete succeeded, so the heap's stack is left empty.
    duk_set_top(context, 0);
}

int ClampLine(double line) {
    // The negated test also catches NaN. Anything below 1 or above 1e9 becomes 0, so the cast
    // cannot overflow; for example, 12.7 gives 12.
    if (!(line >= 1) || line > 1e9) return 0;
    return static_cast<int>(line);
}

}  // namespace

std::unique_ptr<DuktapeEngine> DuktapeEngine::Create(BytecodeCache* cache,
                                                     std::size_t memoryBudget) {
    return Create(SharedHeap::Create(memoryBudget), cache);
}

std::unique_ptr<DuktapeEngine> DuktapeEngine::CreateOnThreadHeap(BytecodeCache* cache) {
    return Create(SharedHeap::OfThisThread(), cache);
}

std::unique_ptr<DuktapeEngine> DuktapeEngine::Create(std::shared_ptr<SharedHeap> heap,
                                                     BytecodeCache* cache) {
    if (!heap) return nullptr;
    // The lock is held through all creation steps, so no other engine uses the heap between them.
    const auto lock = heap->Lock();
    DuktapeHeap& duktape = heap->Heap();
    EnvironmentJob job;
    job.key = heap->NextKey();
    if (duktape.Guard(&PushThreadGuarded, &job) == DuktapeHeap::Outcome::Fatal ||
        job.status != DUK_EXEC_SUCCESS) {
        // A failed push may leave values on the heap's own stack, so it is cleared.
        duktape.Guard(&ClearStackGuarded, nullptr);
        return nullptr;
    }
    if (duktape.Guard(&FreshGlobalGuarded, &job, job.context) == DuktapeHeap::Outcome::Fatal) {
        return nullptr;
    }
    // The new thread's stack is cleared before the status check, so it is empty whether the fresh
    // global succeeded or not.
    duktape.Guard(&ClearStackGuarded, nullptr, job.context);
    if (job.status != DUK_EXEC_SUCCESS) {
        // Removing the stash entry leaves the half-made thread unreferenced.
        duktape.Guard(&ForgetThreadGuarded, &job);
        return nullptr;
    }
    return std::unique_ptr<DuktapeEngine>(
        new DuktapeEngine(std::move(heap), cache, job.context, job.key));
}

DuktapeEngine::~DuktapeEngine() {
    const auto lock = heap_->Lock();
    EnvironmentJob job;
    job.key = key_;
    // Removes the stash entry under the lock, so the thread is no longer reachable.
    heap_->Heap().Guard(&ForgetThreadGuarded, &job);
}

bool DuktapeEngine::IsBroken() const {
    const auto lock = heap_->Lock();
    return heap_->Heap().IsDead();
}

ScriptOutcome DuktapeEngine::AddCode(std::u16string_view code) {
    ScriptOutcome outcome = Compiled(code, BytecodeCache::Kind::Program);
    // AddCode gives an empty value for its code's result; failures pass through unchanged.
    if (std::holds_alternative<Variant>(outcome)) return Variant{};
    return outcome;
}

ScriptOutcome DuktapeEngine::Eval(std::u16string_view code) {
    return Compiled(code, BytecodeCache::Kind::Eval);
}

ScriptOutcome DuktapeEngine::Compiled(std::u16string_view code, BytecodeCache::Kind kind) {
    // The same CESU-8 bytes are both compiled and used as the cache key.
    const std::string source = Cesu8FromUtf16(code);
    EngineJob job;
    job.source = source.data();
    job.sourceLength = source.size();
    // The kind sets the compile flag and also keys the cache, so program and eval compiles of one
    // text never share bytecode.
    job.compileFlags = kind == BytecodeCache::Kind::Eval ? DUK_COMPILE_EVAL : 0;
    job.kind = kind;
    BytecodeCache::Lookup lookup;
    if (cache_ != nullptr) lookup = cache_->Find(kind, source);
    if (lookup.bytecode) {
        job.bytecode = lookup.bytecode->data();
        job.bytecodeLength = lookup.bytecode->size();
    }
    // Bytecode is dumped only when the cache asks for it, which is when the same text has missed
    // before.
    job.dump = lookup.storeWanted;
    return Execute(job);
}

ScriptOutcome DuktapeEngine::Call(std::u16string_view name, std::span<const Variant> arguments) {
    const std::string function = Cesu8FromUtf16(name);
    std::vector<std::string> texts;
    // The reserve keeps push_back from moving earlier strings, whose data pointers are already
    // stored in `plain`.
    texts.reserve(arguments.size());
    std::vector<CallArgument> plain(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (const auto* text = std::get_if<std::u16string>(&arguments[i])) {
            texts.push_back(Cesu8FromUtf16(*text));
            plain[i] = {CallArgument::kString, texts.back().data(), texts.back().size(), 0};
        } else if (const auto* number = std::get_if<double>(&arguments[i])) {
            plain[i] = {CallArgument::kNumber, nullptr, 0, *number};
        } else if (const auto* flag = std::get_if<bool>(&arguments[i])) {
            plain[i] = {CallArgument::kBoolean, nullptr, 0, *flag ? 1.0 : 0.0};
        }
    }
    EngineJob job;
    job.source = function.c_str();
    job.sourceLength = function.size();
    job.isCall = true;
    job.arguments = plain.data();
    job.argumentCount = plain.size();
    return Execute(job);
}

ScriptOutcome DuktapeEngine::Execute(EngineJob& job) {
    const auto lock = heap_->Lock();
    DuktapeHeap& heap = heap_->Heap();
    // Starting from an empty stack, the values at -1 below are the ones this run left.
    ClearStack();
    if (heap.Guard(&PrepareGuarded, &job, context_) == DuktapeHeap::Outcome::Fatal) {
        return FatalFailure();
    }
    if (job.status == DUK_EXEC_SUCCESS) {
        // Stored before the run, so that code which compiles but then throws is kept too.
        duk_size_t length = 0;
        // duk_get_buffer gives null when the top is the undefined filler, so nothing is stored
        // unless a dump was made.
        const auto* bytes = static_cast<const std::uint8_t*>(duk_get_buffer(context_, -1, &length));
        if (job.dump && cache_ != nullptr && bytes != nullptr && length > 0) {
            cache_->Store(job.kind, std::string_view(job.source, job.sourceLength),
                          Bytecode(bytes, bytes + length));
        }
        // Popping the bytecode leaves the function on top for CallGuarded.
        if (heap.Guard(&PopGuarded, nullptr, context_) == DuktapeHeap::Outcome::Fatal ||
            heap.Guard(&CallGuarded, &job, context_) == DuktapeHeap::Outcome::Fatal) {
            return FatalFailure();
        }
    }
    if (job.status != DUK_EXEC_SUCCESS) {
        // The failure is read before the stack is cleared, because its strings still live there.
        ScriptFailure failure = ReadFailure(job);
        ClearStack();
        return failure;
    }
    // Converted before ClearStack, since a string result is read straight from the stack.
    Variant value = ReadValue(context_, -1);
    ClearStack();
    return value;
}

ScriptFailure DuktapeEngine::FatalFailure() const {
    ScriptFailure failure;
    failure.phase = ScriptFailure::Phase::Fatal;
    // A fatal outcome ends the run without reading the stack; the message comes from the heap.
    failure.message = Utf16FromCesu8(heap_->Heap().FatalMessage());
    return failure;
}

ScriptFailure DuktapeEngine::ReadFailure(const EngineJob& job) {
    ScriptFailure failure;
    failure.phase =
        job.phase == kCompiling ? ScriptFailure::Phase::Compile : ScriptFailure::Phase::Run;
    ErrorParts parts;
    if (heap_->Heap().Guard(&ReadErrorGuarded, &parts, context_) == DuktapeHeap::Outcome::Fatal) {
        return FatalFailure();
    }
    if (parts.status != DUK_EXEC_SUCCESS) {
        failure.message = u"error";  // the thrown value could not even be read
        return failure;
    }
    if (parts.name != nullptr) {
        failure.name = Utf16FromCesu8(std::string_view(parts.name, parts.nameLength));
    }
    failure.message = Utf16FromCesu8(std::string_view(parts.message, parts.messageLength));
    failure.line = ClampLine(parts.line);
    return failure;
}

// Called with the heap locked.
void DuktapeEngine::ClearStack() { heap_->Heap().Guard(&ClearStackGuarded, nullptr, context_); }

}  // namespace com::script
