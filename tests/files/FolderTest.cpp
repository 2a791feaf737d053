/*
 * Tests the folder helpers against a fresh mkdtemp folder made for each test and removed after it.
 * The helpers are RunDirectory, MakeDirectory, PartialFile creation and commit, RenameNoReplace
 * and SetModifiedTime. Each test checks the result of the call and also what is left on disk. A
 * call that fails must leave the files, folders and links already there unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <stdlib.h>

#include "platform/files/Directory.h"
#include "platform/files/FileStatus.h"
#include "platform/files/PartialFile.h"
#include "platform/files/Rename.h"
#include "platform/files/RunDirectory.h"

namespace fs = std::filesystem;

namespace {

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "files-test-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the string's own buffer, so afterwards pattern names
        // the folder it created.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteFile(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Counts only the entries directly in root_, so a partial file left behind shows up as one
    // extra entry.
    int EntryCount() const {
        return static_cast<int>(std::distance(fs::directory_iterator(root_), {}));
    }

    fs::path root_;
};

TEST_F(FolderTest, RunDirectoryIsTheFolderOfThisTestProgram) {
    const fs::path run = files::RunDirectory();
    ASSERT_FALSE(run.empty());
    EXPECT_TRUE(run.is_absolute());
    // The test binary must be named files_tests and must sit in the run directory.
    EXPECT_TRUE(fs::exists(run / "files_tests"));
}

TEST_F(FolderTest, MakeDirectoryMakesOrKeepsAFolderAndNeverRemovesAFile) {
    std::error_code error;
    EXPECT_TRUE(files::MakeDirectory(root_ / "a" / "b", &error)) << error.message();
    EXPECT_TRUE(fs::is_directory(root_ / "a" / "b"));
    WriteFile(root_ / "a" / "b" / "song.m4a", "kept");
    EXPECT_TRUE(files::MakeDirectory(root_ / "a" / "b", &error));
    EXPECT_EQ(Read(root_ / "a" / "b" / "song.m4a"), "kept");

    WriteFile(root_ / "taken", "user data");
    // A regular file at the name is refused with not_a_directory, and its bytes are kept.
    EXPECT_FALSE(files::MakeDirectory(root_ / "taken", &error));
    EXPECT_EQ(error, std::errc::not_a_directory);
    EXPECT_EQ(Read(root_ / "taken"), "user data");
    EXPECT_FALSE(files::MakeDirectory(root_ / "taken" / "inner", &error));
    EXPECT_TRUE(error);

    // A dangling link is not replaced by a folder: the call fails and the link stays a link.
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    EXPECT_FALSE(files::MakeDirectory(root_ / "dangling", &error));
    EXPECT_TRUE(fs::is_symlink(root_ / "dangling"));

    fs::create_directory_symlink(root_ / "a", root_ / "link");
    // A link to an existing folder counts as that folder.
    EXPECT_TRUE(files::MakeDirectory(root_ / "link", &error));
}

TEST_F(FolderTest, PartialFileAppearsUnderItsNameOnlyWhenCommitted) {
    const fs::path target = root_ / "song1.m4a";
    WriteFile(target, "earlier");
    {
        // Create makes the partial file in root_ under a name of its own. The target keeps
        // "earlier" until the commit.
        auto file = files::PartialFile::Create(root_);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write("new ", 4));
        ASSERT_TRUE(file->Write("bytes", 5));
        EXPECT_EQ(Read(target), "earlier");
        EXPECT_EQ(file->path().parent_path(), root_);
        std::error_code error;
        ASSERT_TRUE(file->Commit(target, &error)) << error.message();
    }
    EXPECT_EQ(Read(target), "new bytes");
    // One entry means the commit moved the partial file onto the target and left no second name
    // behind.
    EXPECT_EQ(EntryCount(), 1);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST_F(FolderTest, AbandonedOrFailedPartialFileLeavesNothingBehind) {
    WriteFile(root_ / "song1.m4a", "earlier");
    {
        auto file = files::PartialFile::Create(root_);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write("half", 4));
        auto moved = std::move(*file);  // ownership moves with the object
        // Two entries: song1.m4a and the partial file. Once both objects are destroyed, the count
        // drops to one, so the abandoned file was removed.
        EXPECT_EQ(EntryCount(), 2);
    }
    EXPECT_EQ(EntryCount(), 1);

    fs::create_directory(root_ / "song2.m4a");  // a folder in the way of the rename
    auto file = files::PartialFile::Create(root_);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("x", 1));
    std::error_code error;
    EXPECT_FALSE(file->Commit(root_ / "song2.m4a", &error));
    EXPECT_TRUE(error);
    // The two entries are song1.m4a and the folder. The failed commit still removed the partial
    // file.
    EXPECT_EQ(EntryCount(), 2);
    EXPECT_EQ(Read(root_ / "song1.m4a"), "earlier");

    error.clear();
    EXPECT_FALSE(files::PartialFile::Create(root_ / "missing", &error));
    EXPECT_TRUE(error);
}

TEST_F(FolderTest, RenameNoReplaceLeavesBothNamesWhenTheTargetIsTaken) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a file", [](const fs::path& to) { WriteFile(to, "theirs"); }},
        {"a link to nothing", [](const fs::path& to) { fs::create_symlink("missing", to); }},
        {"a folder", [](const fs::path& to) { fs::create_directory(to); }},
    };
    const fs::path from = root_ / "from";
    const fs::path to = root_ / "to";
    for (const Case& c : cases) {
        WriteFile(from, "mine");
        c.make(to);
        // symlink_status describes a link itself, not its target, so the check below also catches
        // a link being replaced.
        const fs::file_type standing = fs::symlink_status(to).type();
        EXPECT_EQ(files::RenameNoReplace(from, to), std::errc::file_exists) << c.name;
        EXPECT_EQ(Read(from), "mine") << c.name;
        EXPECT_EQ(fs::symlink_status(to).type(), standing) << c.name;
        if (standing == fs::file_type::regular) EXPECT_EQ(Read(to), "theirs");
        fs::remove_all(from);
        fs::remove_all(to);
    }
}

TEST_F(FolderTest, RenameNoReplaceMovesToAFreeName) {
    WriteFile(root_ / "from", "mine");
    EXPECT_FALSE(files::RenameNoReplace(root_ / "from", root_ / "to"));
    EXPECT_FALSE(fs::exists(root_ / "from"));
    EXPECT_EQ(Read(root_ / "to"), "mine");
    // The first rename moved the file away, so renaming it again finds nothing.
    EXPECT_EQ(files::RenameNoReplace(root_ / "from", root_ / "again"),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(EntryCount(), 1);
}

TEST_F(FolderTest, SetModifiedTimeSetsTheTimeToTheNanosecondAndNeverThroughALink) {
    WriteFile(root_ / "song", "bytes");
    const struct {
        const char* name;
        // Nanoseconds since the epoch. -1'500'000'000 is 1.5 s before the epoch, which checks that
        // a negative time with a fraction of a second comes back unchanged.
        std::int64_t modifiedNs;
    } cases[] = {
        {"a whole second", 1'600'000'000'000'000'000},
        {"with nanoseconds", 1'700'000'000'123'456'789},
        {"before the epoch", -1'500'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetModifiedTime returns an error code, so false means it succeeded.
        EXPECT_FALSE(files::SetModifiedTime(root_ / "song", c.modifiedNs));
        EXPECT_EQ(files::StatusAt(root_ / "song")->stamp.modifiedNs, c.modifiedNs);
    }
    EXPECT_EQ(Read(root_ / "song"), "bytes");

    const std::int64_t before = files::StatusAt(root_ / "song")->stamp.modifiedNs;
    fs::create_symlink(root_ / "song", root_ / "link");
    // StatusAt reports the link's own time. The link gets 1'000'000'000, which is 1 s after the
    // epoch, while the song keeps its earlier time.
    EXPECT_FALSE(files::SetModifiedTime(root_ / "link", 1'000'000'000));
    EXPECT_EQ(files::StatusAt(root_ / "link")->stamp.modifiedNs, 1'000'000'000);
    EXPECT_EQ(files::StatusAt(root_ / "song")->stamp.modifiedNs, before);
    EXPECT_EQ(files::SetModifiedTime(root_ / "missing", 0), std::errc::no_such_file_or_directory);
}

}  // namespace
