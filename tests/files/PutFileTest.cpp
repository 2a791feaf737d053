// Files put in place in one step: what a link at the name means, the new file's mode, names at the
// file system's limit, and refusals that leave everything as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

#include "platform/files/FileNameLimit.h"
#include "platform/files/PutFile.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using files::LinkAtName;

namespace {

class PutFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testsupport::MakeTemporaryFolder("put-test");
        // Every path in the test lives under this folder, and TearDown removes it whole, so an
        // empty path here would make that removal unsafe to run.
        ASSERT_FALSE(root_.empty());
        folder_ = root_ / "shared";
        fs::create_directory(folder_);
        // The expected modes below, such as 0644 from 0666, assume a umask of 022. umask returns
        // the old mask, which is saved so TearDown can restore it.
        umask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(umask_);
        fs::remove_all(root_);
    }

    static std::string Read(const fs::path& path) { return testsupport::ReadFileBytes(path); }
    static void WriteFile(const fs::path& path, const std::string& bytes) {
        testsupport::WriteFileBytes(path, bytes);
    }
    // lstat reports a link's own mode, not its target's. A failed lstat gives 0. The 07777 mask
    // drops the file-type bits, so a regular file of 0100644 reads as 0644.
    static unsigned Mode(const fs::path& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
    // The names in `folder`, sorted.
    static std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) {
            names.push_back(item.path().filename().string());
        }
        // Sorting makes the comparison with an expected vector independent of the directory's
        // order.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    fs::path folder_;  // where the file is put; the links' targets are outside it
    // Holds the mask in force before SetUp, restored in TearDown.
    mode_t umask_ = 0;
};

