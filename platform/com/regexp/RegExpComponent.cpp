/*
 * Gives scripts the regular-expression object. Invoke routes each property get or put and each
 * method call by member name, and the pattern and flags are kept in fields. Program compiles them
 * into a CompiledPattern only when programStale_ is set. Execute, Test and Replace read their text
 * arguments through TextArg, take the program and run one Find. Replace then joins the unmatched
 * stretches of the subject with AppendSubstitution's text for each match, and gives back the
 * subject unchanged once the result would pass its limit.
 */
#include "platform/com/regexp/RegExpComponent.h"

#include <algorithm>

#include "platform/com/ComponentRegistry.h"
#include "platform/com/regexp/MatchObjects.h"
#include "platform/com/regexp/Substitution.h"

namespace com {

void RegisterRegExp() {
    RegisterComponent("VBScript.RegExp",
                      [] { return std::make_shared<regexp::RegExpComponent>(); });
}

namespace regexp {
namespace {

// A text argument, read in place when the caller passed a string (subjects are whole pages, so
// this saves copies), else converted into `storage`.
std::optional<std::u16string_view> TextArg(std::span<const Variant> args, std::size_t index,
                                           std::u16string& storage) {
    // A string argument is returned as a view into `args`, with no copy; any other value, or an
    // index past the end, is left to StringArg to convert or refuse.
    if (index < args.size()) {
        if (const auto* text = std::get_if<std::u16string>(&args[index])) return *text;
    }
    auto converted = StringArg(args, index);
    if (!converted) return std::nullopt;
    // The view points into the caller's `storage`, so each caller declares that string first and
    // keeps it alive while it uses the view.
    storage = std::move(*converted);
    return storage;
}

}  // namespace

std::optional<Variant> RegExpComponent::Invoke(std::string_view member, InvokeKind kind,
                                               std::span<const Variant> args) {
    if (IsMember(member, "Pattern")) {
        if (kind == InvokeKind::PropertyGet) return Variant{pattern_};
        if (kind != InvokeKind::PropertyPut) return std::nullopt;
        auto pattern = StringArg(args, 0);
        if (!pattern) return std::nullopt;
        pattern_ = std::move(*pattern);
        // Any put marks the program stale, even one that repeats the current text, so the next
        // search compiles again.
        programStale_ = true;
        return Variant{};
    }
    // IgnoreCase and Multiline change how the pattern compiles, so they pass true. Global only
    // decides how many matches Find collects, so changing it keeps the compiled program.
    if (IsMember(member, "IgnoreCase")) return BoolProperty(ignoreCase_, true, kind, args);
    if (IsMember(member, "Multiline")) return BoolProperty(multiline_, true, kind, args);
    if (IsMember(member, "Global")) return BoolProperty(global_, false, kind, args);
    if (kind != InvokeKind::Method) return std::nullopt;
    if (IsMember(member, "Execute")) return Execute(args);
    if (IsMember(member, "Test")) return Test(args);
    if (IsMember(member, "Replace")) return Replace(args);
    return std::nullopt;
}

std::optional<Variant> RegExpComponent::BoolProperty(bool& field, bool recompiles, InvokeKind kind,
                                                     std::span<const Variant> args) {
    if (kind == InvokeKind::PropertyGet) return Variant{field};
    if (kind != InvokeKind::PropertyPut) return std::nullopt;
    const auto value = BoolArg(args, 0);
    if (!value) return std::nullopt;
    if (recompiles && *value != field) programStale_ = true;
    field = *value;
    return Variant{};
}

CompiledPattern* RegExpComponent::Program() {
    // When the engine rejects the pattern, program_ becomes null and the stale mark is still
    // cleared. Later searches then fail at once, without compiling again, until Pattern,
    // IgnoreCase or Multiline changes.
    if (programStale_) {
        program_ = CompiledPattern::Compile(pattern_,
                                            {.ignoreCase = ignoreCase_, .multiline = multiline_});
        programStale_ = false;
    }
    return program_.get();
}

std::optional<Variant> RegExpComponent::Execute(std::span<const Variant> args) {
    std::u16string storage;
    const auto subject = TextArg(args, 0, storage);
    CompiledPattern* program = Program();
    if (!subject || !program) return std::nullopt;
    auto result = std::make_shared<ExecuteResult>();
    // The result owns a copy of the subject and Find runs over that copy, so the stored spans
    // index text that lives as long as the result does.
    result->subject = std::u16string(*subject);
    result->matches = program->Find(result->subject, global_);
    return Variant{MakeMatchCollection(std::move(result))};
}

std::optional<Variant> RegExpComponent::Test(std::span<const Variant> args) {
    std::u16string storage;
    const auto subject = TextArg(args, 0, storage);
    CompiledPattern* program = Program();
    if (!subject || !program) return std::nullopt;
    // Test always searches for the first match only; a search that reaches a limit finds nothing,
    // so Test gives false.
    return Variant{!program->Find(*subject, false).empty()};
}

std::optional<Variant> RegExpComponent::Replace(std::span<const Variant> args) {
    std::u16string subjectStorage;
    std::u16string replacementStorage;
    const auto subject = TextArg(args, 0, subjectStorage);
    const auto replacement = TextArg(args, 1, replacementStorage);
    CompiledPattern* program = Program();
    if (!subject || !replacement || !program) return std::nullopt;
    const MatchList matches = program->Find(*subject, global_);
    // For example, a 1000-unit subject gets the 16 Mi limit, while a 10 Mi-unit subject gets 20
    // Mi.
    const std::size_t limit = std::max(kMaxReplaceUnits, 2 * subject->size());
    // An over-long result is a failed replace, which leaves the subject as it was.
    const auto failed = [&] { return Variant{std::u16string(*subject)}; };
    std::u16string out;
    out.reserve(subject->size());
    std::size_t copied = 0;
    for (std::size_t m = 0; m < matches.size(); ++m) {
        const Span& whole = matches.at(m, 0);
        const std::u16string_view before = subject->substr(copied, whole.start - copied);
        // Find resumes each search at or after the previous match's end, so whole.start - copied
        // cannot wrap. Every append is checked, so out never passes limit and limit - out.size()
        // cannot wrap either.
        if (before.size() > limit - out.size()) return failed();
        out.append(before);
        if (!AppendSubstitution(out, *replacement, *subject, matches, m, limit)) return failed();
        // After an empty match, copied stays at that position and the next match starts at least
        // one unit on, so the unit between goes out as plain text. For example, "x*" over "ab"
        // with Global and replacement "-" matches empty at 0, 1 and 2, which gives "-a-b-".
        copied = whole.end;
    }
    if (subject->size() - copied > limit - out.size()) return failed();
    out.append(subject->substr(copied));
    return Variant{std::move(out)};
}

}  // namespace regexp
}  // namespace com
