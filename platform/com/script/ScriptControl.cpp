/*
 * Implements the script control object, dispatched by member name through Invoke under a
 * per-object mutex. Writing Language drops the engine and clears the Error object. AddCode, Eval
 * and Run first pass through Ready, which clears the error, checks the language and text length,
 * and makes the engine when there is none. That engine is made on the calling thread's heap and
 * shares one process-wide bytecode cache. Finish then either hands out the value or records the
 * failure in the Error object, and a refusal or failure makes Invoke return nothing.
 */
#include "platform/com/script/ScriptControl.h"

#include <memory>
#include <mutex>
#include <string>

#include "platform/com/ComponentRegistry.h"
#include "platform/com/script/BytecodeCache.h"
#include "platform/com/script/DuktapeEngine.h"
#include "platform/com/script/ScriptError.h"
#include "text/core/AsciiCase.h"

namespace com {
namespace script {
namespace {

// A function-local static, built on first use and kept for the life of the process, so it outlives
// every engine given a pointer to it. The objects of all threads share it.
BytecodeCache& ProcessBytecodeCache() {
    static BytecodeCache cache;
    return cache;
}

bool IsJavaScript(std::u16string_view language) {
    return text::EqualsIgnoringAsciiCase(language, u"javascript") ||
           text::EqualsIgnoringAsciiCase(language, u"jscript");
}

class ScriptControl : public Dispatch {
public:
    std::optional<Variant> Invoke(std::string_view member, InvokeKind kind,
                                  std::span<const Variant> args) override {
        // One lock covers the whole call, including the run in the engine, so calls on one object
        // never overlap.
        std::lock_guard lock(mutex_);
        if (IsMember(member, "Language")) {
            if (kind == InvokeKind::PropertyGet) return Variant{language_};
            if (kind != InvokeKind::PropertyPut) return std::nullopt;
            auto language = StringArg(args, 0);
            if (!language) return std::nullopt;
            language_ = std::move(*language);
            // Dropping the engine discards its globals. The next AddCode, Eval or Run makes a new
            // one on the calling thread's heap.
            engine_.reset();
            error_->Clear();
            return Variant{};
        }
        if (IsMember(member, "Error")) {
            if (kind != InvokeKind::PropertyGet) return std::nullopt;
            return Variant{ObjectPtr(error_)};
        }
        if (kind != InvokeKind::Method) return std::nullopt;
        const bool isAddCode = IsMember(member, "AddCode");
        // Run takes the function name first and passes the remaining arguments to it. A method
        // that is neither AddCode nor Run is Eval from here on.
        const bool isRun = !isAddCode && IsMember(member, "Run");
        if (!(isAddCode || isRun || IsMember(member, "Eval"))) return std::nullopt;
        auto text = StringArg(args, 0);
        if (!text) return std::nullopt;
        if (isRun) return Execute(*text, args.subspan(1));
        return Execute(*text, isAddCode);
    }

private:
    // Clears the error and checks what every run needs; false (the error set) when something
    // is missing.
    bool Ready(std::size_t textUnits) {
        error_->Clear();
        if (!IsJavaScript(language_)) return Refuse(u"language not supported: " + language_);
        // kMaxScriptUnits is 8 << 20, so a text of 8,388,609 units is refused. For Run only the
        // name is measured, not its arguments.
        if (textUnits > kMaxScriptUnits) return Refuse(u"script text too long");
        if (!engine_) {
            engine_ = DuktapeEngine::CreateOnThreadHeap(&ProcessBytecodeCache());
            // engine_ stays null, so the next call tries to make it again.
            if (!engine_) return Refuse(u"script engine could not be created");
        }
        return true;
    }

    std::optional<Variant> Execute(const std::u16string& code, bool isAddCode) {
        if (!Ready(code.size())) return std::nullopt;
        return Finish(isAddCode ? engine_->AddCode(code) : engine_->Eval(code), code);
    }

    std::optional<Variant> Execute(const std::u16string& name, std::span<const Variant> args) {
        if (!Ready(name.size())) return std::nullopt;
        return Finish(engine_->Call(name, args), name);
    }

    std::optional<Variant> Finish(ScriptOutcome outcome, std::u16string_view code) {
        // The failure is recorded in the Error object together with the text that ran, and the
        // call returns nothing.
        if (auto* failure = std::get_if<ScriptFailure>(&outcome)) {
            error_->Set(ErrorFromFailure(*failure, code));
            return std::nullopt;
        }
        return std::get<Variant>(std::move(outcome));
    }

    bool Refuse(std::u16string description) {
        error_->Set(ErrorFromRefusal(std::move(description)));
        return false;
    }

    std::mutex mutex_;
    std::u16string language_;
    // Made by the first run after Language is written, on the heap of the thread that runs it.
    std::unique_ptr<DuktapeEngine> engine_;
    std::shared_ptr<ScriptErrorObject> error_ = std::make_shared<ScriptErrorObject>();
};

}  // namespace
}  // namespace script

void RegisterScriptControl() {
    // The factory makes a new object, with its own lock, engine and Error object, for each
    // instance created.
    RegisterComponent("MSScriptControl.ScriptControl",
                      [] { return std::make_shared<script::ScriptControl>(); });
}

}  // namespace com
