#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/com/Dispatch.h"
#include "platform/com/regexp/CompiledPattern.h"

namespace com {

// Registers the regular-expression component under "VBScript.RegExp".
void RegisterRegExp();

namespace regexp {

// The regular-expression object, with the members scripts use:
//   IgnoreCase, Multiline, Global (booleans, default false), Pattern (text, default empty);
//   Execute(subject) -> match collection (every match when Global, else at most one);
//   Test(subject) -> boolean;
//   Replace(subject, replacement) -> text, every match replaced when Global, else the first
//   (replacement syntax: see Substitution.h).
// The pattern is compiled (and JIT-compiled) at the first search after Pattern, IgnoreCase or
// Multiline changed, and kept for later searches. A pattern the engine rejects fails Execute,
// Test and Replace. Syntax, line ends and limits: see CompiledPattern.h.
// Work and size are bounded per call. Each Execute, Test or Replace has one budget of processor
// time for all its searches (CompiledPattern::kCallBudget, one second); when a global run spends
// it, the run ends as if nothing more matched: Execute gives the matches found until then, and
// Replace replaces those and keeps the rest of the subject as it was. A search that reaches its
// own limits likewise ends the run (Test then gives false; with no match before it, Replace gives
// the subject unchanged). Replace's result is at most kMaxReplaceUnits UTF-16 units, or twice
// the subject's length when that is more: a longer result (as "$`" or "$'" in a global replace
// over a few thousand units would give) fails the replace, which returns the subject unchanged.
// Belongs to the thread that made it.
class RegExpComponent : public Dispatch {
public:
    // The longest result of Replace: 16 Mi UTF-16 units (32 MiB), or twice the subject's length
    // when that is more.
    static constexpr std::size_t kMaxReplaceUnits = std::size_t{16} << 20;

    std::optional<Variant> Invoke(std::string_view member, InvokeKind kind,
                                  std::span<const Variant> args) override;

private:
    // The compiled pattern for the current properties; null when the engine rejects it.
    CompiledPattern* Program();
    std::optional<Variant> Execute(std::span<const Variant> args);
    std::optional<Variant> Test(std::span<const Variant> args);
    std::optional<Variant> Replace(std::span<const Variant> args);
    std::optional<Variant> BoolProperty(bool& field, bool recompiles, InvokeKind kind,
                                        std::span<const Variant> args);

    bool ignoreCase_ = false;
    bool multiline_ = false;
    bool global_ = false;
    std::u16string pattern_;
    std::unique_ptr<CompiledPattern> program_;
    bool programStale_ = true;
};

}  // namespace regexp
}  // namespace com
