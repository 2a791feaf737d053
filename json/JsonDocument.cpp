/*
 * Keeps a JSON value inside a script engine created from kProgId and works on it by building
 * JavaScript text and running it through the engine's AddCode, Eval and Run methods. The value
 * lives in a global named by variableName_, and Rooted and ResolvePath turn caller paths into
 * expressions on it. Text is GBK on this side and UTF-16 inside the engine, with Wide and
 * TextFromUnits converting between them. String values written by SetValue hold U+2400 for each
 * backslash, and the reads turn it back. An ApartmentRef keeps the thread's component library
 * initialised while the document holds its engine, and the helper script is added only when an
 * operation needs it.
 */
#include "json/JsonDocument.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <variant>

#include "json/EmbeddedScript.h"
#include "json/ScriptLiteral.h"
#include "json/StrictJson.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "text/core/TextOps.h"

namespace {

// Initialize creates the engine from this name. When creation fails the engine stays empty, and
// later calls give false, 0 or empty.
constexpr std::string_view kProgId = "MSScriptControl.ScriptControl";
// SetValue keeps each backslash as U+2400 inside the engine; the reads bring it back as these.
constexpr std::u16string_view kBackslash = u"\\";
// Inside JSON text a backslash must appear escaped, so NodeJson restores U+2400 as two characters
// while GetText restores it as one.
constexpr std::u16string_view kJsonBackslash = u"\\\\";
constexpr char16_t kStoredBackslash = 0x2400;

// Joins the parts with no separator, so {"da", ".", "a"} gives da.a.
Text Script(std::initializer_list<std::string_view> parts) {
    std::string code;
    for (const std::string_view part : parts) code += part;
    return Text(std::move(code));
}

// What Parse reports for a text over its limit: what the engine reports for a script over its.
constexpr int kTooLongNumber = 5;
constexpr std::string_view kTooLongSource = "ScriptControl";
constexpr std::string_view kTooLongDescription = "script text too long";

// GBK and UTF-16 agree on ASCII, which most scripts, paths and values are: those need no
// converter.
std::u16string Wide(const Text& text) {
    // Widens byte for byte while each byte is below 0x80. At the first byte of 0x80 or more, the
    // whole text goes through codepage::WideFromText instead.
    const std::string_view bytes = text.view();
    std::u16string units(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80) return codepage::WideFromText(text);
        units[i] = byte;
    }
    return units;
}

// Meant for ASCII text, where each char becomes one UTF-16 unit.
std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The reverse of Wide: all-ASCII units are narrowed directly, and anything else sends the whole
// string through codepage::TextFromWide.
Text TextFromUnits(std::u16string_view units) {
    std::string bytes(units.size(), '\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] >= 0x80) return codepage::TextFromWide(units);
        bytes[i] = static_cast<char>(units[i]);
    }
    return Text(std::move(bytes));
}

// String results convert like any other engine text; numbers, booleans and other kinds use the
// variant's own AsText.
Text TextOf(const automation::Variant& value) {
    const auto* units = std::get_if<std::u16string>(&value.raw());
    return units != nullptr ? TextFromUnits(*units) : value.AsText();
}

// A string value with each stored U+2400 put back as `backslash`; empty for any other value.
Text RestoredText(const std::optional<automation::Variant>& value, std::u16string_view backslash) {
    // A string with no stored U+2400 is converted as it is; otherwise a new string is built unit
    // by unit. Example: the engine's a, U+2400, b reads as a\b through GetText and as a\\b inside
    // NodeJson's JSON.
    const auto* units = value ? std::get_if<std::u16string>(&value->raw()) : nullptr;
    if (units == nullptr) return Text();
    if (units->find(kStoredBackslash) == std::u16string::npos) return TextFromUnits(*units);
    std::u16string restored;
    restored.reserve(units->size() + 16);
    for (const char16_t unit : *units) {
        if (unit == kStoredBackslash) {
            restored += backslash;
        } else {
            restored.push_back(unit);
        }
    }
    return TextFromUnits(restored);
}

