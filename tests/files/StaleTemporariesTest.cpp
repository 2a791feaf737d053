// What dead writers left in a folder goes; everything else stays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "platform/files/StaleTemporaries.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class StaleTemporariesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "stale-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A file `name` in the folder, last written `age` ago.
    fs::path Make(const std::string& name, std::chrono::seconds age = 2h) const {
        const fs::path path = folder_ / name;
        std::ofstream(path) << "bytes of " << name;
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path folder_;
};

TEST_F(StaleTemporariesTest, OnlyOldTemporariesOfTheGivenKindsGo) {
    Make(".partial-aB3xY9");
    Make(".rec.tmp-000000");
    std::set<std::string> kept = {
        ".partial-fresh1",   // written a minute ago: a live writer's
        ".partial-abc",      // not mkstemp's six characters
        ".partial-abcdefg",  // nor seven
        ".partial-ab_def",   // nor other characters
        ".partial-",         // nor none
        "x.partial-abcdef",  // another name that only holds the prefix
        ".other-abcdef",     // another kind
        "song1.m4a",         // the user's
        ".partial-linked",   // a file with a second name
        "second name",
        ".partial-folder",  // a folder
        ".partial-symlnk",  // a link, to an old file outside
    };
    Make(".partial-fresh1", 1min);
    for (const char* name : {".partial-abc", ".partial-abcdefg", ".partial-ab_def", ".partial-",
                             "x.partial-abcdef", ".other-abcdef", "song1.m4a"}) {
        Make(name);
    }
    fs::create_hard_link(Make(".partial-linked"), folder_ / "second name");
    fs::create_directory(folder_ / ".partial-folder");
    fs::last_write_time(folder_ / ".partial-folder", fs::file_time_type::clock::now() - 2h);
    const fs::path outside = folder_.string() + "-outside";
    std::ofstream(outside) << "elsewhere";
    fs::last_write_time(outside, fs::file_time_type::clock::now() - 2h);
    fs::create_symlink(outside, folder_ / ".partial-symlnk");
    if (::geteuid() == 0) {
        // Another account's, which only root can make here.
        ASSERT_EQ(::chown(Make(".partial-nobody").c_str(), 65534, 65534), 0);
        kept.insert(".partial-nobody");
    }

    EXPECT_EQ(files::RemoveStaleTemporaries(folder_, {".partial-", ".rec.tmp-"}, 1h), 2);
    EXPECT_EQ(Names(), kept);
    EXPECT_TRUE(fs::exists(outside));
    fs::remove(outside);
}

TEST_F(StaleTemporariesTest, AThousandLeftoversGoAndTheUsersFilesStay) {
    for (int n = 0; n < 1000; ++n) {
        char random[7];
        std::snprintf(random, sizeof random, "%06d", n);
        Make((n % 2 ? ".partial-" : ".rec.tmp-") + std::string(random));
    }
    Make("my song.m4a");
    Make(".hidden notes");
    EXPECT_EQ(files::RemoveStaleTemporaries(folder_, {".partial-", ".rec.tmp-"}, 1h), 1000);
    EXPECT_EQ(Names(), (std::set<std::string>{"my song.m4a", ".hidden notes"}));
}

}  // namespace
