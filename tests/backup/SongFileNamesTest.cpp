// The names a download run gives its songs, and what a song may do with a name that stands taken
// in the folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backup/SongFileNames.h"
#include "platform/codepage/CodePage.h"

namespace {

using backup::NameInFolder;
using backup::NameUse;

// Next gives each title the tail "1.m4a". When the result equals a name already given or claimed,
// ignoring case including accented and full-width letters, it gets " (2)" before the extension.
// "Love" and "Lové" stay distinct.
TEST(SongFileNamesTest, NamesThatADriveIgnoringCaseTakesForOneGetACounter) {
    struct Case {
        const char* label;
        std::vector<std::string> claimed;  // names the record keeps, UTF-8
        std::vector<std::string> titles;   // UTF-8, in list order
        std::vector<std::string> names;
    } cases[] = {
        {"accented letters", {}, {"Été", "été"}, {"Été1.m4a", "été1 (2).m4a"}},
        {"full-width letters",
         {},
         {"Ｌｏｖｅ", "ｌｏｖｅ"},
         {"Ｌｏｖｅ1.m4a", "ｌｏｖｅ1 (2).m4a"}},
        {"a recorded name", {"ABC1.m4a"}, {"abc"}, {"abc1 (2).m4a"}},
        {"distinct titles", {}, {"Love", "Lové"}, {"Love1.m4a", "Lové1.m4a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        backup::SongFileNames names;
        // Claim registers a name the record already keeps, so Next treats "ABC1.m4a" as taken for
        // "abc".
        for (const std::string& name : c.claimed) names.Claim(name);
        std::vector<std::string> given;
        for (const std::string& title : c.titles) {
            given.push_back(names.Next(codepage::GbkFromUtf8(title)));
        }
        EXPECT_EQ(given, c.names);
    }
}

// UseOfName decides from what stands at the name and from the song's key. It returns Write when
// nothing is there, and Replace only for a regular file the song owns. It returns AdoptIfSong for
// a regular file no one owns. Everything else is Taken: another song's file, any entry that is not
// a regular file (even under the song's own key), and any song with an empty key.
TEST(SongFileNamesTest, ASongWritesOverOnlyItsOwnFileAndAdoptsOnlyAFileNobodyOwns) {
    const std::string me = "s1";
    struct Case {
        const char* label;
        NameInFolder there;
        std::string key;
        NameUse use;
    } cases[] = {
        {"nothing there", {}, me, NameUse::Write},
        {"its own file", {.taken = true, .regular = true, .owner = me}, me, NameUse::Replace},
        {"another song's file, of any size",
         {.taken = true, .regular = true, .owner = "s2"},
         me,
         NameUse::Taken},
        {"a file the record does not list",
         {.taken = true, .regular = true},
         me,
         NameUse::AdoptIfSong},
        {"a link at its own name", {.taken = true, .owner = me}, me, NameUse::Taken},
        {"a link the record does not list", {.taken = true}, me, NameUse::Taken},
        {"a song without a key", {.taken = true, .regular = true}, "", NameUse::Taken},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backup::UseOfName(c.there, c.key), c.use) << c.label;
    }
}

}  // namespace
