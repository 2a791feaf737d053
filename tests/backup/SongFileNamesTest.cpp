// The names a download run gives its songs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/SongFileNames.h"
#include "platform/codepage/CodePage.h"

namespace {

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
        for (const std::string& name : c.claimed) names.Claim(name);
        std::vector<std::string> given;
        for (const std::string& title : c.titles) {
            given.push_back(names.Next(codepage::GbkFromUtf8(title)));
        }
        EXPECT_EQ(given, c.names);
    }
}

}  // namespace
