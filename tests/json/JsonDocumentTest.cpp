/*
 * Tests JsonDocument, which holds its value in a script engine and offers path-based reads and
 * writes on GBK text. Parse accepts strict JSON and the looser forms a script literal allows, but
 * runs the text only when asked to read it as a literal. A failed parse leaves the value null and
 * is reported through ScriptErrorInfo. Each document owns an engine, shared only through Copy and
 * replaced by every Parse, so scripts run on one document do not reach another. Documents open and
 * close COM apartments as they are made and destroyed, and without an apartment or an engine every
 * read is empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "json/JsonDocument.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "platform/com/ComponentRegistry.h"
#include "platform/com/script/ScriptControl.h"

// Failures show texts as UTF-8.
void PrintTo(const Text& text, std::ostream* out) {
    *out << '"' << codepage::Utf8FromGbk(text) << '"';
}

namespace {

// One feed page as the service sends it, after the JSONP wrapper is cut off.
const char* const kFeedPage =
    R"({"code":0,"data":{"nickname":"歌手小王","head_img_url":"https://img.example.invalid/a.jpg","ugc_total_count":12,"ugclist":[{"title":"第一首","shareid":"s1"},{"title":"b","shareid":"s2"}]}})";

// The document works on GBK bytes, so UTF-8 literals here pass through this before reaching it and
// before being compared with what it gives back.
Text Gbk(const char* utf8) { return codepage::GbkFromUtf8(utf8); }

// Evaluates directly on the document's engine, to look at what the operations left there.
Text EngineEval(const JsonDocument& document, const char* code) {
    // Runs code on the document's engine itself, where the parsed value sits in the variable da.
    // This lets tests inspect globals that the document's own reads would not show.
    return automation::CallMethod<Text>(document.GetEngine(), "Eval", {Text(code)});
}

}  // namespace

TEST(JsonDocumentTest, ANewDocumentHoldsAnEmptyObject) {
    JsonDocument document;
    EXPECT_EQ(document.ToJson(), Text("{}"));
    EXPECT_EQ(document.GetType(), JsonNodeType::Object);
    EXPECT_FALSE(document.GetEngine().IsEmpty());
}

TEST(JsonDocumentTest, ParseReadsJsonAndWhatAScriptLiteralAllowsAsData) {
    struct Case {
        const char* json;    // UTF-8 here, GBK for the document
        const char* asJson;  // the value read back ("null" after a failed parse)
        int error;           // the error number Parse reports; 0 when it parsed
    };
    // Each expected value is the JSON the document writes back, with escapes resolved, quotes
    // normalised and trailing commas dropped. Error 1002 marks text that is not data, and 6 marks
    // an exponent past the engine's reach.
    const Case cases[] = {
        // strict JSON
        {R"({"a":1,"b":[true,null,"x"],"c":{"d":-2.5e3}})",
         R"({"a":1,"b":[true,null,"x"],"c":{"d":-2500}})", 0},
        {R"( [1, "two"] )", R"([1,"two"])", 0},
        {R"("text")", R"("text")", 0},
        {"12", "12", 0},
        {R"({"esc":"q\"b\\s\/n\nt\tu\u4e2d\ud83d\ude00"})", R"({"esc":"q\"b\\s/n\nt\tu中😀"})", 0},
        // what the feed may hold because the text was once read as a script literal
        {"{\"title\":\"tab\there\"}", R"({"title":"tab\there"})", 0},
        {"{\"title\":\"two\nlines\r\nhere\"}", R"({"title":"two\nlines\r\nhere"})", 0},
        {"[\"\x01\x1f\"]", R"(["\u0001\u001f"])", 0},
        {R"({"title":"AC\DC"})", R"({"title":"ACDC"})", 0},
        {R"(["\'", "\q\/\"\\", "中\文"])", R"(["'","q/\"\\","中文"])", 0},
        {R"("\x41\x7e\u4e2d\101\60\08\8\v\b\f\0")", R"("A~中A0\u000088\u000b\b\f\u0000")", 0},
        {"\"line \\\ncontinues\\\r\n here\"", R"("line continues here")", 0},
        {R"({'a':'b'})", R"({"a":"b"})", 0},
        {R"({"q":'say "hi"', 's':"it's", 'e':''})", R"({"q":"say \"hi\"","s":"it's","e":""})", 0},
        {"[1,2,]", "[1,2]", 0},
        {"{\"a\":1,}", R"({"a":1})", 0},
        {"{\"a\":[1,\n ] , \"b\":{\"c\":'d',\t}\r\n,}", R"({"a":[1],"b":{"c":"d"}})", 0},
        {"'); da = 5; ('", R"("); da = 5; (")", 0},  // a crafted string is only a string
        // still no JSON value
        {"null", "null", 0},
        {"", "", 0},  // undefined, as a missing node's child
        {"   ", "null", 1002},
        {R"({"a":})", "null", 1002},
        {"{a:1}", "null", 1002},
        {R"({"a":1} x)", "null", 1002},
        {R"({"a":1}')", "null", 1002},
        {R"({"title":"open)", "null", 1002},
        {R"({"title":'open})", "null", 1002},
        {R"(["ends in a backslash\)", "null", 1002},
        {R"(["\x4"])", "null", 1002},
        {R"(["\u12g4"])", "null", 1002},
        {"[1,,2]", "null", 1002},
        {"[,]", "null", 1002},
        {"{,}", "null", 1002},
        {"[1,,]", "null", 1002},
        {"while(true){}", "null", 1002},  // a page like this once hung the program
        {"alert(1)", "null", 1002},
        {"[undefined]", "null", 1002},
        {R"({"a":NaN})", "null", 1002},
        {"(function(){ return {a: 1}; })()", "null", 1002},
        // JSON the engine cannot read: an exponent past its reach (1e400 is Infinity, still).
        {"[1.5e333333333]", "null", 6},
        {R"({"a":1e-333333333})", "null", 6},
        {"[1e400]", "[null]", 0},
    };
    // A fresh document for each case, so no case's engine state can reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        JsonDocument document;
        ScriptErrorInfo info;
        const bool parsed = document.Parse(Gbk(c.json), {}, &info);
        // Parse returns true only for a value read without error that is neither null nor
        // undefined. The text "null" and the empty text raise no error and still give false.
        EXPECT_EQ(parsed, c.error == 0 && std::string_view(c.json) != "null" && *c.json != '\0');
        EXPECT_EQ(document.ToJson(), Gbk(c.asJson));
        EXPECT_EQ(info.number, c.error);
    }
}

// Any part of these texts that ran as script would define the global ran. typeof ran staying
// undefined after all of them shows that none of them ran.
TEST(JsonDocumentTest, ParseNeverRunsTheText) {
    JsonDocument document;
    EXPECT_FALSE(document.Parse(Text("(function(){ ran = 1; return {a: 1}; })()")));
    EXPECT_FALSE(document.Parse(Text(R"({"a":1}); ran = 1; ({"b":2})")));
    EXPECT_FALSE(document.Parse(Text(R"({"a":'1'}); ran = 1; ({"b":2})")));
    // Single-quoted, this whole text is one string rather than code that closes a literal.
    EXPECT_TRUE(document.Parse(Text("'); ran = 1; ('")));
    EXPECT_EQ(EngineEval(document, "typeof ran"), Text("undefined"));
    // Bytes of a double-byte character, or a lead byte that forms none, cannot end the literal
    // the text travels in.
    EXPECT_FALSE(document.Parse(Text("\x81'); ran = 1; ('")));
    EXPECT_FALSE(document.Parse(Text("\xA1\\'); ran = 1; ('")));
    // 0x81 followed by a backslash forms one double-byte GBK character, so that backslash escapes
    // nothing and the quote after it closes the string.
    ASSERT_TRUE(document.Parse(Text("['\x81\\']")));
    EXPECT_EQ(document.GetElementText(0), Text("\x81\\"));
    EXPECT_EQ(EngineEval(document, "typeof ran"), Text("undefined"));
}

TEST(JsonDocumentTest, ParseRefusesDeepNestingAndTextsOverItsLimit) {
    JsonDocument document;
    ScriptErrorInfo info;
    // Nesting past the parser's limit is refused, not a crash.
    EXPECT_FALSE(document.Parse(Text(std::string(5000, '[') + std::string(5000, ']')), {}, &info));
    EXPECT_NE(info.number, 0);
    EXPECT_FALSE(
        document.Parse(Text(std::string(100000, '[') + std::string(100000, ']')), {}, &info));
    EXPECT_NE(info.number, 0);
    // 500 levels stay within the parser's nesting limit.
    EXPECT_TRUE(document.Parse(Text(std::string(500, '[') + std::string(500, ']'))));

    // The limit holds on the text as given, whatever the escaping for the engine makes of it:
    // quotes and backslashes double there.
    std::string atLimit = "[\"";
    while (atLimit.size() < JsonDocument::kMaxParseUnits - 2) atLimit += "\\\\\\\"";
    atLimit += "\"]";
    ASSERT_EQ(atLimit.size(), JsonDocument::kMaxParseUnits);
    ASSERT_TRUE(document.Parse(Text(atLimit), {}, &info));
    EXPECT_EQ(info.number, 0);
    EXPECT_EQ(document.GetCount(), 1);
    // Every four units yield two characters, so the string holds (kMaxParseUnits - 4) / 2 of them.
    EXPECT_EQ(document.GetElementText(0).size(), (JsonDocument::kMaxParseUnits - 4) / 2);

    atLimit.insert(0, " ");
    // One leading space puts the text one unit past the limit: error 5, and the value becomes
    // null.
    EXPECT_FALSE(document.Parse(Text(atLimit), {}, &info));
    EXPECT_EQ(info.number, 5);
    EXPECT_EQ(document.ToJson(), Text("null"));

    // Double-byte characters count once each, as UTF-16 units.
    const Text han = Gbk("中");
    std::string wide = "\"";
    while (wide.size() < 2 * (JsonDocument::kMaxParseUnits - 2) + 1) wide += han.view();
    wide += "\"";
    EXPECT_TRUE(document.Parse(Text(wide)));
    EXPECT_FALSE(document.Parse(Text(wide + " ")));

    // Raw control characters grow sixfold into strict JSON, past what the engine takes in one
    // script: the text still reads.
    std::string controls(3 << 20, '\x01');
    controls.front() = '"';
    controls.back() = '"';
    ASSERT_TRUE(document.Parse(Text(controls)));
    // The check runs inside the engine and confirms the full length, 3 MiB less the two quotes,
    // and that character 7 is still code 1.
    EXPECT_EQ(EngineEval(document,
                         "da.length == 3 * 1024 * 1024 - 2 && da.charCodeAt(7) == 1"
                         " ? 'read' : 'wrong'"),
              Text("read"));
}

TEST(JsonDocumentTest, ParseAsLiteralRunsTheCallersOwnScript) {
    JsonDocument document;
    // With the second argument true, the text runs as a script literal, so 'x' + 'y' is evaluated.
    // A literal that evaluates to null still gives false, and the strict text undefined is
    // refused.
    EXPECT_TRUE(document.Parse(Text("{a: 1, b: 'x' + 'y'}"), true));
    EXPECT_EQ(document.GetText(Text("b")), Text("xy"));
    EXPECT_FALSE(document.Parse(Text("null"), true));
    EXPECT_FALSE(document.Parse(Text("undefined"), false));
}

TEST(JsonDocumentTest, ParseReportsTheScriptErrorWhenAsked) {
    JsonDocument document;
    ScriptErrorInfo info;
    EXPECT_FALSE(document.Parse(Text("{\"a\":\n}"), {}, &info));
    EXPECT_EQ(info.number, 1002);
    EXPECT_EQ(info.source, Text("JavaScript runtime error"));
    EXPECT_EQ(info.description, Text("invalid json (at offset 7)"));
    EXPECT_EQ(info.line, 1);
    EXPECT_EQ(info.column, 0);
    EXPECT_EQ(info.helpFile, Text());
    EXPECT_EQ(info.helpContext, 0);

    // A literal parse reports a compilation error with the one-based line, here 3 after two line
    // breaks, and that line's text.
    EXPECT_FALSE(document.Parse(Text("{a:\n\n 'open}"), true, &info));
    EXPECT_EQ(info.number, 1002);
    EXPECT_EQ(info.source, Text("JavaScript compilation error"));
    EXPECT_EQ(info.line, 3);
    EXPECT_EQ(info.text, Text(" 'open}"));
    EXPECT_FALSE(info.description.empty());

    // A successful parse resets every field of info.
    EXPECT_TRUE(document.Parse(Text("{}"), {}, &info));
    EXPECT_EQ(info.number, 0);
    EXPECT_EQ(info.description, Text());
    EXPECT_EQ(info.line, 0);
}

// Scripts on the first document reach globals in several ways: a literal's assignment, an
// expression set as a value, a declaration through Eval, replacing JSON and overriding the added
// toJSONString. kProbe reads all of them back, and untouched is what a clean engine shows.
TEST(JsonDocumentTest, NothingOneDocumentsScriptsDidIsSeenByTheNext) {
    constexpr const char* kProbe =
        "[typeof leaked, typeof alsoLeaked, typeof declared, typeof JSON.parse,"
        " ({x: 1}).toJSONString()].join(' ')";
    const Text untouched("undefined undefined undefined function {\"x\":1}");
    JsonDocument first;
    ASSERT_TRUE(first.Parse(Text("(leaked = 'by the literal', {a: 1})"), true));
    EXPECT_TRUE(first.SetExpression(Text("b"), Text("'alsoLeaked = 2, 3'")));
    EngineEval(first,
               "var declared = 1; JSON = {}; "
               "Object.prototype.toJSONString = function () { return 'hijacked'; }");
    EXPECT_EQ(EngineEval(first, "[typeof leaked, typeof alsoLeaked, typeof declared].join(' ')"),
              Text("string number number"));

    JsonDocument second;
    ASSERT_TRUE(second.Parse(Text(R"({"a":1})")));
    EXPECT_EQ(EngineEval(second, kProbe), untouched);
    EXPECT_EQ(second.ToJson(), Text(R"({"a":1})"));
    // GetNode's child is parsed into an engine of its own, so it sees none of the first document's
    // changes either.
    EXPECT_EQ(EngineEval(first.GetNode(), kProbe), untouched);
    ASSERT_TRUE(first.Parse(Text(R"({"a":2})")));  // a fresh engine for the same document
    EXPECT_EQ(EngineEval(first, kProbe), untouched);
    EXPECT_EQ(first.ToJson(), Text(R"({"a":2})"));
}

TEST(JsonDocumentTest, ACopySharesTheEngineUntilTheSourceParsesAgain) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(Text(R"({"a":"1"})")));
    JsonDocument copy = document.Copy();
    // Equal engine references: the copy holds the very engine object, not one rebuilt from the
    // source's JSON.
    EXPECT_EQ(copy.GetEngine(), document.GetEngine());
    copy.SetValue(Text("m"), Text("set through the copy"));
    EXPECT_EQ(document.GetText(Text("m")), Text("set through the copy"));

    ASSERT_TRUE(document.Parse(Text(R"({"a":"2"})")));
    EXPECT_EQ(document.GetText(Text("m")), Text());  // Parse drops what was set before
    EXPECT_EQ(document.GetText(Text("a")), Text("2"));
    EXPECT_EQ(copy.GetText(Text("m")), Text("set through the copy"));  // the old engine lives on
    EXPECT_EQ(copy.GetText(Text("a")), Text("1"));
}

TEST(JsonDocumentTest, TheFeedPageReadsAsTheApplicationReadsIt) {
    JsonDocument page;
    // Parse's result is not checked here; the reads below fail if the page did not parse.
    page.Parse(Gbk(kFeedPage));
    // Paths name nested members with dots and brackets, as in data.ugclist[1].title below. GetNode
    // gives a separate document that holds just that member.
    JsonDocument data = page.GetNode(Text("data"));
    EXPECT_EQ(data.GetText(Text("nickname")), Gbk("歌手小王"));
    EXPECT_EQ(data.GetText(Text("head_img_url")), Text("https://img.example.invalid/a.jpg"));
    EXPECT_EQ(static_cast<int>(data.GetNumber(Text("ugc_total_count"))), 12);
    EXPECT_EQ(data.GetCount(Text("ugclist")), 2);
    EXPECT_EQ(data.GetType(Text("ugclist")), JsonNodeType::Array);

    JsonDocument list = data.GetNode(Text("ugclist"));
    ASSERT_EQ(list.GetCount(), 2);
    const char* titles[] = {"第一首", "b"};
    const char* shares[] = {"s1", "s2"};
    for (int i = 0; i < 2; ++i) {
        JsonDocument song = list.GetElement(i);
        EXPECT_EQ(song.GetText(Text("title")), Gbk(titles[i]));
        EXPECT_EQ(song.GetText(Text("shareid")), Text(shares[i]));
    }
    EXPECT_EQ(page.GetText(Text("data.ugclist[1].title")), Text("b"));

    // A child is independent of the document it came from.
    data.SetValue(Text("nickname"), Text("changed"));
    EXPECT_EQ(page.GetText(Text("data.nickname")), Gbk("歌手小王"));
    // A missing node gives a child whose reads are all empty.
    JsonDocument missing = page.GetNode(Text("nothing.here"));
    EXPECT_EQ(missing.ToJson(), Text());
    EXPECT_EQ(missing.GetType(), JsonNodeType::Null);
    EXPECT_EQ(missing.GetText(), Text());
    EXPECT_EQ(missing.GetCount(), 0);
    EXPECT_EQ(missing.GetElement(0).GetText(Text("title")), Text());
}

TEST(JsonDocumentTest, ReadsOfEachKindOfNode) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(Text(
        R"({"s":"text","n":12,"f":0.5,"t":true,"o":{"k":1},"a":[1,"x"],"z":null,"num":"42"})")));
    struct Case {
        const char* path;
        const char* text;
        JsonNodeType type;
        int count;
    };
    // Text reads convert as script values do: an object reads as [object Object], and an array
    // joins its elements with commas. Only arrays report a count. A missing member is Null, but a
    // path through one is Unknown.
    const Case cases[] = {
        {"s", "text", JsonNodeType::String, 0},
        {"n", "12", JsonNodeType::Number, 0},
        {"f", "0.5", JsonNodeType::Number, 0},
        {"t", "true", JsonNodeType::Boolean, 0},
        {"o", "[object Object]", JsonNodeType::Object, 0},
        {"a", "1,x", JsonNodeType::Array, 2},
        {"a[1]", "x", JsonNodeType::String, 0},
        {"z", "", JsonNodeType::Null, 0},
        {"missing", "", JsonNodeType::Null, 0},
        {"missing.deeper", "", JsonNodeType::Unknown, 0},
        {"", "[object Object]", JsonNodeType::Object, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(document.GetText(Text(c.path)), Text(c.text));
        EXPECT_EQ(document.GetType(Text(c.path)), c.type);
        EXPECT_EQ(document.GetCount(Text(c.path)), c.count);
    }
    EXPECT_EQ(document.GetNumber(Text("f")), 0.5);
    EXPECT_EQ(document.GetNumber(Text("num")), 42.0);  // a string that spells a number
    EXPECT_EQ(document.GetNumber(Text("s")), 0.0);
    EXPECT_EQ(document.GetNumber(Text("missing")), 0.0);
    // With the second argument true, GetText gives the member's JSON instead.
    EXPECT_EQ(document.GetText(Text("o"), true), Text(R"({"k":1})"));
    EXPECT_EQ(document.GetJson(Text("a")), Text(R"([1,"x"])"));
    EXPECT_TRUE(document.Exists(Text("o.k")));
    // Exists is false for a member holding null, as well as for a missing one.
    EXPECT_FALSE(document.Exists(Text("z")));
}

TEST(JsonDocumentTest, ResolvePathRootsPathsAtTheVariable) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(Text(R"({"data":{"x":1},"list":[0,1,2]})")));
    struct Case {
        const char* path;
        const char* resolved;
        bool exists;
    };
    const Case cases[] = {
        {"data", "da.data", true},
        {"[2]", "da[2]", false},
        {"", "da", true},
        {"da", "da", true},
        {"da.data.x", "da.data.x", true},
        {"da.x", "da.da.x", false},
        {"list[2]", "da.list[2]", true},
    };
    // ResolvePath rewrites its argument in place into an expression rooted at da, and returns
    // whether that expression names a value. The empty path becomes da itself, and a leading
    // bracket attaches without a dot.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Text path(c.path);
        EXPECT_EQ(document.ResolvePath(path), c.exists);
        EXPECT_EQ(path, Text(c.resolved));
    }
}

TEST(JsonDocumentTest, SetValueStoresAnyTextExactly) {
    // Backslashes, both quote kinds, line breaks, a tab, double-byte text beside a backslash, and
    // a closing script tag each take a different escaping path on the way into the engine.
    const char* values[] = {"C:\\x",         "it's",      "say \"hi\"", "line1\r\nline2",
                            "\\\\server\\n", "tab\there", "中文\\字",   "</script>"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        JsonDocument document;
        document.SetValue(Text("p"), Gbk(value));
        EXPECT_EQ(document.GetText(Text("p")), Gbk(value));
        // Children receive the same text through the JSON they are parsed from.
        EXPECT_EQ(document.GetNode().GetText(Text("p")), Gbk(value));
        EXPECT_EQ(document.GetNode(Text("p")).GetText(), Gbk(value));
        // The JSON forms stay JSON that parses back to the same value.
        JsonDocument reparsed;
        ASSERT_TRUE(reparsed.Parse(document.ToJson()));
        EXPECT_EQ(reparsed.GetText(Text("p")), Gbk(value));
    }
}

TEST(JsonDocumentTest, BackslashesAreKeptAsU2400InsideTheEngine) {
    JsonDocument document;
    EXPECT_FALSE(document.SetValue(Text("p"), Text("C:\\x")));  // a text does not read as a bool
    // Inside the engine each backslash is kept as U+2400 (9216), so C:\x is four characters with
    // the third one replaced. GetText and GetJson turn it back on the way out.
    EXPECT_EQ(EngineEval(document, "da.p.charCodeAt(2) == 9216 && da.p.length == 4 ? 'y' : 'n'"),
              Text("y"));
    EXPECT_EQ(document.GetText(Text("p")), Text("C:\\x"));
    EXPECT_EQ(document.GetJson(Text("p")), Text(R"("C:\\x")"));
    EXPECT_EQ(document.GetText(Text("p"), true), Text(R"("C:\\x")"));
    // A caller's script turns them back with the engine's own str_reg, also after a parse.
    EXPECT_EQ(EngineEval(document, R"(da.p.replace(str_reg, '\\'))"), Text("C:\\x"));
    ASSERT_TRUE(document.Parse(Text("{}")));
    // str_Code is matched by str_reg, and both are defined again on the fresh engine that Parse
    // creates.
    EXPECT_EQ(EngineEval(document, R"(('a' + str_Code + 'b').replace(str_reg, '/'))"), Text("a/b"));
}

TEST(JsonDocumentTest, SetValueAsScriptMergesIntoObjectsAndReplacesTheRest) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(Text(
        R"({"o":{"s":"old","b":false,"n":1,"nul":null,"inner":{"keep":1,"x":1}},"str":"s"})")));
    document.SetValue(Text("o"),
                      Text("{s: 'new', b: true, n: 2, nul: 3, added: 'a', inner: {x: 2, y: 3}}"),
                      true);
    // Script values merge into an existing object member by member and recursively. Keys keep
    // their places, a new key such as added goes to the end, and inner keeps keep: 1 beside the
    // changed x.
    EXPECT_EQ(document.GetJson(Text("o")),
              Text(R"({"s":"new","b":true,"n":2,"nul":3,"inner":{"keep":1,"x":2,"y":3},)"
                   R"("added":"a"})"));
    document.SetValue(Text("str"), Text("{k: 1}"), true);  // not an object: replaced
    EXPECT_EQ(document.GetJson(Text("str")), Text(R"({"k":1})"));
    document.SetValue(Text("fresh"), Text("[1, 2]"), true);  // missing: created
    EXPECT_EQ(document.GetJson(Text("fresh")), Text("[1,2]"));
    document.SetValue(Text("empty"), Text(), true);  // an empty script value is {}
    EXPECT_EQ(document.GetJson(Text("empty")), Text("{}"));
    // SetExpression evaluates its script and then evaluates the resulting text, so the quoted '1 +
    // 2' is stored as the number 3.
    EXPECT_TRUE(document.SetExpression(Text("sum"), Text("'1 + 2'")));
    EXPECT_EQ(document.GetNumber(Text("sum")), 3.0);
}

TEST(JsonDocumentTest, MemberNamesLeaveOutTheAddedFunctions) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(Text(R"({"a":1,"":0,"b":{"c":2},"d":"x"})")));
    // The two methods are there, and enumerable, on every object.
    EXPECT_EQ(EngineEval(document, "var seen = ''; for (var k in {}) seen += k + ';'; seen"),
              Text("toJSONString;parseJSON;"));
    EXPECT_EQ(EngineEval(document, "({x: 1}).toJSONString() + '1'.parseJSON()"),
              Text(R"({"x":1}1)"));
    std::vector<Text> names = {Text("stale")};
    // GetMemberNames replaces the list's contents, keeps the empty-string key and leaves out
    // toJSONString and parseJSON. A member that is not an object, such as d, gives 0 and an empty
    // list.
    EXPECT_EQ(document.GetMemberNames(names), 4);
    EXPECT_EQ(names, (std::vector<Text>{Text("a"), Text(""), Text("b"), Text("d")}));
    EXPECT_EQ(document.GetMemberNames(names, Text("b")), 1);
    EXPECT_EQ(document.GetMemberNames(names, Text("d")), 0);
    EXPECT_TRUE(names.empty());
}

TEST(JsonDocumentTest, LeafValuesInForInOrder) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(
        Gbk(R"({"a":"x","b":2,"c":true,"d":{"e":"中"},"f":[1,"z"],"g":null,"h":0.5})")));
    std::vector<Text> values = {Text("stale")};
    // By default only string, number and boolean members count, so d, f and the null g are
    // skipped. With the third argument true the walk enters d and f and adds their values in
    // order, while null still stays out.
    EXPECT_EQ(document.GetLeafValues(values), 4);
    EXPECT_EQ(values, (std::vector<Text>{Text("x"), Text("2"), Text("true"), Text("0.5")}));
    EXPECT_EQ(document.GetLeafValues(values, Text(), true), 7);
    EXPECT_EQ(values, (std::vector<Text>{Text("x"), Text("2"), Text("true"), Gbk("中"), Text("1"),
                                         Text("z"), Text("0.5")}));
    EXPECT_EQ(document.GetLeafValues(values, Text("f")), 2);

    ASSERT_TRUE(document.Parse(Text(R"({"a":"x","b":"","c":"y","d":""})")));
    EXPECT_EQ(document.GetLeafValues(values), 3);  // the empty last value is dropped
    // Empty values before the last one stay in the list.
    EXPECT_EQ(values, (std::vector<Text>{Text("x"), Text(""), Text("y")}));
}

TEST(JsonDocumentTest, ArrayOperations) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(Text(R"({"obj":{"k":1},"list":["a",2,{"x":1}]})")));
    EXPECT_TRUE(document.AddElement(Text("first"), Text("obj")));  // an object becomes an array
    EXPECT_EQ(document.GetJson(Text("obj")), Text(R"(["first"])"));
    // The fourth argument puts the value at the front. The third argument, in the next call, reads
    // the value as a script, so {n: 1} is stored as an object.
    EXPECT_TRUE(document.AddElement(Text("front"), Text("obj"), false, true));
    EXPECT_TRUE(document.AddElement(Text("{n: 1}"), Text("obj"), true));
    EXPECT_EQ(document.GetJson(Text("obj")), Text(R"(["front","first",{"n":1}])"));
    // A text value is stored exactly, never run.
    EXPECT_TRUE(document.AddElement(Text("it's'); ran = 1; ('"), Text("obj")));
    EXPECT_EQ(document.GetElementText(3, Text("obj")), Text("it's'); ran = 1; ('"));
    EXPECT_EQ(EngineEval(document, "typeof ran"), Text("undefined"));

    EXPECT_EQ(document.GetElementText(0, Text("list")), Text("a"));
    EXPECT_EQ(document.GetElementText(1, Text("list")), Text());  // not a string
    EXPECT_EQ(document.GetElementText(2, Text("list"), true), Text(R"({"x":1})"));
    EXPECT_EQ(document.GetElement(2, Text("list")).GetNumber(Text("x")), 1.0);
    // An index past the array's end reads as empty text.
    EXPECT_EQ(document.GetElementText(9, Text("list")), Text());

    // SetElement's result follows the same rule as SetValue's: the script value 3 gives true and a
    // text gives false, though both are stored.
    EXPECT_TRUE(document.SetElement(1, Text("list"), Text("3"), true));
    EXPECT_FALSE(document.SetElement(0, Text("list"), Text("a\\b")));  // a text: false, but set
    EXPECT_EQ(document.GetElementText(0, Text("list")), Text("a\\b"));
    EXPECT_FALSE(document.RemoveElement(2, Text("list")));  // the removed array is no boolean
    EXPECT_EQ(document.GetJson(Text("list")), Text(R"(["a\\b",3])"));
    EXPECT_EQ(document.GetCount(Text("list")), 2);
}

TEST(JsonDocumentTest, MembersNumbersAndClearing) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(Text(R"({"a":1,"b":{"c":2}})")));
    EXPECT_TRUE(document.DeleteMember(Text("b.c")));
    EXPECT_EQ(document.GetJson(Text("b")), Text("{}"));
    // 1e300, a twelve-digit value with a fraction and the smallest subnormal 5e-324 must all come
    // back exactly, so numbers pass to and from the engine without rounding.
    for (const double number : {0.1, -5.0, 1e300, 123456789012.25, 5e-324}) {
        SCOPED_TRACE(number);
        EXPECT_TRUE(document.SetNumber(Text("n"), number));
        EXPECT_EQ(document.GetNumber(Text("n")), number);
    }
    EXPECT_FALSE(document.SetNumber(Text("n"), 0.0));  // the value 0 reads as false
    EXPECT_EQ(document.GetType(Text("n")), JsonNodeType::Number);
    EXPECT_FALSE(document.Clear());  // the assigned object is no boolean
    EXPECT_EQ(document.ToJson(), Text("{}"));
}

TEST(JsonDocumentTest, ChineseTextRoundTripsAsGbk) {
    JsonDocument document;
    const Text json = Gbk(R"({"名字":"周杰伦 · 七里香","list":["一","二"]})");
    ASSERT_TRUE(document.Parse(json));
    EXPECT_EQ(document.GetText(Gbk("名字")), Gbk("周杰伦 · 七里香"));
    // ToJson gives back the exact GBK input, so non-ASCII text is written out unescaped.
    EXPECT_EQ(document.ToJson(), json);
    document.SetValue(Text("more"), Gbk("中文（全角）"));
    EXPECT_EQ(document.GetText(Text("more")), Gbk("中文（全角）"));
    EXPECT_EQ(document.GetNode(Text("list")).GetElementText(1), Gbk("二"));
    // A character GBK lacks comes back in the code page's four-byte form.
    ASSERT_TRUE(document.Parse(Text(R"({"e":"\u0e01"})")));
    EXPECT_EQ(document.GetText(Text("e")), Gbk("ก"));
}

TEST(JsonDocumentTest, DocumentsBalanceTheirApartments) {
    // The first document opens an apartment on this thread, and once every document is gone it is
    // closed again. Copies and moves must not unbalance that count.
    ASSERT_FALSE(com::HasApartment());
    {
        JsonDocument document;
        EXPECT_TRUE(com::HasApartment());
        JsonDocument copy = document.Copy();
        JsonDocument moved = std::move(document);
        moved = document.Copy();  // a copy of a moved-from document: no engine
        EXPECT_TRUE(moved.GetEngine().IsEmpty());
        EXPECT_FALSE(moved.Parse(Text("{}")));
        EXPECT_TRUE(copy.Parse(Text(R"({"a":1})")));
        // The copy's root is an object, so element 0 of its child does not exist and reads as
        // empty.
        EXPECT_EQ(copy.GetNode().GetElement(0).GetText(), Text());
    }
    EXPECT_FALSE(com::HasApartment());
}

TEST(JsonDocumentTest, AWorkerThreadUsesDocumentsInItsOwnApartment) {
    // page is created on this thread but parsed on the worker, which opens its own apartment
    // first. Parsing there gives page a new engine that this thread can still read afterwards.
    JsonDocument page;  // made here, parsed on the worker, as the application does
    bool workerOk = false;
    bool workerBalanced = false;
    std::thread([&] {
        ComInitialize();
        {
            JsonDocument own;
            workerOk =
                own.Parse(Gbk(kFeedPage)) && page.Parse(Gbk(kFeedPage)) &&
                own.GetNode(Text("data")).GetCount(Text("ugclist")) == 2 &&
                page.GetElement(1, Text("data.ugclist")).GetText(Text("shareid")) == Text("s2");
        }
        ComUninitialize();
        // The worker's own document must already have given up its share of the apartment for
        // ComUninitialize to leave the thread with none.
        workerBalanced = !com::HasApartment();
    }).join();
    EXPECT_TRUE(workerOk);
    EXPECT_TRUE(workerBalanced);
    // Back on its home thread the document reads what the worker parsed.
    EXPECT_EQ(page.GetText(Text("data.ugclist[0].shareid")), Text("s1"));
}

TEST(JsonDocumentTest, ParsingOnAThreadWithoutAnApartmentLeavesTheDocumentWithoutAnEngine) {
    JsonDocument document;
    bool parsed = true;
    // This thread has no apartment, so Parse cannot create an engine. The document loses its
    // engine, and later parses on the home thread fail too.
    std::thread([&] { parsed = document.Parse(Text("{}")); }).join();
    EXPECT_FALSE(parsed);
    EXPECT_TRUE(document.GetEngine().IsEmpty());
    EXPECT_FALSE(document.Parse(Text("{}")));  // for good, as after a failed creation
}

TEST(JsonDocumentTest, WithoutAnEngineEverythingIsEmpty) {
    { JsonDocument registersTheComponents; }
    com::RegisterComponent("MSScriptControl.ScriptControl", [] { return nullptr; });
    {
        JsonDocument document;
        ScriptErrorInfo info{.number = 99};
        EXPECT_FALSE(document.Parse(Text("{}"), {}, &info));
        // Without an engine, Parse clears info.number rather than leaving the 99 it was given.
        EXPECT_EQ(info.number, 0);
        EXPECT_EQ(document.ToJson(), Text());
        EXPECT_EQ(document.GetType(), JsonNodeType::Unknown);
        EXPECT_FALSE(document.SetValue(Text("a"), Text("1"), true));
        EXPECT_EQ(document.GetNode().GetText(), Text());
        EXPECT_TRUE(document.GetEngine().IsEmpty());
        std::vector<Text> names = {Text("stale")};
        EXPECT_EQ(document.GetMemberNames(names), 0);
        EXPECT_TRUE(names.empty());
    }
    // Restoring the registration lets later documents, including those in other tests, get an
    // engine again.
    com::RegisterScriptControl();
    JsonDocument restored;
    EXPECT_EQ(restored.ToJson(), Text("{}"));
}
