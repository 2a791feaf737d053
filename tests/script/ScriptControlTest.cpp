/*
 * Drives the script control through its automation interface: choosing a language, Eval, AddCode
 * and Run, and the Error object. Each test gets its own control from the fixture on a
 * COM-initialised thread. Most checks go through the fixture's Eval, which returns nullopt when
 * the call fails, so failure can be told apart from an empty result. Failures are then read back
 * from the Error object's properties. Further tests cover value conversion, UTF-16 round trips,
 * size limits, memory exhaustion, repeated scripts on fresh controls and controls on separate
 * threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "automation/Automation.h"
#include "platform/com/Apartment.h"
#include "platform/com/script/ScriptControl.h"

using automation::CallMethod;
using automation::GetProperty;
using automation::ObjectRef;

namespace {

// Passes UTF-16 code units as they stand, so texts with lone surrogates, NULs or non-ASCII units
// reach the engine unchanged.
automation::Variant Wide(std::u16string units) {
    return automation::Variant(com::Variant(std::move(units)));
}

class ScriptControlTest : public ::testing::Test {
protected:
    // COM must be initialised before the control is created, and JavaScript is selected so every
    // test starts from a usable engine.
    void SetUp() override {
        ComInitialize();
        control_ = automation::CreateObject(Text("MSScriptControl.ScriptControl"));
        ASSERT_FALSE(control_.IsEmpty());
        ASSERT_TRUE(automation::SetProperty(control_, "Language", Text("JavaScript")));
    }
    // The control is released before COM is shut down on this thread, so no object outlives its
    // apartment.
    void TearDown() override {
        control_.Release();
        ComUninitialize();
    }

    // Uses Invoke instead of CallMethod so a failed call shows up as nullopt rather than a
    // converted default. The raw variant is kept so its alternative can be compared.
    std::optional<com::Variant> Eval(const std::u16string& code) {
        auto result = automation::Invoke(control_, "Eval", com::InvokeKind::Method, {Wide(code)});
        if (!result) return std::nullopt;
        return result->raw();
    }
    // Read anew on each call, so every check sees the control's current error state.
    ObjectRef Error() { return GetProperty<ObjectRef>(control_, "Error"); }
    int ErrorNumber() { return GetProperty<int>(Error(), "Number"); }
    Text ErrorDescription() { return GetProperty<Text>(Error(), "Description"); }

    ObjectRef control_;
};

}  // namespace

// Language names are matched regardless of case, and the written name reads back exactly as given.
// Unsupported names such as "VBScript" or an empty string are kept, but Eval then fails with
// number 5.
TEST_F(ScriptControlTest, LanguageSelectsTheEngineAndResetsIt) {
    struct Case {
        const char* language;
        bool runs;
    };
    for (const Case& c : {Case{"JavaScript", true}, Case{"javascript", true}, Case{"JSCRIPT", true},
                          Case{"VBScript", false}, Case{"", false}}) {
        SCOPED_TRACE(c.language);
        automation::SetProperty(control_, "Language", Text(c.language));
        EXPECT_EQ(GetProperty<Text>(control_, "Language"), Text(c.language));
        // For an unsupported language the call fails and the converted result is expected to be 0.
        EXPECT_EQ(CallMethod<int>(control_, "Eval", {Text("6 * 7")}), c.runs ? 42 : 0);
        EXPECT_EQ(ErrorNumber(), c.runs ? 0 : 5);
    }
    automation::SetProperty(control_, "Language", Text("JavaScript"));
    CallMethod(control_, "AddCode", {Text("var kept = 1;")});
    EXPECT_EQ(CallMethod<int>(control_, "Eval", {Text("kept")}), 1);
    // Writing the same language again still resets the engine, so the global from AddCode is gone
    // and the lookup fails with 5009.
    automation::SetProperty(control_, "Language", Text("JavaScript"));
    EXPECT_FALSE(Eval(u"kept").has_value());  // writing Language discards the old state
    EXPECT_EQ(ErrorNumber(), 5009);
}

// Numbers come back as doubles even when whole, e.g. 1.5 * 2 gives 3.0. Strings and booleans keep
// their own alternatives.
TEST_F(ScriptControlTest, EvalHandsOutStringsNumbersAndBooleans) {
    EXPECT_EQ(Eval(u"'ab' + 'c'"), com::Variant(std::u16string(u"abc")));
    EXPECT_EQ(Eval(u"1.5 * 2"), com::Variant(3.0));
    EXPECT_EQ(Eval(u"1 < 2"), com::Variant(true));
    EXPECT_EQ(Eval(u"var x = 5; x + 1"), com::Variant(6.0));  // statements: the last value
    // No value a variant can carry: the call succeeds and gives the empty value.
    for (const char16_t* code :
         {u"undefined", u"null", u"({a: 1})", u"[1, 2]", u"(function () {})", u"var y = 1"}) {
        // Each of these must still succeed; only the value is empty.
        const auto value = Eval(code);
        ASSERT_TRUE(value.has_value());
        EXPECT_TRUE(std::holds_alternative<std::monostate>(*value));
    }
}

// Globals declared by AddCode, and by a var inside Eval, stay visible to later Eval calls on the
// same control.
TEST_F(ScriptControlTest, AddCodeDeclaresGlobalsForLaterCalls) {
    EXPECT_TRUE(automation::Invoke(control_, "AddCode", com::InvokeKind::Method,
                                   {Text("function twice(n) { return n * 2; } var base = 20;")})
                    .has_value());
    EXPECT_EQ(CallMethod<int>(control_, "Eval", {Text("twice(base) + 2")}), 42);
    CallMethod(control_, "Eval", {Text("var fromEval = 'e'")});
    EXPECT_EQ(CallMethod<Text>(control_, "Eval", {Text("fromEval")}), Text("e"));
}

// The cases cover CJK units, a surrogate pair, a lone high surrogate, an embedded NUL and edge
// units of each UTF-8 length class. Each must come back unit for unit.
TEST_F(ScriptControlTest, TextsSurviveTheTripThroughTheEngineUnitForUnit) {
    const std::u16string cases[] = {u"plain",
                                    u"\u4E2D\u6587",
                                    u"\u2400 x",
                                    u"\U0001F600",
                                    std::u16string(1, u'\xD83D'),
                                    std::u16string(u"a\0b", 3),
                                    u"\u00E9\u07FF\u0800\uFFFF"};
    for (const std::u16string& value : cases) {
        // The value is spliced into a quoted literal. None of the cases holds a quote, backslash
        // or line break, so the literal stays intact.
        CallMethod(control_, "Eval", {Wide(u"var s = '" + value + u"'")});
        EXPECT_EQ(Eval(u"s"), com::Variant(value));
        // Length counts UTF-16 units: the emoji case has size 2, so s.length must be 2.
        EXPECT_EQ(Eval(u"s.length"), com::Variant(static_cast<double>(value.size())));
    }
    // A pair built with fromCharCode must equal the literal emoji, which shows the engine keeps
    // surrogate pairs as two units.
    EXPECT_EQ(Eval(u"String.fromCharCode(0xD83D, 0xDE00) == '\U0001F600'"), com::Variant(true));
    EXPECT_EQ(Eval(u"String.fromCharCode(9216)"), com::Variant(std::u16string(u"\u2400")));
}

TEST_F(ScriptControlTest, AScriptErrorFailsTheCallAndFillsError) {
    struct Case {
        const char16_t* code;
        int number;
        const char* source;
        int line;
        const char* text;  // the source line, for compilation errors
    };
    const Case cases[] = {
        {u"1 +\n\n 'abc", 1002, "JavaScript compilation error", 3, " 'abc"},
        {u"if (1) {\r\n x = ;\r\n}", 1002, "JavaScript compilation error", 2, " x = ;"},
        {u"\nmissingName + 1", 5009, "JavaScript runtime error", 2, ""},
        {u"null.member", 5007, "JavaScript runtime error", 1, ""},
        {u"JSON.parse('{\"a\":}')", 1002, "JavaScript runtime error", 1, ""},
        {u"decodeURIComponent('%')", 5025, "JavaScript runtime error", 1, ""},
        {u"(function f() { f(); })()", 28, "JavaScript runtime error", 1, ""},
        {u"(1).toFixed(500)", 6, "JavaScript runtime error", 1, ""},
        {u"throw 'thrown text'", 5022, "JavaScript runtime error", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.number));
        // Each script must fail the call; the expected fields are then read from the Error object.
        EXPECT_FALSE(Eval(c.code).has_value());
        const ObjectRef error = Error();
        EXPECT_EQ(GetProperty<int>(error, "Number"), c.number);
        EXPECT_EQ(GetProperty<Text>(error, "Source"), Text(c.source));
        EXPECT_FALSE(GetProperty<Text>(error, "Description").empty());
        EXPECT_EQ(GetProperty<int>(error, "Line"), c.line);
        EXPECT_EQ(GetProperty<Text>(error, "Text"), Text(c.text));
        // Column, HelpFile and HelpContext are expected to stay at their empty values for every
        // case.
        EXPECT_EQ(GetProperty<int>(error, "Column"), 0);
        EXPECT_EQ(GetProperty<Text>(error, "HelpFile"), Text());
        EXPECT_EQ(GetProperty<int>(error, "HelpContext"), 0);
    }
    // A thrown string becomes the description as it is, and an undefined name gets a fixed message
    // naming the identifier.
    EXPECT_FALSE(Eval(u"throw 'thrown text'").has_value());
    EXPECT_EQ(ErrorDescription(), Text("thrown text"));
    EXPECT_FALSE(Eval(u"missingName").has_value());
    EXPECT_EQ(ErrorDescription(), Text("identifier 'missingName' undefined"));
}

// The Error object is fetched once, before any failure, and is then watched across calls. Clear
// empties it, and so does the next successful call.
TEST_F(ScriptControlTest, ErrorIsClearedByClearAndByTheNextCall) {
    const ObjectRef error = Error();
    EXPECT_FALSE(Eval(u"missingName").has_value());
    EXPECT_EQ(GetProperty<int>(error, "Number"), 5009);
    CallMethod(error, "Clear");
    EXPECT_EQ(GetProperty<int>(error, "Number"), 0);
    EXPECT_EQ(GetProperty<Text>(error, "Description"), Text());

    EXPECT_FALSE(Eval(u"missingName").has_value());
    EXPECT_TRUE(Eval(u"1").has_value());
    // The reference taken before both calls sees the latest state, so the Error object reflects
    // the control's current error rather than holding a snapshot.
    EXPECT_EQ(GetProperty<int>(error, "Number"), 0);  // the same object shows the new state
    EXPECT_EQ(GetProperty<int>(error, "Line"), 0);
}

// The string doubles until allocation fails. The call is expected to fail with number 7 rather
// than end the process.
TEST_F(ScriptControlTest, RunawayAllocationFailsWithinTheBudgetAndTheControlGoesOn) {
    EXPECT_FALSE(Eval(u"var s = 'xxxxxxxx'; while (true) { s = s + s; }").has_value());
    EXPECT_EQ(ErrorNumber(), 7);
    // The global s still holds the largest string, so it is cleared before the control is used
    // again.
    CallMethod(control_, "Eval", {Text("s = null")});
    EXPECT_EQ(CallMethod<int>(control_, "Eval", {Text("[1, 2, 3].length")}), 3);
}

// A text of kMaxScriptUnits + 1 units is refused with number 5. Dropping one leading space leaves
// exactly kMaxScriptUnits units, which runs and gives 1.
TEST_F(ScriptControlTest, OverlongTextsAreRefused) {
    std::u16string code(com::script::kMaxScriptUnits + 1, u' ');
    code.back() = u'1';
    EXPECT_FALSE(Eval(code).has_value());
    EXPECT_EQ(ErrorNumber(), 5);
    code.erase(0, 1);
    EXPECT_EQ(Eval(code), com::Variant(1.0));
}

// The same library and expressions go to four fresh controls, and every round must give the same
// results.
TEST_F(ScriptControlTest, ARecurringScriptRunsTheSameWhenLoadedFromTheCache) {
    // Long enough to be cached; defines functions and a prototype method like a library would.
    std::string library =
        "function lib_square(n) { return n * n; }\n"
        "Object.prototype.lib_tag = function () { return 'tagged'; };\n"
        "var lib_table = {};\n";
    for (int i = 0; i < 40; ++i) {
        library += "lib_table['k" + std::to_string(i) + "'] = " + std::to_string(i) + ";\n";
    }
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ObjectRef fresh = automation::CreateObject(Text("MSScriptControl.ScriptControl"));
        // "JScript" is accepted as a language name as well.
        automation::SetProperty(fresh, "Language", Text("JScript"));
        ASSERT_TRUE(automation::Invoke(fresh, "AddCode", com::InvokeKind::Method, {Text(library)})
                        .has_value());
        EXPECT_EQ(
            CallMethod<Text>(fresh, "Eval", {Text("lib_square(lib_table.k7) + ({}).lib_tag()")}),
            Text("49tagged"));
        // Expressions recur too: each round's fresh object runs them from scratch.
        EXPECT_EQ(CallMethod<int>(fresh, "Eval",
                                  {Text("var counter = (typeof counter == 'number' ? counter : "
                                        "10) + 1; counter")}),
                  11);
        // counter keeps its value within one control, yet starts from 10 in each new one, so
        // nothing carries between objects.
        EXPECT_EQ(CallMethod<int>(fresh, "Eval", {Text("counter")}), 11);
        // A runtime error inside cached code is still reported, on its line.
        EXPECT_FALSE(automation::Invoke(fresh, "Eval", com::InvokeKind::Method,
                                        {Text("\n lib_square(missing)")})
                         .has_value());
        const ObjectRef error = GetProperty<ObjectRef>(fresh, "Error");
        EXPECT_EQ(GetProperty<int>(error, "Number"), 5009);
        EXPECT_EQ(GetProperty<int>(error, "Line"), 2);
    }
}

// Run calls a named global function with its arguments passed as data.
TEST_F(ScriptControlTest, RunHandsDataToAFunctionWithoutCompilingIt) {
    CallMethod(control_, "AddCode",
               {Text("function describe(s, n, b, u) { return s + '|' + n + '|' + b + '|' + "
                     "typeof u; }\n"
                     "function size(s) { return s.length; }\n"
                     "function fail(s) { null.member; }\n"
                     "var notAFunction = 1;")});
    // Text that would end any literal it were written in arrives as it is, and never runs.
    const std::u16string data = u"'); ran = 1; (\"\\\n\u2028";
    // The text holds a quote, parentheses, a backslash, a newline and U+2028, and must arrive
    // unchanged. The number 2.5 becomes "2.5", true becomes "true", and an empty variant becomes
    // undefined inside the script.
    const auto described =
        automation::Invoke(control_, "Run", com::InvokeKind::Method,
                           {Text("describe"), Wide(data), 2.5, true, automation::Variant()});
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(described->raw(), com::Variant(data + u"|2.5|true|undefined"));
    // ran was never defined, which shows the data was not executed as code.
    EXPECT_EQ(CallMethod<Text>(control_, "Eval", {Text("typeof ran")}), Text("undefined"));
    // Arguments are not held to the limit on code.
    const auto size = automation::Invoke(
        control_, "Run", com::InvokeKind::Method,
        {Text("size"), Wide(std::u16string(com::script::kMaxScriptUnits + 1, u'\u4E2D'))});
    ASSERT_TRUE(size.has_value());
    // The argument has kMaxScriptUnits + 1 units and is still accepted, and its length is counted
    // in UTF-16 units.
    EXPECT_EQ(size->AsNumber(), static_cast<double>(com::script::kMaxScriptUnits + 1));

    struct Case {
        const char* function;
        int number;
    };
    // An unknown name gives 5009 and a non-function gives 5007. An error thrown inside the
    // function surfaces with its own number, here 5007 from null.member.
    for (const Case& c : {Case{"missing", 5009}, Case{"notAFunction", 5007}, Case{"fail", 5007}}) {
        SCOPED_TRACE(c.function);
        EXPECT_FALSE(automation::Invoke(control_, "Run", com::InvokeKind::Method,
                                        {Text(c.function), Text("x")})
                         .has_value());
        EXPECT_EQ(ErrorNumber(), c.number);
        EXPECT_EQ(GetProperty<Text>(Error(), "Source"), Text("JavaScript runtime error"));
    }
    // A successful Run leaves the error number at 0 after the earlier failures.
    EXPECT_EQ(CallMethod<int>(control_, "Run", {Text("size"), Text("abc")}), 3);
    EXPECT_EQ(ErrorNumber(), 0);
}

TEST_F(ScriptControlTest, ControlsOnSeveralThreadsAreIndependent) {
    std::vector<std::thread> threads;
    // Results start at -1, so a thread that stops before writing fails the check, even for t = 0,
    // whose expected sum is 0.
    std::vector<int> results(4, -1);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &results] {
            // Each thread initialises COM itself and makes its own control.
            ComInitialize();
            {
                ObjectRef control = automation::CreateObject(Text("MSScriptControl.ScriptControl"));
                automation::SetProperty(control, "Language", Text("JavaScript"));
                CallMethod(control, "AddCode", {Text("var n = " + std::to_string(t) + ";")});
                int sum = 0;
                for (int i = 0; i < 50; ++i) sum += CallMethod<int>(control, "Eval", {Text("n")});
                results[t] = sum;
            }
            ComUninitialize();
        });
    }
    for (auto& thread : threads) thread.join();
    // Each control must see only its own n, so thread t sums 50 * t.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t], 50 * t);
}
