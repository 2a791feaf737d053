/*
 * Tests SharedHeap and DuktapeEngine together. Engines created on one heap share it but each gets
 * its own global scope, with untouched built-ins. Engines made with CreateOnThreadHeap on one
 * thread share that thread's heap, and that heap lives on after the thread ends for as long as an
 * engine holds it. Engines of one heap may be driven from several threads without mixing results.
 * A fatal error marks every engine of the heap broken, and the thread then gets a new heap.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/script/DuktapeEngine.h"
#include "platform/com/script/SharedHeap.h"

using com::script::DuktapeEngine;
using com::script::DuktapeHeap;
using com::script::ScriptFailure;
using com::script::SharedHeap;

namespace {

// The completion value as text, or "failed: <message>".
std::u16string ValueOf(DuktapeEngine& engine, const std::u16string& code) {
    // Numbers are truncated through long long, so 0 gives "0". Values that are neither text nor
    // number give "(no value)".
    auto outcome = engine.Eval(code);
    if (auto* failure = std::get_if<ScriptFailure>(&outcome)) return u"failed: " + failure->message;
    const auto& value = std::get<com::Variant>(outcome);
    if (const auto* text = std::get_if<std::u16string>(&value)) return *text;
    if (const auto* number = std::get_if<double>(&value)) {
        const std::string digits = std::to_string(static_cast<long long>(*number));
        return std::u16string(digits.begin(), digits.end());
    }
    return u"(no value)";
}

// Given to Guard to raise a fatal error on purpose.
void CallFatal(duk_context* context, void*) { duk_fatal(context, "deliberate"); }

}  // namespace

TEST(SharedHeapTest, EnginesOfOneHeapSeeNoneOfEachOthersGlobals) {
    auto heap = SharedHeap::Create();
    ASSERT_TRUE(heap);
    auto first = DuktapeEngine::Create(heap, nullptr);
    ASSERT_TRUE(first);
    // Every common way of making a global is tried, including an indirect eval and a var that
    // shadows the built-in JSON.
    const auto declared = first->AddCode(
        u"var declared = 1; assigned = 2; function declaredFunction() {} "
        u"globalThis.viaGlobalThis = 3; this.viaThis = 4; (0, eval)('var viaEval = 5'); "
        u"var JSON = 'shadowed';");
    ASSERT_TRUE(std::holds_alternative<com::Variant>(declared));
    EXPECT_EQ(ValueOf(*first, u"typeof declared + typeof assigned + typeof viaEval + JSON"),
              u"numbernumbernumbershadowed");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto next = DuktapeEngine::Create(heap, nullptr);
        ASSERT_TRUE(next);
        // Both engines expose the same heap object.
        EXPECT_EQ(&next->Heap(), &heap->Heap());
        EXPECT_EQ(ValueOf(*next,
                          u"[typeof declared, typeof assigned, typeof declaredFunction, "
                          u"typeof viaGlobalThis, typeof viaThis, typeof viaEval].join()"),
                  u"undefined,undefined,undefined,undefined,undefined,undefined");
        // The built-ins are there, untouched by the first engine's own global named JSON.
        EXPECT_EQ(ValueOf(*next,
                          u"JSON.stringify(JSON.parse('[1,{\"a\":\"b\"}]')) + "
                          u"Object.prototype.toString.call([]) + (this === globalThis)"),
                  u"[1,{\"a\":\"b\"}][object Array]true");
        // The new engine's global must have no enumerable own properties.
        EXPECT_EQ(ValueOf(*next, u"Object.keys(this).length"), u"0");
        // Resetting in round 0 means round 1 checks isolation after the first engine is destroyed.
        first.reset();  // the second round runs after the first engine is gone
    }
}

TEST(SharedHeapTest, EnginesOfAThreadShareItsHeapUntilTheThreadEndsAndTheyAreGone) {
    // Two engines made on the same thread are expected to share one heap.
    auto here = DuktapeEngine::CreateOnThreadHeap(nullptr);
    auto hereToo = DuktapeEngine::CreateOnThreadHeap(nullptr);
    ASSERT_TRUE(here && hereToo);
    EXPECT_EQ(&here->Heap(), &hereToo->Heap());

    std::weak_ptr<SharedHeap> workerHeap;
    std::unique_ptr<DuktapeEngine> fromWorker;
    std::unique_ptr<DuktapeEngine> droppedByWorker;
    std::thread([&] {
        // A weak pointer lets the test watch the worker's heap without keeping it alive.
        workerHeap = SharedHeap::OfThisThread();
        fromWorker = DuktapeEngine::CreateOnThreadHeap(nullptr);
        ASSERT_TRUE(fromWorker);
        fromWorker->AddCode(u"var made = 'on the worker';");
    }).join();
    ASSERT_TRUE(fromWorker);
    EXPECT_NE(&fromWorker->Heap(), &here->Heap());
    // The thread is gone; its heap lives on as long as an engine on it does.
    EXPECT_FALSE(workerHeap.expired());
    EXPECT_EQ(ValueOf(*fromWorker, u"made"), u"on the worker");
    fromWorker.reset();
    // Dropping the last engine releases the worker's heap.
    EXPECT_TRUE(workerHeap.expired());

    std::thread([&] { workerHeap = SharedHeap::OfThisThread(); }).join();
    EXPECT_TRUE(workerHeap.expired());  // nothing else held it
}

// Each thread drives its own engine on the shared heap. Array(301).join(tag) gives 300 copies of
// the tag, so any value pushed by another thread yields 'mixed'.
TEST(SharedHeapTest, EnginesOfOneHeapRunFromSeveralThreadsOneCallAtATime) {
    auto heap = SharedHeap::Create();
    ASSERT_TRUE(heap);
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<DuktapeEngine>> engines;
    for (int t = 0; t < kThreads; ++t) engines.push_back(DuktapeEngine::Create(heap, nullptr));
    std::vector<std::u16string> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            DuktapeEngine& engine = *engines[t];
            engine.AddCode(u"var mine = []; var tag = '" + std::u16string(1, u'a' + t) + u"';");
            for (int i = 0; i < 300; ++i) {
                engine.Eval(u"mine.push(JSON.parse(JSON.stringify({t: tag})).t)");
            }
            results[t] = ValueOf(engine,
                                 u"mine.length == 300 && mine.join('') == Array(301).join(tag) "
                                 u"? tag : 'mixed'");
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], std::u16string(1, u'a' + t));
}

TEST(SharedHeapTest, AFatalErrorBreaksTheHeapsEnginesAndTheThreadGetsANewHeap) {
    auto broken = DuktapeEngine::CreateOnThreadHeap(nullptr);
    auto neighbour = DuktapeEngine::CreateOnThreadHeap(nullptr);
    ASSERT_TRUE(broken && neighbour);
    // Heap() returns a const reference, so const_cast is needed to call Guard directly.
    auto& heap = const_cast<DuktapeHeap&>(broken->Heap());
    ASSERT_EQ(heap.Guard(&CallFatal, nullptr), DuktapeHeap::Outcome::Fatal);
    EXPECT_TRUE(broken->IsBroken());
    // The neighbour shares the heap, so it is broken too, and its calls fail with phase Fatal.
    EXPECT_TRUE(neighbour->IsBroken());
    const auto outcome = neighbour->Eval(u"1");
    ASSERT_TRUE(std::holds_alternative<ScriptFailure>(outcome));
    EXPECT_EQ(std::get<ScriptFailure>(outcome).phase, ScriptFailure::Phase::Fatal);

    auto fresh = DuktapeEngine::CreateOnThreadHeap(nullptr);
    ASSERT_TRUE(fresh);
    // The thread heap is replaced, so the new engine runs on a different heap and works.
    EXPECT_NE(&fresh->Heap(), &broken->Heap());
    EXPECT_EQ(ValueOf(*fresh, u"'ok'"), u"ok");
    // Without a heap, Create gives no engine.
    EXPECT_FALSE(DuktapeEngine::Create(std::shared_ptr<SharedHeap>(), nullptr));
}
