/*
 * Wraps one VBScript.RegExp component object and the match collection of its last run, with the
 * subject kept beside them for working out byte offsets. Create makes the engine, sets its flags
 * and pattern, and runs it. Execute reruns that engine, and the readers query the match collection
 * through automation property and method calls. Each constructor enters the component apartment.
 * The destructor releases both references before leaving it.
 */
#include "regex/RegexObject.h"

#include <algorithm>
#include <cstddef>

#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "text/core/TextOps.h"

using automation::CallMethod;
using automation::GetProperty;
using automation::ObjectRef;
using automation::SetProperty;

RegexObject::RegexObject() { ComInitialize(); }

// Delegating to the default constructor enters the apartment before the references are copied.
RegexObject::RegexObject(const ObjectRef& engine, const ObjectRef& matches, const Text& subject)
    : RegexObject() {
    engine_ = engine.Copy();
    matches_ = matches.Copy();
    subject_ = subject;
}

// The references and subject are dropped before ComUninitialize, while the apartment is still
// entered.
RegexObject::~RegexObject() {
    engine_.Release();
    matches_.Release();
    subject_ = Text();
    ComUninitialize();
}

RegexObject RegexObject::Copy() const { return RegexObject(engine_, matches_, subject_); }

bool RegexObject::Create(const Text& pattern, const Text& subject, const RegexOptions& options) {
    // The option is inverted: caseSensitive false or omitted means the component's IgnoreCase is
    // set true.
    const bool ignoreCase = !options.caseSensitive.value_or(false);
    const bool multiline = options.multiline.value_or(true);
    const bool global = options.global.value_or(true);

    // Releasing first means a failed creation leaves both references empty rather than holding the
    // previous run's.
    engine_.Release();
    matches_.Release();
    engine_ = automation::CreateObject(Text("VBScript.RegExp"));
    SetProperty(engine_, "IgnoreCase", ignoreCase);
    SetProperty(engine_, "Multiline", multiline);
    SetProperty(engine_, "Global", global);
    // The placeholder is replaced before the pattern is set, so GetPattern returns the pattern
    // with quote characters.
    const Text effective = options.quotePlaceholder.value_or(false)
                               ? text::ReplaceAll(pattern, "#引号"_gbk, Text("\""))
                               : pattern;
    SetProperty(engine_, "Pattern", effective);
    subject_ = subject;
    matches_ = CallMethod<ObjectRef>(engine_, "Execute", {subject_});
    return !matches_.IsEmpty();
}

bool RegexObject::Execute(const Text& subject) {
    matches_.Release();
    // Without an engine the matches stay released, so every later read is empty.
    if (engine_.IsEmpty()) return false;
    subject_ = subject;
    matches_ = CallMethod<ObjectRef>(engine_, "Execute", {subject_});
    return !matches_.IsEmpty();
}

Text RegexObject::GetPattern() const {
    if (engine_.IsEmpty()) return Text();
    return GetProperty<Text>(engine_, "Pattern");
}

Text RegexObject::ReplaceAll(const Text& replacement) const {
    return CallMethod<Text>(engine_, "Replace", {subject_, replacement});
}

int RegexObject::MatchCount() const { return GetProperty<int>(matches_, "Count"); }

ObjectRef RegexObject::Match(int n) const {
    // The component's Item index starts at 0: match 1 is asked for as 0.
    return GetProperty<ObjectRef>(matches_, "Item", {static_cast<double>(n) - 1});
}

int RegexObject::ByteOffsetOf(const ObjectRef& match) const {
    // FirstIndex counts UTF-16 units of the subject as the component read it; in GBK a Chinese
    // character takes two bytes but one unit, and a byte that reads as no character takes one
    // unit whose bytes differ (0x80 alone is the euro sign, A2 E3), so the offset is the length
    // of the subject's bytes that read as those units, not of the units written back.
    const int firstIndex = GetProperty<int>(match, "FirstIndex");
    // A negative FirstIndex counts as 0, and a length that cannot be decoded gives offset 0.
    return static_cast<int>(
        codepage::DecodedLength(subject_.view(), static_cast<std::size_t>(std::max(firstIndex, 0)),
                                codepage::kAnsi)
            .value_or(0));
}

Text RegexObject::MatchText(int n, int* position) const {
    const ObjectRef match = Match(n);
    // An empty match gives -1 without asking the component for an offset.
    if (position) *position = match.IsEmpty() ? -1 : ByteOffsetOf(match);
    return GetProperty<Text>(match, "Value");
}

Text RegexObject::SubMatchText(int n, int g, int* position) const {
    const ObjectRef match = Match(n);
    const ObjectRef groups = GetProperty<ObjectRef>(match, "SubMatches");
    Text value = GetProperty<Text>(groups, "Item", {static_cast<double>(g) - 1});
    if (position) {
        // As used here, Find takes and returns 1-based positions. For a match at byte 4, the
        // search starts at 5, and a find at 7 gives position 6.
        const int found = value.empty() ? -1 : text::Find(subject_, value, ByteOffsetOf(match) + 1);
        *position = found < 0 ? -1 : found - 1;
    }
    return value;
}

int RegexObject::SubMatchCount() const {
    // Groups are counted on the first match; every match of one pattern has the same number of
    // groups.
    const ObjectRef groups = GetProperty<ObjectRef>(Match(1), "SubMatches");
    return GetProperty<int>(groups, "Count");
}