// NaN and the infinities become the script's own names for them. Other numbers use std::to_chars's
// shortest text that reads back to the same double, so 0.1 gives 0.1.
Text DecimalText(double number) {
    if (std::isnan(number)) return Text("NaN");
    if (std::isinf(number)) return Text(number > 0 ? "Infinity" : "-Infinity");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return Text(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

}  // namespace

// --- apartment reference ---

JsonDocument::ApartmentRef::ApartmentRef() : thread_(std::this_thread::get_id()), held_(true) {
    // Each ApartmentRef enters the apartment once, and Release leaves it once, on the same thread
    // only.
    ComInitialize();
}

JsonDocument::ApartmentRef::~ApartmentRef() { Release(); }

// The moved-from reference gives up held_, so only one of the two ever leaves the apartment.
JsonDocument::ApartmentRef::ApartmentRef(ApartmentRef&& other) noexcept
    : thread_(other.thread_), held_(std::exchange(other.held_, false)) {}

JsonDocument::ApartmentRef& JsonDocument::ApartmentRef::operator=(ApartmentRef&& other) noexcept {
    if (this != &other) {
        // The old reference is released before this one takes over the other's.
        Release();
        thread_ = other.thread_;
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

bool JsonDocument::ApartmentRef::IsOnThisThread() const {
    return held_ && thread_ == std::this_thread::get_id();
}

void JsonDocument::ApartmentRef::Release() {
    // On another thread the count belongs to that thread: leave it rather than unbalance ours.
    if (IsOnThisThread()) ComUninitialize();
    // Cleared even when the thread differs, so a second Release does nothing.
    held_ = false;
}

// --- creation, copying, destruction ---

JsonDocument::JsonDocument() : JsonDocument(WithoutEngine{}) { Initialize(); }

// Sets up the apartment but no engine. Copy and ChildFromJson use this and then supply the engine
// themselves.
JsonDocument::JsonDocument(WithoutEngine) : variableName_("da") { apartment_.emplace(); }

JsonDocument::~JsonDocument() {
    // The engine goes before the apartment reference, so it is released while the apartment is
    // still entered.
    engine_.Release();
    apartment_.reset();
}

JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : variableName_(std::move(other.variableName_)),
      apartment_(std::move(other.apartment_)),
      engine_(std::move(other.engine_)),
      scriptLoaded_(other.scriptLoaded_) {
    // The moved-from optional still holds a reference with held_ false. Resetting it drops that
    // reference, and releasing the engine leaves other empty.
    other.apartment_.reset();
    other.engine_.Release();
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
    if (this != &other) {
        // Same order as the destructor: this document's engine, then its apartment, before taking
        // over the other's.
        engine_.Release();
        apartment_.reset();
        variableName_ = std::move(other.variableName_);
        apartment_ = std::move(other.apartment_);
        other.apartment_.reset();
        engine_ = std::move(other.engine_);
        other.engine_.Release();
        scriptLoaded_ = other.scriptLoaded_;
    }
    return *this;
}

JsonDocument JsonDocument::Copy() const {
    JsonDocument copy{WithoutEngine{}};
    copy.variableName_ = variableName_;
    // The copy gets engine_.Copy() of this engine reference, together with an apartment reference
    // of its own taken on the current thread.
    copy.engine_ = engine_.Copy();
    copy.scriptLoaded_ = scriptLoaded_;  // a copy that does not know loads it again, harmlessly
    return copy;
}

void JsonDocument::Initialize() {
    if (!apartment_) apartment_.emplace();
    // A new engine has none of the helpers, so the flag starts false.
    scriptLoaded_ = false;
    engine_ = automation::CreateObject(Text(kProgId));
    // Without an engine nothing is set up, and later operations check for or tolerate the empty
    // reference.
    if (engine_.IsEmpty()) return;
    automation::SetProperty(engine_, "Language", automation::Variant(com::Variant(u"JavaScript")));
    // The same text for every document: compiled once, then loaded as bytecode. The loader of
    // JSON texts comes first, so that the parser's errors blame line 1.
    const std::u16string v = Wide(variableName_.view());
    // set__json nulls the variable before parsing, so a failed parse leaves it null and makes
    // set__json return false. String.fromCharCode(9216) is U+2400, the stored backslash, and
    // str_Code is what SetValue's replace puts in. The text is built on the first call and kept
    // from then on.
    static const std::u16string setup = u"function set__json(text) { " + v + u" = null; " + v +
                                        u" = JSON.parse(text); return " + v + u" != null; }\nvar " +
                                        v +
                                        u" = {}, str_Code = String.fromCharCode(9216),"
                                        u" str_reg = new RegExp(str_Code, 'g');\n";
    Run("AddCode", setup);
}

void JsonDocument::LoadScript() const {
    // Loading it costs a document more than all the rest of its setup: only what uses its helpers,
    // or may run script of the caller's, loads it.
    if (scriptLoaded_ || engine_.IsEmpty()) return;
    // Converted to UTF-16 once, on the first load.
    static const std::u16string script = Wide(json::EmbeddedScript());
    Run("AddCode", script);
    scriptLoaded_ = true;
}

// Parse starts from a fresh engine, so nothing an earlier parse or script defined survives. The
// apartment reference is dropped only on its own thread. One from another thread is kept, and
// Initialize then enters no new one.
void JsonDocument::ReplaceEngine() {
    engine_.Release();
    if (apartment_ && apartment_->IsOnThisThread()) apartment_.reset();
    Initialize();
}

// --- parsing ---

bool JsonDocument::Parse(const Text& json, std::optional<bool> asLiteral,
                         ScriptErrorInfo* errorInfo) {
    // Cleared first, so a failure that never reaches the engine leaves no old error behind.
    if (errorInfo != nullptr) *errorInfo = ScriptErrorInfo{};
    // A document without an engine does not try to make one here.
    if (engine_.IsEmpty()) return false;
    ReplaceEngine();
    if (asLiteral.value_or(false)) {
        // The caller's script may call the helpers, so they are loaded before it runs.
        LoadScript();
        return LoadLiteral(json, errorInfo);
    }
    std::u16string units = Wide(json);
    // A text over the limit never reaches the parser. The error fields mimic the engine's own
    // report, and the variable is set to null so reads see null, not the {} from setup.
    if (units.size() > kMaxParseUnits) {
        if (errorInfo != nullptr) {
            errorInfo->number = kTooLongNumber;
            errorInfo->source = Text(kTooLongSource);
            errorInfo->description = Text(kTooLongDescription);
        }
        Run("Eval", Script({variableName_.view(), " = null"}));
        return false;
    }
    // The UTF-16 text goes through json::StrictJsonFromLiteral, and LoadJson hands the result to
    // set__json.
    return LoadJson(json::StrictJsonFromLiteral(units), errorInfo);
}

bool JsonDocument::LoadLiteral(const Text& script, ScriptErrorInfo* errorInfo) {
    if (engine_.IsEmpty()) return false;
    const std::string_view v = variableName_.view();
    // Nulled first, so when the AddCode fails the check below gives false.
    Run("Eval", Script({v, " = null"}));
    // The caller's own script, run as it stands.
    Run("AddCode", Script({"var ", v, " = ", script.view()}));
    // Read straight after the AddCode, whose error is the one the caller wants.
    ReadError(errorInfo);
    return EvalBool(Script({v, " != null"}));
}

bool JsonDocument::LoadJson(std::u16string_view strictJson, ScriptErrorInfo* errorInfo) {
    if (engine_.IsEmpty()) return false;
    std::optional<automation::Variant> loaded;
    if (strictJson.empty()) {
        // Nothing to read, as for a missing node handed to a child: the value is undefined.
        loaded = Run("Eval", Script({variableName_.view(), " = undefined"}));
    } else {
        // The text goes to the JSON parser as a string argument: nothing compiles or runs it.
        loaded = automation::Invoke(
            engine_, "Run", com::InvokeKind::Method,
            {Text("set__json"), automation::Variant(com::Variant(std::u16string(strictJson)))});
    }
    ReadError(errorInfo);
    // A call with no result counts as false; otherwise the result is set__json's own answer.
    return loaded && loaded->AsBool();
}

void JsonDocument::ReadError(ScriptErrorInfo* errorInfo) const {
    // Returns before touching the engine when errorInfo is null. Otherwise every field of the
    // engine's Error object is copied.
    if (errorInfo == nullptr) return;
    const auto error = automation::GetProperty<automation::ObjectRef>(engine_, "Error");
    errorInfo->number = automation::GetProperty<int>(error, "Number");
    errorInfo->source = automation::GetProperty<Text>(error, "Source");
    errorInfo->description = automation::GetProperty<Text>(error, "Description");
    errorInfo->helpFile = automation::GetProperty<Text>(error, "HelpFile");
    errorInfo->helpContext = automation::GetProperty<int>(error, "HelpContext");
    errorInfo->text = automation::GetProperty<Text>(error, "Text");
    errorInfo->line = automation::GetProperty<int>(error, "Line");
    errorInfo->column = automation::GetProperty<int>(error, "Column");
}

JsonDocument JsonDocument::ChildFromJson(const Text& json) const {
    // The child gets its own engine and parses the text there, so later changes to one document
    // never reach the other. A parent without an engine yields a child without one.
    JsonDocument child{WithoutEngine{}};
    if (engine_.IsEmpty()) return child;
    child.Initialize();
    // Our own JSON.stringify's text: strict already.
    child.LoadJson(Wide(json), nullptr);
    return child;
}

// --- evaluation ---

std::optional<automation::Variant> JsonDocument::Run(std::string_view method,
                                                     std::u16string code) const {
    // Passes the code as the method's only argument. An empty optional from Invoke comes back
    // unchanged, and the Eval helpers below read it as false, 0 or empty.
    return automation::Invoke(engine_, method, com::InvokeKind::Method,
                              {automation::Variant(com::Variant(std::move(code)))});
}

std::optional<automation::Variant> JsonDocument::Run(std::string_view method,
                                                     const Text& code) const {
    return Run(method, Wide(code));
}

bool JsonDocument::EvalBool(const Text& code) const {
    const auto value = Run("Eval", code);
    return value && value->AsBool();
}

double JsonDocument::EvalNumber(const Text& code) const {
    const auto value = Run("Eval", code);
    return value ? value->AsNumber() : 0.0;
}

int JsonDocument::EvalInt(const Text& code) const {
    const auto value = Run("Eval", code);
    return value ? value->AsInt() : 0;
}

Text JsonDocument::EvalText(const Text& code) const {
    const auto value = Run("Eval", code);
    return value ? TextOf(*value) : Text();
}

// --- paths ---

Text JsonDocument::Rooted(const Text& path) const {
    // With variable da: an empty path gives da, [0] gives da[0], and a.b gives da.a.b.
    if (path.empty()) return variableName_;
    if (path.view().front() == '[') return Script({variableName_.view(), path.view()});
    return Script({variableName_.view(), ".", path.view()});
}

bool JsonDocument::ResolvePath(Text& path) {
    // A path that already starts with the variable's name is first tried as it stands. Example:
    // data.x starts with da, so if data.x is null, undefined or fails to evaluate, the path
    // becomes da.data.x. The path is rewritten in place, and the result tells whether the final
    // expression is non-null.
    if (text::StartsWith(path, variableName_) && EvalBool(Script({path.view(), " != null"}))) {
        return true;
    }
    path = Rooted(path);
    return EvalBool(Script({path.view(), " != null"}));
}

Text JsonDocument::Resolve(const Text& path) {
    // Only a path that begins with the variable's name needs the engine to say where it leads.
    if (!text::StartsWith(path, variableName_)) return Rooted(path);
    Text expression = path;
    // The check's answer is dropped, since only the rewritten path is wanted.
    ResolvePath(expression);
    return expression;
}

bool JsonDocument::Exists(const Text& path) {
    Text expression = path;
    return ResolvePath(expression);
}

JsonNodeType JsonDocument::GetType(const Text& path) {
    const Text e = Resolve(path);
    // == null is true for both null and undefined, so a missing member also reports Null.
    if (EvalBool(Script({e.view(), " == null"}))) return JsonNodeType::Null;
    // The kinds are told apart by the internal class tag, the same test the helper script uses.
    const Text tag = EvalText(Script({"Object.prototype.toString.call(", e.view(), ")"}));
    const std::string_view t = tag.view();
    if (t == "[object String]") return JsonNodeType::String;
    if (t == "[object Array]") return JsonNodeType::Array;
    if (t == "[object Object]") return JsonNodeType::Object;
    if (t == "[object Number]") return JsonNodeType::Number;
    if (t == "[object Boolean]") return JsonNodeType::Boolean;
    return JsonNodeType::Unknown;
}

// --- reading ---

Text JsonDocument::NodeJson(const Text& expression) {
    // JSON.stringify gives undefined (no string: nothing) for undefined and functions.
    return RestoredText(Run("Eval", Script({"JSON.stringify(", expression.view(), ")"})),
                        kJsonBackslash);
}

Text JsonDocument::ToJson() { return NodeJson(variableName_); }

Text JsonDocument::GetText(const Text& path, bool asJson) {
    const Text e = Resolve(path);
    if (asJson) return NodeJson(e);
    // toString builds the text inside the engine, so an array [1, 2] gives 1,2 and an object gives
    // [object Object].
    return RestoredText(Run("Eval", Script({e.view(), ".toString()"})), kBackslash);
}

Text JsonDocument::GetJson(const Text& path) { return NodeJson(Resolve(path)); }

double JsonDocument::GetNumber(const Text& path) { return EvalNumber(Resolve(path)); }

int JsonDocument::GetCount(const Text& path) {
    LoadScript();
    // get__count gives 0 for anything that is not an array.
    return EvalInt(Script({"get__count(", Resolve(path).view(), ")"}));
}

int JsonDocument::GetMemberNames(std::vector<Text>& names, const Text& path) {
    LoadScript();
    // The names come joined by CR LF and are split here, replacing whatever names held before.
    const Text joined = EvalText(Script({"get__name_All(", Resolve(path).view(), ")"}));
    names = text::Split(joined, Text("\r\n"));
    return static_cast<int>(names.size());
}

JsonDocument JsonDocument::GetNode(const Text& path) {
    // The node passes through JSON text into a new engine, so the child is a separate copy, and
    // after the parse its strings hold real backslashes.
    return ChildFromJson(NodeJson(Resolve(path)));
}

JsonDocument JsonDocument::GetElement(int index, const Text& path) {
    const Text element = Script({Resolve(path).view(), "[", text::FromInt(index).view(), "]"});
    return ChildFromJson(NodeJson(element));
}

Text JsonDocument::GetElementText(int index, const Text& path, bool asJson) {
    const Text element = Script({Resolve(path).view(), "[", text::FromInt(index).view(), "]"});
    if (asJson) return NodeJson(element);
    // Without asJson only a string element gives text, because RestoredText returns empty for a
    // number or any other kind.
    return RestoredText(Run("Eval", element), kBackslash);
}

int JsonDocument::GetLeafValues(std::vector<Text>& values, const Text& path, bool recursive) {
    // A fixed separator used both to join the values and to split them again, so each value stays
    // whole.
    static const Text separator = "[2020年7月20日20时0分0秒]"_gbk;
    LoadScript();
    const Text e = Resolve(path);
    // get__nodeValue pushes onto the global str_all, so a fresh array is made on each call before
    // the walk.
    Run("Eval", Text("var str_all = new Array()"));
    Run("Eval", Script({"get__nodeValue(", e.view(), ", ", recursive ? "true" : "false", ")"}));
    const Text joined = EvalText(Script({"str_all.join('", separator.view(), "')"}));
    values = text::Split(joined, separator);
    return static_cast<int>(values.size());
}

automation::ObjectRef JsonDocument::GetEngine() const {
    // Whoever drives the engine directly finds everything the embedded script defines.
    LoadScript();
    return engine_.Copy();
}

// --- changing ---

bool JsonDocument::Clear() { return EvalBool(Script({variableName_.view(), " = {}"})); }

bool JsonDocument::SetValue(const Text& path, const Text& value, bool valueIsScript) {
    Text e = path;
    // exists tells an existing member from one being created, and e is rewritten to the rooted
    // expression either way.
    const bool exists = ResolvePath(e);
    if (valueIsScript) {
        LoadScript();
        // An empty script stands for an empty object.
        const std::string_view script = value.empty() ? std::string_view("{}") : value.view();
        const Text tag = EvalText(Script({"Object.prototype.toString.call(", e.view(), ")"}));
        // An existing object is merged into with get__extend; anything else is replaced by the
        // evaluated script.
        if (exists && tag.view() == "[object Object]") {
            return EvalBool(Script({e.view(), " = get__extend(", e.view(), ", ", script, ")"}));
        }
        return EvalBool(Script({e.view(), " = eval(", script, ")"}));
    }
    // Stored with U+2400 in place of each backslash; the reads turn it back.
    auto code = json::ScriptWithString(Script({e.view(), " = "}), value,
                                       Text(R"(.replace(/\\/g, str_Code))"));
    // json::ScriptWithString sends the value as a string literal, and the appended replace makes
    // the stored copy hold U+2400 for each backslash. The result is the assigned value as read by
    // AsBool.
    const auto result = Run("Eval", std::move(code));
    return result && result->AsBool();
}

bool JsonDocument::SetExpression(const Text& path, const Text& expression) {
    LoadScript();
    const Text e = Resolve(path);
    return EvalBool(Script({e.view(), " = eval(", expression.view(), ")"}));
}

bool JsonDocument::AddElement(const Text& value, const Text& path, bool valueIsScript,
                              bool atFront) {
    // The helpers are needed only when the value is script.
    if (valueIsScript) LoadScript();
    const Text e = Resolve(path);
    // A node that is not an array is first replaced by an empty one. push and unshift return the
    // new length, at least 1, so a call that runs reads as true.
    const Text before =
        Script({"if (Object.prototype.toString.call(", e.view(), ") != '[object Array]') { ",
                e.view(), " = new Array() } ", e.view(), atFront ? ".unshift(" : ".push("});
    std::u16string code = valueIsScript ? Wide(Script({before.view(), value.view(), ")"}))
                                        : json::ScriptWithString(before, value, Text(")"));
    const auto result = Run("Eval", std::move(code));
    return result && result->AsBool();
}

bool JsonDocument::SetElement(int index, const Text& path, const Text& value, bool valueIsScript) {
    if (valueIsScript) LoadScript();
    const Text before = Script({Resolve(path).view(), "[", text::FromInt(index).view(), "] = "});
    // The assignment's value is what AsBool reads for the result.
    std::u16string code =
        valueIsScript ? Wide(before + value) : json::ScriptWithString(before, value, Text());
    const auto result = Run("Eval", std::move(code));
    return result && result->AsBool();
}

bool JsonDocument::RemoveElement(int index, const Text& path) {
    // splice removes the one element at index and returns the removed elements, which are what
    // AsBool reads.
    return EvalBool(
        Script({Resolve(path).view(), ".splice(", text::FromInt(index).view(), ", 1)"}));
}

bool JsonDocument::DeleteMember(const Text& path) {
    return EvalBool(Script({"delete ", Resolve(path).view()}));
}

bool JsonDocument::SetNumber(const Text& path, double number) {
    // DecimalText writes NaN and the infinities as names the engine understands.
    return EvalBool(Script({Resolve(path).view(), " = ", DecimalText(number).view()}));
}
