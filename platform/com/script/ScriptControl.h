#pragma once

#include <cstddef>

// The script control, registered as "MSScriptControl.ScriptControl": one JavaScript (ECMAScript
// E5.1, Duktape) global environment per object, driven by name through automation.
//
// Members:
//   Language (get/put): "" until written. "JavaScript" and "JScript" (any ASCII case) select the
//     engine; any other name is stored, and AddCode, Eval and Run then fail. Writing it discards
//     all script state.
//   AddCode(code): runs the statements in the global scope; declarations stay for later calls.
//   Eval(text): evaluates an expression (or statements, giving the last expression's value) in
//     the global scope. A string comes back as a string, a number as a number, a boolean as a
//     boolean; undefined and null give the empty value, and so does every value a variant cannot
//     carry (objects, arrays, functions): the call succeeds, the value is not handed out.
//   Run(name, arguments...): calls the global function `name` with the arguments (strings,
//     numbers, booleans; other values arrive as undefined) and gives its result as Eval does.
//     Nothing is compiled, so this is how data of any size reaches a script: the arguments are
//     bounded only by the heap's memory budget. A missing function fails as an undefined
//     identifier (5009), a global that is no function as an object expected (5007).
//   Error (get): the Error object (see ScriptError.h): the last failure's Number, Source,
//     Description, HelpFile, HelpContext, Text, Line, Column, and Clear. AddCode, Eval and Run
//     clear it when they start and fill it when they fail.
//
// A failing AddCode, Eval or Run (a script error, a refused call) is a failed call: it returns
// nothing.
//
// Heaps: an object's environment lives on the script heap of the thread that first runs script
// on it (after Language is written); the objects of one thread share that heap, which is made
// once per thread instead of once per object, and released when the thread has ended and the
// last object on it is gone. Each object has a global object of its own: nothing one object
// declares or assigns is seen by another. The heap's built-in objects (Object.prototype, JSON,
// ...) are shared by the thread's objects, so a script that changes them changes them for all.
// An object may be used from any thread; calls into one heap are serialised. An internal engine
// failure kills the heap: every object on it then fails each call (number 51), and the thread's
// next object gets a new heap.
//
// Limits: texts (code, and Run's function name) of at most kMaxScriptUnits UTF-16 units; each heap
// has a budget of DuktapeHeap::kDefaultBudget (256 MiB), shared by the objects on it, past which
// the script gets an out-of-memory error. There is no time limit: a script that loops for ever
// never returns, so hand it only code you wrote (text from outside goes through JSON.parse). Texts
// that recur (a script loaded into every new object, an expression evaluated again and again) are
// compiled once per process and loaded as bytecode afterwards.
namespace com {

void RegisterScriptControl();

namespace script {
inline constexpr std::size_t kMaxScriptUnits = std::size_t{8} << 20;
}

}  // namespace com
