/*
 * Drives the VBScript.RegExp automation object through automation calls inside a COM apartment
 * that is opened and closed around each test. The fixture's Make creates the object and sets its
 * four properties. Execute turns the returned Matches collection into (FirstIndex, Value) pairs
 * and checks each Length against its value. Replace returns the result string. Both helpers give
 * nullopt when the call itself fails. Table-driven tests cover ECMAScript matching details,
 * sub-matches, rejected patterns and replacement syntax. Further tests cover the limits that end
 * runaway backtracking, over-long replace results and large subjects.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "automation/Automation.h"
#include "platform/com/Apartment.h"

using automation::CallMethod;
using automation::GetProperty;
using automation::ObjectRef;
using automation::SetProperty;

namespace {

// Wraps UTF-16 text as an automation variant, for property values and method arguments alike.
automation::Variant Wide(std::u16string s) {
    return automation::Variant(com::Variant{std::move(s)});
}

// A variant that is not a string, such as the Empty of an unmatched group, reads as a marker text.
// It therefore never compares equal to u"".
std::u16string AsWide(const automation::Variant& v) {
    const auto* s = std::get_if<std::u16string>(&v.raw());
    return s ? *s : u"<not a string>";
}

struct Found {
    int firstIndex;
    std::u16string value;
    friend bool operator==(const Found&, const Found&) = default;
};

// Printer used by gtest messages. Units outside ASCII print as '?', so a match at 3 of "ab" shows
// as "3:ab".
std::ostream& operator<<(std::ostream& os, const Found& f) {
    os << f.firstIndex << ":";
    for (char16_t c : f.value) os << (c < 0x80 ? static_cast<char>(c) : '?');
    return os;
}

class RegExpTest : public ::testing::Test {
protected:
    // Each test gets its own apartment. ObjectRefs made in a test body go out of scope before
    // TearDown uninitializes it.
    void SetUp() override { ComInitialize(); }
    void TearDown() override { ComUninitialize(); }

    ObjectRef Make(std::u16string pattern, bool ignoreCase = false, bool multiline = false,
                   bool global = false) {
        // The setters are checked with EXPECT rather than ASSERT, so a rejected property is
        // reported while the test goes on with the object.
        ObjectRef re = automation::CreateObject(Text("VBScript.RegExp"));
        EXPECT_TRUE(SetProperty(re, "Pattern", Wide(std::move(pattern))));
        EXPECT_TRUE(SetProperty(re, "IgnoreCase", ignoreCase));
        EXPECT_TRUE(SetProperty(re, "Multiline", multiline));
        EXPECT_TRUE(SetProperty(re, "Global", global));
        return re;
    }

    // Every match of an Execute, or nullopt when the call failed.
    static std::optional<std::vector<Found>> Execute(const ObjectRef& re, std::u16string subject) {
        // Invoke gives an empty result when the call fails, for example on a rejected pattern.
        // This is told apart from an empty match list.
        const auto result =
            automation::Invoke(re, "Execute", com::InvokeKind::Method, {Wide(std::move(subject))});
        if (!result) return std::nullopt;
        const ObjectRef matches = result->AsObject();
        std::vector<Found> found;
        // Items are read by zero-based index from 0 to Count - 1.
        const int count = GetProperty<int>(matches, "Count");
        for (int i = 0; i < count; ++i) {
            const ObjectRef m = GetProperty<ObjectRef>(matches, "Item", {i});
            const std::u16string value = AsWide(GetProperty<automation::Variant>(m, "Value"));
            // Length must equal the unit count of Value for every match.
            EXPECT_EQ(GetProperty<int>(m, "Length"), static_cast<int>(value.size()));
            found.push_back({GetProperty<int>(m, "FirstIndex"), value});
        }
        return found;
    }

    static std::optional<std::u16string> Replace(const ObjectRef& re, std::u16string subject,
                                                 std::u16string replacement) {
        const auto result =
            automation::Invoke(re, "Replace", com::InvokeKind::Method,
                               {Wide(std::move(subject)), Wide(std::move(replacement))});
        if (!result) return std::nullopt;
        return AsWide(*result);
    }
};

}  // namespace

// The ProgID is given in lower case here, against Make's mixed case, so creation must not depend
// on the case of the name.
TEST_F(RegExpTest, StartsWithTheVBScriptDefaults) {
    ObjectRef re = automation::CreateObject(Text("vbscript.regexp"));
    ASSERT_FALSE(re.IsEmpty());
    EXPECT_FALSE(GetProperty<bool>(re, "IgnoreCase"));
    EXPECT_FALSE(GetProperty<bool>(re, "Multiline"));
    EXPECT_FALSE(GetProperty<bool>(re, "Global"));
    EXPECT_EQ(AsWide(GetProperty<automation::Variant>(re, "Pattern")), u"");
    // The empty pattern matches the empty text at the start.
    EXPECT_EQ(Execute(re, u"abc"), (std::vector<Found>{{0, u""}}));
}

TEST_F(RegExpTest, ExecuteFollowsEcmaScriptMatching) {
    // Worked cases: with CRLF, "$" matches before "\r", so "two" starts at 5, after the five units
    // of "one\r\n". "." takes the low surrogate of U+1F600 alone, at index 1. "x*" over "axb"
    // gives an empty match at 0, "x" at 1, then empty matches at 2 and at the end (3), because the
    // search steps one unit past each empty match.
    struct Case {
        const char* name;
        std::u16string pattern;
        std::u16string subject;
        bool ignoreCase, multiline, global;
        // Each match as FirstIndex in UTF-16 units plus its Value; an empty list means no match.
        std::vector<Found> expected;
    } cases[] = {
        {"case matters by default", u"ab", u"AB ab", false, false, true, {{3, u"ab"}}},
        {"ignore case", u"ab", u"AB ab", true, false, true, {{0, u"AB"}, {3, u"ab"}}},
        {"first match only without global", u"a", u"aaa", false, false, false, {{0, u"a"}}},
        {"line anchors with LF",
         u"^\\w+$",
         u"one\ntwo",
         false,
         true,
         true,
         {{0, u"one"}, {4, u"two"}}},
        {"line anchors with CRLF",
         u"^\\w+$",
         u"one\r\ntwo\r\n",
         false,
         true,
         true,
         {{0, u"one"}, {5, u"two"}}},
        {"no line anchors without multiline", u"^\\w+$", u"one\ntwo", false, false, true, {}},
        {"dollar only at the very end", u"c$", u"abc\n", false, false, true, {}},
        {"dot stops at CR and LF", u"a.+", u"abc\rdef\nghi", false, false, true, {{0, u"abc"}}},
        {"lazy quantifier", u"<.+?>", u"<a><b>", false, false, true, {{0, u"<a>"}, {3, u"<b>"}}},
        {"unicode escape", u"\\u4E2D.", u"x中文", false, false, true, {{1, u"中文"}}},
        {"hex escape", u"\\x41+", u"bAAb", false, false, true, {{1, u"AA"}}},
        {"word class is ASCII", u"\\w+", u"中文abc_1", false, false, true, {{2, u"abc_1"}}},
        {"back reference to an unset group is empty",
         u"(a)?b\\1c",
         u"bc",
         false,
         false,
         true,
         {{0, u"bc"}}},
        {"[^] is any unit", u"a[^]b", u"a\nb", false, false, true, {{0, u"a\nb"}}},
        {"[] never matches", u"a[]", u"a", false, false, true, {}},
        {"unknown escape is the letter", u"\\q", u"q", false, false, true, {{0, u"q"}}},
        {"a surrogate pair is two units",
         u".a",
         u"\U0001F600a",
         false,
         false,
         true,
         {{1,
           u"\xDE00"
           u"a"}}},
        {"FirstIndex counts UTF-16 units", u"b+", u"中文bb", false, false, true, {{2, u"bb"}}},
        {"empty matches advance",
         u"x*",
         u"axb",
         false,
         false,
         true,
         {{0, u""}, {1, u"x"}, {2, u""}, {3, u""}}},
        {"empty lazy matches advance",
         u"a*?",
         u"aa",
         false,
         false,
         true,
         {{0, u""}, {1, u""}, {2, u""}}},
        {"empty line matches advance",
         u"^",
         u"a\n\nb",
         false,
         true,
         true,
         {{0, u""}, {2, u""}, {3, u""}}},
    };
    // Every case gets a fresh object so settings never carry over, and the case name labels any
    // failure.
    for (const Case& c : cases) {
        ObjectRef re = Make(c.pattern, c.ignoreCase, c.multiline, c.global);
        EXPECT_EQ(Execute(re, c.subject), c.expected) << c.name;
    }
}

// Group 1 takes digits, group 2 an optional "x" and group 3 the word after an optional hyphen.
// Over "12-ab 7", the first match "12-ab" has groups "12", unset and "ab". The second match "7"
// has only group 1. SubMatches.Count is the pattern's group count, 3, and unset groups read as an
// Empty variant, not "".
TEST_F(RegExpTest, SubMatchesGiveGroupsAndEmptyForUnmatchedOnes) {
    ObjectRef re = Make(u"(\\d+)(x)?(?:-(\\w+))?", false, false, true);
    const ObjectRef matches = CallMethod<ObjectRef>(re, "Execute", {Wide(u"12-ab 7")});
    ASSERT_EQ(GetProperty<int>(matches, "Count"), 2);

    const ObjectRef first =
        GetProperty<ObjectRef>(GetProperty<ObjectRef>(matches, "Item", {0}), "SubMatches");
    EXPECT_EQ(GetProperty<int>(first, "Count"), 3);
    EXPECT_EQ(AsWide(GetProperty<automation::Variant>(first, "Item", {0})), u"12");
    EXPECT_TRUE(GetProperty<automation::Variant>(first, "Item", {1}).IsEmpty());
    EXPECT_EQ(AsWide(GetProperty<automation::Variant>(first, "Item", {2})), u"ab");

    const ObjectRef second =
        GetProperty<ObjectRef>(GetProperty<ObjectRef>(matches, "Item", {1}), "SubMatches");
    EXPECT_EQ(AsWide(GetProperty<automation::Variant>(second, "Item", {0})), u"7");
    EXPECT_TRUE(GetProperty<automation::Variant>(second, "Item", {2}).IsEmpty());

    // Indexes beyond the collections fail the call.
    EXPECT_FALSE(automation::Invoke(second, "Item", com::InvokeKind::PropertyGet, {3}));
    // Item indexes are zero-based: with two matches, 2 and -1 both fail, as does 3 on the three
    // sub-matches.
    EXPECT_FALSE(automation::Invoke(matches, "Item", com::InvokeKind::PropertyGet, {2}));
    EXPECT_FALSE(automation::Invoke(matches, "Item", com::InvokeKind::PropertyGet, {-1}));
}

// Setting the unclosed pattern succeeds, but Execute, Test and Replace all fail until a valid
// pattern is set.
TEST_F(RegExpTest, ARejectedPatternFailsEveryCallUntilItIsMended) {
    ObjectRef re = Make(u"(ab", false, false, true);
    EXPECT_EQ(Execute(re, u"ab"), std::nullopt);
    EXPECT_FALSE(automation::Invoke(re, "Test", com::InvokeKind::Method, {Wide(u"ab")}));
    EXPECT_EQ(Replace(re, u"ab", u"x"), std::nullopt);
    // The pattern itself reads back as written.
    EXPECT_EQ(AsWide(GetProperty<automation::Variant>(re, "Pattern")), u"(ab");

    ASSERT_TRUE(SetProperty(re, "Pattern", Wide(u"(ab)")));
    EXPECT_EQ(Execute(re, u"ab"), (std::vector<Found>{{0, u"ab"}}));
}

// "^b" finds the "B" of "a\nB" at 2 only once IgnoreCase allows the upper case and Multiline lets
// "^" follow the "\n". With "^a" in multi-line mode, Test fails on "xa", where no line starts
// before the "a", and succeeds on "x\na".
TEST_F(RegExpTest, ChangedPropertiesApplyToTheNextSearch) {
    ObjectRef re = Make(u"^b", false, false, true);
    EXPECT_EQ(Execute(re, u"a\nB"), (std::vector<Found>{}));
    SetProperty(re, "IgnoreCase", true);
    EXPECT_EQ(Execute(re, u"a\nB"), (std::vector<Found>{}));
    SetProperty(re, "Multiline", true);
    EXPECT_EQ(Execute(re, u"a\nB"), (std::vector<Found>{{2, u"B"}}));
    SetProperty(re, "Pattern", Wide(u"^a"));
    EXPECT_EQ(Execute(re, u"a\nB"), (std::vector<Found>{{0, u"a"}}));
    EXPECT_TRUE(CallMethod<bool>(re, "Test", {Wide(u"xa")}) == false);
    EXPECT_TRUE(CallMethod<bool>(re, "Test", {Wide(u"x\na")}));
}

// The cases set the reference rules. "$0" is not a reference. "$2" with one group stays as
// written. "$10" with one group reads as $1 followed by "0", while with eleven groups "$11" and
// "$10" are two-digit references. "$`" and "$'" give the text before and after the match. "x*"
// over "abc" matches empty before each unit and at the end, giving "-a-b-c-".
TEST_F(RegExpTest, ReplaceExpandsGroupReferencesByEcmaScriptRules) {
    struct Case {
        const char* name;
        std::u16string pattern, subject, replacement;
        bool global;
        std::u16string expected;
    } cases[] = {
        {"groups swapped", u"(\\w+)@(\\w+)", u"a@b c@d", u"$2@$1", true, u"b@a d@c"},
        {"first only without global", u"(\\w+)@(\\w+)", u"a@b c@d", u"$2@$1", false, u"b@a c@d"},
        {"whole match, before, after", u"b", u"abc", u"[$&|$`|$']", false, u"a[b|a|c]c"},
        {"dollar escape", u"b", u"abc", u"$$", false, u"a$c"},
        {"$0 stays as written", u"b", u"abc", u"$0", false, u"a$0c"},
        {"a reference to no group stays", u"(b)", u"abc", u"$2$", false, u"a$2$c"},
        {"two digits fall back to one", u"(b)", u"abc", u"$10", false, u"ab0c"},
        {"two-digit group", u"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", u"abcdefghijk", u"$11$10$1",
         false, u"kja"},
        {"unmatched group is empty", u"a(x)?b", u"ab", u"<$1>", false, u"<>"},
        {"other dollars stay", u"b", u"abc", u"$x$", false, u"a$x$c"},
        {"empty matches between units", u"x*", u"abc", u"-", true, u"-a-b-c-"},
        {"no match leaves the subject", u"z", u"abc", u"-", true, u"abc"},
    };
    for (const Case& c : cases) {
        ObjectRef re = Make(c.pattern, false, false, c.global);
        EXPECT_EQ(Replace(re, c.subject, c.replacement), c.expected) << c.name;
    }
}

// "(\w+\s?)*" over 60 "a" followed by "!" backtracks exponentially before failing. The engine's
// limit ends the search, and the result counts as no match: Execute finds nothing, Test is false
// and Replace returns the subject unchanged. The final Execute shows that the limit does not leave
// the object broken.
TEST_F(RegExpTest, CatastrophicBacktrackingEndsAsNoMatch) {
    ObjectRef re = Make(u"^(\\w+\\s?)*$", false, true, true);
    const std::u16string subject = std::u16string(60, u'a') + u"!";
    EXPECT_EQ(Execute(re, subject), (std::vector<Found>{}));
    EXPECT_FALSE(CallMethod<bool>(re, "Test", {Wide(subject)}));
    EXPECT_EQ(Replace(re, subject, u"x"), subject);
    // The object stays usable.
    EXPECT_EQ(Execute(re, u"ab cd"), (std::vector<Found>{{0, u"ab cd"}}));
}

TEST_F(RegExpTest, AGlobalRunSharesOneBudgetAndEndsAsNoFurtherMatch) {
    // Each search backtracks over some four million units before the second alternative matches
    // one "a", well within the per-search limits: 20,000 such searches take most of a minute.
    ObjectRef re = Make(u"a{0,2000}a{0,2000}b|a", false, false, true);
    // 20,000 searches would each match one "a" through the second alternative, at index i, if the
    // whole run were allowed to finish.
    const std::u16string subject(20'000, u'a');

    const auto found = Execute(re, subject);
    ASSERT_TRUE(found.has_value());
    ASSERT_FALSE(found->empty());
    // Fewer matches than units shows that the shared budget stopped the run early. Every match
    // found must still be the expected "a" at its own index.
    EXPECT_LT(found->size(), subject.size()) << "the run was not cut short";
    for (std::size_t i = 0; i < found->size(); ++i) {
        ASSERT_EQ((*found)[i], (Found{static_cast<int>(i), u"a"})) << i;
    }

    // The matches found before the budget ran out are replaced, the rest is kept.
    const auto replaced = Replace(re, subject, u"x");
    ASSERT_TRUE(replaced.has_value());
    // Each replaced "a" becomes one "x", so the length is unchanged. The first remaining "a" marks
    // where the budget ran out, and no "x" may follow it.
    ASSERT_EQ(replaced->size(), subject.size());
    const std::size_t done = replaced->find(u'a');
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, subject.size()) << "the run was not cut short";
    EXPECT_EQ(replaced->find(u'x', done), std::u16string::npos);

    // Test needs one search, and every call has a budget of its own.
    EXPECT_TRUE(CallMethod<bool>(re, "Test", {Wide(subject)}));
    // "aab" matches the first alternative as a whole, with a new budget of its own.
    EXPECT_EQ(Execute(re, u"aab"), (std::vector<Found>{{0, u"aab"}}));
}

// kCap is 16 Mi units (16,777,216). The cases imply that a result may reach the larger of kCap and
// twice the subject's length, and that a longer result gives the subject back unchanged. For
// example, 8,192 "a" each replaced by the text before them would need 0 + 1 + ... + 8,191, about
// 33.5 million units. A 4 Mi subject with each 1,024-unit run repeated four times gives exactly 16
// Mi. With 9 Mi, doubling gives 18 Mi, which is within twice the subject, but one extra "$" per
// match (9,216 matches) goes past it.
TEST_F(RegExpTest, AnOverLongReplaceResultLeavesTheSubject) {
    constexpr std::size_t kCap = std::size_t{16} << 20;  // units
    const std::u16string quarterCap(kCap / 4, u'a');
    const std::u16string nineMebi(std::size_t{9} << 20, u'a');
    struct Case {
        const char* name;
        const std::u16string& subject;
        std::u16string suffix, pattern, replacement;
        // 0 marks a case where the subject must come back unchanged.
        std::size_t expectedSize;  // 0: the subject comes back unchanged
    } cases[] = {
        // 8 Ki matches, each replaced by everything before (after) it: 32 Mi units in all.
        {"text before every unit", quarterCap.substr(0, 8192), u"", u"a", u"$`", 0},
        {"text after every unit", quarterCap.substr(0, 8192), u"", u"a", u"$'", 0},
        {"exactly the cap", quarterCap, u"", u"a{1024}", u"$&$&$&$&", kCap},
        {"one unit past the cap", quarterCap, u"b", u"a{1024}", u"$&$&$&$&", 0},
        {"twice a subject longer than half the cap", nineMebi, u"", u"a{1024}", u"$&$&",
         2 * nineMebi.size()},
        {"past twice that subject", nineMebi, u"", u"a{1024}", u"$&$&$", 0},
    };
    for (const Case& c : cases) {
        ObjectRef re = Make(c.pattern, false, false, true);
        const std::u16string subject = c.subject + c.suffix;
        const auto result = Replace(re, subject, c.replacement);
        ASSERT_TRUE(result.has_value()) << c.name;
        if (c.expectedSize == 0) {
            // Comparing with == inside EXPECT_TRUE keeps a failure message to the size, instead of
            // printing megabytes of text.
            EXPECT_TRUE(*result == subject) << c.name << ": " << result->size() << " units";
        } else {
            EXPECT_EQ(result->size(), c.expectedSize) << c.name;
        }
    }
}

TEST_F(RegExpTest, LargeSubjectsAndLongCapturesStayWithinTheLimits) {
    // A 4 MB page with the address near its end, and a 1 MB capture.
    std::u16string page;
    // The page is built to just over 4,000,000 units of repeated markup, so the address is the
    // only match, near the end.
    for (int i = 0; page.size() < 4'000'000; ++i) page += u"<p class=\"x\">play list item</p>\n";
    page += u"\"playurl\":\"http://host/a.m4a\"";
    // The lazy group stops at the first closing quote after the address, both here and in the
    // 1,000,000-unit capture below.
    ObjectRef re = Make(u"playurl\":\"(.*?)\"", true, true, true);
    const auto found = Execute(re, page);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().value, u"playurl\":\"http://host/a.m4a\"");

    const std::u16string longCapture = u"playurl\":\"" + std::u16string(1'000'000, u'x') + u"\"";
    const auto captured = Execute(re, longCapture);
    ASSERT_TRUE(captured.has_value());
    ASSERT_EQ(captured->size(), 1u);
    EXPECT_EQ(captured->front().value.size(), longCapture.size());
}