TEST_F(PutFileTest, ALinkAtTheNameIsReplacedOrFollowedAsTheCallerSays) {
    const fs::path name = folder_ / "list.m3u8";
    const fs::path file = root_ / "theirs.txt";
    const fs::path directory = root_ / "their-folder";
    const fs::path nothing = root_ / "nothing";
    struct Case {
        const char* label;
        fs::path pointsTo;
        LinkAtName rule;
        std::optional<std::errc> error;  // none when put
    } cases[] = {
        {"a link to a file, replaced", file, LinkAtName::Replace},
        {"a link to a folder, replaced", directory, LinkAtName::Replace},
        {"a link to nothing, replaced", nothing, LinkAtName::Replace},
        {"a link to a file, followed", file, LinkAtName::Follow},
        {"a link to a folder, followed", directory, LinkAtName::Follow, std::errc::is_a_directory},
        {"a link to nothing, followed", nothing, LinkAtName::Follow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from scratch because an earlier Follow case may have written into the
        // file or created a file at the target that did not exist.
        fs::remove_all(name);
        fs::remove_all(file);
        fs::remove_all(directory);
        fs::remove_all(nothing);
        WriteFile(file, "not yours");
        // The target is made 0600 so a Follow write that keeps the old mode reads 0600, not the
        // 0644 a new file would get.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directory(directory);
        // The link's target lies outside folder_, so anything written through it leaves folder_
        // holding only the name.
        fs::create_symlink(c.pointsTo, name);

        const std::error_code error =
            files::PutFile(name, "#EXTM3U\n", {.link = c.rule, .newMode = 0666});
        if (c.error) {
            EXPECT_EQ(error, *c.error);
        } else {
            EXPECT_FALSE(error) << error.message();
        }
        // A single name in folder_ shows that no temporary was left beside the name, whether the
        // put succeeded or failed.
        EXPECT_EQ(Names(folder_), std::vector<std::string>{"list.m3u8"});
        EXPECT_TRUE(fs::is_empty(directory));
        if (c.rule == LinkAtName::Replace) {
            // symlink_status checks the name itself, so this passes only if the link was replaced
            // by a regular file, not written through.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
            EXPECT_EQ(Read(name), "#EXTM3U\n");
            EXPECT_EQ(Mode(name), 0644u);
            EXPECT_EQ(Read(file), "not yours");
            EXPECT_FALSE(fs::exists(nothing));
        } else {
            EXPECT_TRUE(fs::is_symlink(name));
            if (c.pointsTo == file) {
                EXPECT_EQ(Read(file), "#EXTM3U\n");
                EXPECT_EQ(Mode(file), 0600u) << "the old file's mode is kept";
            }
            if (c.pointsTo == nothing) EXPECT_EQ(Read(nothing), "#EXTM3U\n");
        }
        // root_ always holds shared, theirs.txt and their-folder. Following a dangling link
        // creates the target "nothing" as a fourth entry, and any other count means a temporary or
        // a stray file was left behind.
        EXPECT_EQ(Names(root_).size(), c.pointsTo == nothing && c.rule == LinkAtName::Follow
                                           ? 4u
                                           : 3u);  // no temporary left outside either
    }
}

// The new mode is newMode with the umask bits cleared. For example, 0666 with umask 077 gives
// 0600, and 0666 with umask 002 gives 0664.
TEST_F(PutFileTest, ANewFileGetsTheCallersModeLessTheUmaskAnOldOneKeepsItsOwn) {
    const fs::path name = folder_ / "file";
    struct Case {
        const char* label;
        mode_t umask;
        unsigned newMode;
        unsigned expected;
    } cases[] = {
        {"shared under the usual umask", 022, 0666, 0644},
        {"shared under a private umask", 077, 0666, 0600},
        {"shared with the group", 002, 0666, 0664},
        {"private under the usual umask", 022, 0600, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(name);
        ::umask(c.umask);
        ASSERT_FALSE(files::PutFile(name, "new", {.newMode = c.newMode}));
        EXPECT_EQ(Mode(name), c.expected);
    }
    ::umask(022);
    WriteFile(name, "old");
    // The old file is made 0640. The put below asks for 0666, yet the replaced file must still
    // show 0640.
    fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::file_time_type before = fs::last_write_time(name);
    ASSERT_FALSE(files::PutFile(name, "new", {.newMode = 0666}));
    EXPECT_EQ(Read(name), "new");
    EXPECT_EQ(Mode(name), 0640u);
    // A later write time shows that the content really was rewritten rather than left in place.
    EXPECT_GT(fs::last_write_time(name), before);
}

TEST_F(PutFileTest, WhatMayNotBeReplacedStaysAsItWasWithNothingBeside) {
    const fs::path name = folder_ / "list.m3u8";
    struct Case {
        const char* label;
        std::function<void()> make;
        std::errc error;
    } cases[] = {
        {"a folder at the name",
         [&] {
             fs::create_directory(name);
             WriteFile(name / "inside", "kept");
         },
         std::errc::is_a_directory},
        {"a file its owner made read-only",
         [&] {
             WriteFile(name, "kept");
             fs::permissions(name, fs::perms::owner_read);
         },
         std::errc::permission_denied},
    };
    for (const Case& c : cases) {
        for (const LinkAtName rule : {LinkAtName::Replace, LinkAtName::Follow}) {
            SCOPED_TRACE(c.label);
            fs::remove_all(name);
            // The obstacle is rebuilt for each rule, because an earlier put could have changed it.
            c.make();
            EXPECT_EQ(files::PutFile(name, "new", {.link = rule}), c.error);
            EXPECT_EQ(Names(folder_), std::vector<std::string>{"list.m3u8"});
            // Whatever was at the name holds "kept". For a folder, that is the file inside it.
            EXPECT_EQ(Read(fs::is_directory(name) ? name / "inside" : name), "kept");
        }
    }

    // Refused by the caller once written: the old file stays, the new one goes.
    fs::remove_all(name);
    WriteFile(name, "kept");
    fs::path offered;
    // The callback is given the written temporary and returns false when it holds "new", which
    // refuses the put. The call must then report operation_canceled.
    EXPECT_EQ(files::PutFile(name, "new", {},
                             [&](const fs::path& written) {
                                 offered = written;
                                 return Read(written) != "new";
                             }),
              std::errc::operation_canceled);
    // The temporary is written in the name's own folder.
    EXPECT_EQ(offered.parent_path(), folder_);
    EXPECT_EQ(Read(name), "kept");
    EXPECT_EQ(Names(folder_), std::vector<std::string>{"list.m3u8"});
}

TEST_F(PutFileTest, ANameAtTheFileSystemsLimitIsPutAsAnyOther) {
    std::string longest;
    while (longest.size() + 3 <= files::kMaxFileNameBytes) longest += "\xE6\xAD\x8C";  // 歌
    for (const std::string& name : {longest, std::string(files::kMaxFileNameBytes, 'a')}) {
        SCOPED_TRACE(name.size());
        ASSERT_FALSE(files::PutFile(folder_ / name, "first", {}));
        // The second put replaces a file that already exists at a name of the limit's length.
        ASSERT_FALSE(files::PutFile(folder_ / name, "second", {}));
        EXPECT_EQ(Read(folder_ / name), "second");
        EXPECT_EQ(Names(folder_), std::vector<std::string>{name});
        fs::remove(folder_ / name);
    }
}

}  // namespace
