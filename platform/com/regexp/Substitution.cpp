/*
 * Builds the replacement text for one match by walking the replacement string from left to right.
 * Plain runs up to each "$" are copied whole; each "$" and the unit after it become a piece (the
 * dollar, the match, the text around it, or a group), which is then appended. Every append passes
 * one size check, so out never grows past limit.
 */
#include "platform/com/regexp/Substitution.h"

namespace com::regexp {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

bool AppendSubstitution(std::u16string& out, std::u16string_view replacement,
                        std::u16string_view subject, const MatchList& matches, std::size_t match,
                        std::size_t limit) {
    const Span& whole = matches.at(match, 0);
    const std::size_t groups = matches.groupCount();
    // Appends `piece` unless `out` would then pass the limit.
    auto append = [&](std::u16string_view piece) {
        // Comparing out.size() with limit first keeps limit - out.size() from wrapping when the
        // caller's out is already past it.
        if (out.size() > limit || piece.size() > limit - out.size()) return false;
        out.append(piece);
        return true;
    };
    auto group = [&](const Span& span) {
        return span.matched ? subject.substr(span.start, span.length()) : std::u16string_view();
    };
    std::size_t i = 0;
    while (i < replacement.size()) {
        // The run of text up to the next "$" goes in whole.
        const std::size_t dollar = replacement.find(u'$', i);
        if (dollar != i) {
            const std::size_t end =
                dollar == std::u16string_view::npos ? replacement.size() : dollar;
            if (!append(replacement.substr(i, end - i))) return false;
            i = end;
            continue;
        }
        // By default the "$" stays as itself and uses one unit, so in "$x" or a trailing "$" the
        // unit after it is read again as plain text.
        std::u16string_view piece = u"$";
        std::size_t used = 1;
        const char16_t next = i + 1 < replacement.size() ? replacement[i + 1] : u'\0';
        if (next == u'$') {
            used = 2;
        } else if (next == u'&') {
            piece = group(whole);
            used = 2;
        } else if (next == u'`') {
            piece = subject.substr(0, whole.start);
            used = 2;
        } else if (next == u'\'') {
            piece = subject.substr(whole.end);
            used = 2;
        } else if (IsDigit(next)) {
            const std::size_t one = next - u'0';
            const bool hasSecond = i + 2 < replacement.size() && IsDigit(replacement[i + 2]);
            const std::size_t two = hasSecond ? one * 10 + (replacement[i + 2] - u'0') : 0;
            // With three groups, "$12" names no group, so group 1 is used and the "2" is copied on
            // the next pass. "$0" keeps the "$" and then copies the "0". "$05" takes group 5 only
            // when there are at least five groups.
            if (hasSecond && two >= 1 && two <= groups) {
                piece = group(matches.at(match, two));
                used = 3;
            } else if (one >= 1 && one <= groups) {
                piece = group(matches.at(match, one));
                used = 2;
            }
        }
        if (!append(piece)) return false;
        i += used;
    }
    return true;
}

}  // namespace com::regexp
