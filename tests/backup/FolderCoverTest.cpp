/*
 * Exercises CoverFileName and PutFolderCover against a real temporary folder and a DownloadRecord
 * of that folder. SetUp makes a fresh folder for each test with mkdtemp, and TearDown deletes it.
 * RecordOf fills a record with one song per uid, because PutFolderCover decides by the users the
 * record holds. PutFolderCover's result is false both when it writes a cover and when it declines,
 * and equals a std::errc on failure. The tests therefore judge the outcome by reading the files
 * themselves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>

#include "backup/DownloadRecord.h"
#include "backup/FolderCover.h"
#include "platform/files/FileStatus.h"

namespace fs = std::filesystem;
using backup::DownloadRecord;

namespace {

// Short images that CoverFileName names as PNG and JPEG. The trailing letters only make their
// contents recognizable when read back.
const ByteSet kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 'p', 'n', 'g'};
const ByteSet kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 'j', 'p', 'g'};

std::string String(const ByteSet& bytes) { return std::string(bytes.begin(), bytes.end()); }

class FolderCoverTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable buffer. The ASSERT
    // ends the test if no folder could be made.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "cover-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A file that does not exist reads as an empty string, which the tests use to check that
    // nothing was written.
    std::string Read(const std::string& name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A record of `folder_` holding one song of each of `uids`.
    DownloadRecord RecordOf(const std::vector<std::string>& uids) const {
        DownloadRecord record(folder_);
        for (const std::string& uid : uids) {
            EXPECT_TRUE(record.Put(
                {.shareId = "s" + uid, .fileName = uid + ".m4a", .link = "l", .uid = uid}));
        }
        return record;
    }

    fs::path folder_;
};

// An image of no known kind has no cover name, and PutFolderCover writes nothing for it. Each
// iteration uses a fresh record and removes the file it wrote, so the folder ends up empty.
TEST_F(FolderCoverTest, TheCoverIsNamedAfterWhatTheAvatarHolds) {
    const struct {
        const char* name;
        ByteSet image;
        std::string file;
    } cases[] = {
        {"JPEG", kJpeg, "cover.jpg"},
        {"PNG", kPng, "cover.png"},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a'}, ""},
        {"a JPEG cut short", {0xFF, 0xD8}, ""},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backup::CoverFileName(c.image), c.file);
        DownloadRecord record = RecordOf({"u"});
        EXPECT_FALSE(backup::PutFolderCover(record, "u", c.image));
        EXPECT_EQ(Read(c.file.empty() ? "cover.png" : c.file),
                  c.file.empty() ? "" : String(c.image));
        if (!c.file.empty()) fs::remove(folder_ / c.file);
    }
    EXPECT_TRUE(fs::is_empty(folder_));
}

// The record keeps the cover's name, size and modification time in nanoseconds. Save and Load
// carry these across, so a reloaded record still recognizes the file as the program's own and
// replaces it.
TEST_F(FolderCoverTest, TheProgramsCoverFollowsTheAvatarAndTheRecordKeepsItAcrossLoads) {
    {
        DownloadRecord record = RecordOf({"u"});
        ASSERT_FALSE(backup::PutFolderCover(record, "u", kJpeg));
        ASSERT_TRUE(record.Save());
    }
    // Another picture of the same kind replaces it, in a record read back from the file.
    DownloadRecord record = DownloadRecord::Load(folder_);
    const ByteSet otherJpeg = {0xFF, 0xD8, 0xFF, 0xE1, 'n', 'e', 'w'};
    ASSERT_FALSE(backup::PutFolderCover(record, "u", otherJpeg));
    EXPECT_EQ(Read("cover.jpg"), String(otherJpeg));
    const std::optional<DownloadRecord::UserState::Cover> cover = record.User("u")->cover;
    ASSERT_TRUE(cover);
    const std::optional<files::FileStatus> status = files::StatusAt(folder_ / "cover.jpg");
    EXPECT_EQ(*cover, (DownloadRecord::UserState::Cover{.fileName = "cover.jpg",
                                                        .size = otherJpeg.size(),
                                                        .modifiedNs = status->stamp.modifiedNs}));
    // A PNG now: the program's JPEG gives way to it.
    ASSERT_FALSE(backup::PutFolderCover(record, "u", kPng));
    EXPECT_EQ(Read("cover.png"), String(kPng));
    // The earlier JPEG is removed because it still matches what the record holds about it.
    EXPECT_FALSE(fs::exists(folder_ / "cover.jpg"));
    ASSERT_TRUE(record.Save());
    EXPECT_EQ(DownloadRecord::Load(folder_).User("u")->cover->fileName, "cover.png");
}

// A cover.png the record knows nothing of is kept, and no cover entry is added for the user.
// Appending "edited" changes the JPEG's size so it no longer matches the record. It is then
// neither overwritten by another JPEG nor removed when a PNG is written beside it.
TEST_F(FolderCoverTest, FilesThatAreNotTheProgramsAsItLeftThemStay) {
    // The user's cover where the program has written none.
    std::ofstream(folder_ / "cover.png") << "mine";
    DownloadRecord record = RecordOf({"u"});
    EXPECT_FALSE(backup::PutFolderCover(record, "u", kPng));
    EXPECT_EQ(Read("cover.png"), "mine");
    EXPECT_FALSE(record.User("u"));

    // The program's JPEG, changed by the user since, neither replaced nor removed for a PNG.
    fs::remove(folder_ / "cover.png");
    ASSERT_FALSE(backup::PutFolderCover(record, "u", kJpeg));
    std::ofstream(folder_ / "cover.jpg", std::ios::app) << "edited";
    const ByteSet otherJpeg = {0xFF, 0xD8, 0xFF, 0xE1};
    EXPECT_FALSE(backup::PutFolderCover(record, "u", otherJpeg));
    EXPECT_FALSE(backup::PutFolderCover(record, "u", kPng));
    EXPECT_EQ(Read("cover.jpg"), String(kJpeg) + "edited");
    EXPECT_EQ(Read("cover.png"), String(kPng));
}

// Once the record holds both u and v, no cover is written or removed for either. The JPEG written
// while only u was present stays.
TEST_F(FolderCoverTest, ARecordOfTwoUsersGetsNoCoverAndKeepsTheOneItHad) {
    DownloadRecord one = RecordOf({"u"});
    ASSERT_FALSE(backup::PutFolderCover(one, "u", kJpeg));
    ASSERT_TRUE(one.Put({.shareId = "s2", .fileName = "v.m4a", .link = "l", .uid = "v"}));
    const ByteSet otherJpeg = {0xFF, 0xD8, 0xFF, 0xE1};
    EXPECT_FALSE(backup::PutFolderCover(one, "u", otherJpeg));
    EXPECT_FALSE(backup::PutFolderCover(one, "v", kPng));
    EXPECT_EQ(Read("cover.jpg"), String(kJpeg));
    EXPECT_FALSE(fs::exists(folder_ / "cover.png"));

    // A user the record keeps without songs counts as well.
    fs::remove(folder_ / "cover.jpg");
    DownloadRecord other = RecordOf({"u"});
    // A user added by PutUser with no songs still makes two users, so u gets no cover.
    ASSERT_TRUE(other.PutUser("w", {.nickname = "w"}));
    EXPECT_FALSE(backup::PutFolderCover(other, "u", kPng));
    EXPECT_TRUE(fs::is_empty(folder_));
}

// The symbolic link at cover.png is itself replaced by a regular file, and the file it pointed to
// keeps its content.
TEST_F(FolderCoverTest, ALinkAtTheNameIsReplacedAndWhatItLeadsToNeverWritten) {
    const fs::path target = folder_ / "elsewhere";
    std::ofstream(target) << "kept";
    fs::create_symlink(target, folder_ / "cover.png");
    DownloadRecord record = RecordOf({"u"});
    EXPECT_FALSE(backup::PutFolderCover(record, "u", kPng));
    EXPECT_FALSE(fs::is_symlink(folder_ / "cover.png"));
    EXPECT_EQ(Read("cover.png"), String(kPng));
    EXPECT_EQ(Read("elsewhere"), "kept");
}

TEST_F(FolderCoverTest, ACoverThatCannotBeWrittenSaysWhy) {
    DownloadRecord record = RecordOf({"u"});
    // A folder at the name is the user's, and no fault.
    fs::create_directory(folder_ / "cover.jpg");
    // A directory at cover.jpg yields false, not an error, and is left in place.
    EXPECT_FALSE(backup::PutFolderCover(record, "u", kJpeg));
    // The program's cover, made read-only since: refused, as the user asked.
    ASSERT_FALSE(backup::PutFolderCover(record, "u", kPng));
    // Only the owner's read permission is left, so the program's own cover can no longer be
    // rewritten. PutFolderCover reports permission_denied and the old content stays.
    fs::permissions(folder_ / "cover.png", fs::perms::owner_read);
    const ByteSet otherPng = {0x89, 0x50, 0x4E, 0x47, 'n', 'e', 'w'};
    EXPECT_EQ(backup::PutFolderCover(record, "u", otherPng), std::errc::permission_denied);
    EXPECT_EQ(Read("cover.png"), String(kPng));
}

}  // namespace
