// Kept partial files: continued across runs, never written through a link or a second name, one
// holder at a time; and commits that may refuse to replace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/PartialFile.h"

namespace fs = std::filesystem;

namespace {

class PartialFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "partial-test-XXXXXX").string();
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

    fs::path root_;
};

TEST_F(PartialFileTest, AKeptFileOutlivesItsObjectAndIsContinuedByTheNext) {
    const fs::path part = root_ / ".song.m4a.part";
    {
        auto file = files::PartialFile::OpenKept(part);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->size(), 0u);
        ASSERT_TRUE(file->Write("first ", 6));
    }
    EXPECT_EQ(Read(part), "first ");
    {
        auto file = files::PartialFile::OpenKept(part);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->size(), 6u);
        ASSERT_TRUE(file->Write("second", 6));
        EXPECT_EQ(file->size(), 12u);
    }
    EXPECT_EQ(Read(part), "first second");

    auto file = files::PartialFile::OpenKept(part);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Truncate());
    EXPECT_EQ(file->size(), 0u);
    ASSERT_TRUE(file->Write("over", 4));
    std::error_code error;
    ASSERT_TRUE(file->Commit(root_ / "song.m4a", &error)) << error.message();
    EXPECT_EQ(Read(root_ / "song.m4a"), "over");
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
}

// Whatever stands at the kept name that is not a plain file of this user loses the name to a new
// empty file; what it pointed to or shared its bytes with is never written.
TEST_F(PartialFileTest, AnOddThingAtTheKeptNameIsReplacedNeverWrittenThrough) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& part, const fs::path& other);
    } cases[] = {
        {"link to a file",
         [](const fs::path& part, const fs::path& other) { fs::create_symlink(other, part); }},
        {"dangling link",
         [](const fs::path& part, const fs::path& other) {
             fs::create_symlink(other.string() + ".never", part);
         }},
        {"hard link",
         [](const fs::path& part, const fs::path& other) { fs::create_hard_link(other, part); }},
        {"fifo",
         [](const fs::path& part, const fs::path&) { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        const fs::path part = root_ / ".x.m4a.part";
        const fs::path other = root_ / "precious";
        WriteFile(other, "precious bytes");
        c.make(part, other);
        {
            auto file = files::PartialFile::OpenKept(part);
            ASSERT_TRUE(file) << c.name;
            EXPECT_EQ(file->size(), 0u) << c.name;
            ASSERT_TRUE(file->Write("new", 3)) << c.name;
        }
        EXPECT_EQ(Read(other), "precious bytes") << c.name;
        EXPECT_FALSE(fs::exists(other.string() + ".never")) << c.name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(part))) << c.name;
        EXPECT_EQ(Read(part), "new") << c.name;
        fs::remove(part);
        fs::remove(other);
    }
}

TEST_F(PartialFileTest, AnotherUsersFileAtTheKeptNameIsReplaced) {
    const fs::path part = root_ / ".x.m4a.part";
    WriteFile(part, "theirs");
    if (::chown(part.c_str(), 4242, 4242) != 0)
        GTEST_SKIP() << "needs the right to give files away";
    auto file = files::PartialFile::OpenKept(part);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 0u);
    struct stat status {};
    ASSERT_EQ(::stat(part.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, ::geteuid());
}

TEST_F(PartialFileTest, AKeptFileHasOneHolderAtATime) {
    const fs::path part = root_ / ".x.m4a.part";
    auto first = files::PartialFile::OpenKept(part);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->Write("mine", 4));
    std::error_code error;
    EXPECT_FALSE(files::PartialFile::OpenKept(part, &error));
    EXPECT_EQ(error, std::errc::device_or_resource_busy);
    EXPECT_EQ(Read(part), "mine");
    first.reset();
    EXPECT_TRUE(files::PartialFile::OpenKept(part));

    fs::create_directory(root_ / ".dir.m4a.part");
    EXPECT_FALSE(files::PartialFile::OpenKept(root_ / ".dir.m4a.part", &error));
    EXPECT_TRUE(fs::is_directory(root_ / ".dir.m4a.part"));
}

TEST_F(PartialFileTest, ACommitThatMustNotReplaceLeavesTheStandingFile) {
    const fs::path target = root_ / "song.m4a";
    WriteFile(target, "standing");
    for (bool kept : {false, true}) {
        auto file = kept ? files::PartialFile::OpenKept(root_ / ".song.m4a.part")
                         : files::PartialFile::Create(root_);
        ASSERT_TRUE(file);
        const fs::path part = file->path();
        ASSERT_TRUE(file->Write("new", 3));
        std::error_code error;
        EXPECT_FALSE(file->Commit(target, &error, false)) << kept;
        EXPECT_EQ(error, std::errc::file_exists) << kept;
        EXPECT_EQ(Read(target), "standing") << kept;
        EXPECT_FALSE(fs::exists(fs::symlink_status(part))) << kept;
    }
    auto file = files::PartialFile::Create(root_);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("new", 3));
    ASSERT_TRUE(file->Commit(root_ / "free.m4a", nullptr, false));
    EXPECT_EQ(Read(root_ / "free.m4a"), "new");
}

// A closed file can be read, or replaced under its name (as a tagger does), before the commit;
// the commit puts whatever bears the name in place.
TEST_F(PartialFileTest, AClosedFileIsCompleteOnDiskAndCommitTakesWhatBearsItsName) {
    auto file = files::PartialFile::OpenKept(root_ / ".song.m4a.part");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("body", 4));
    ASSERT_TRUE(file->Close());
    EXPECT_FALSE(file->Write("more", 4));
    EXPECT_EQ(Read(file->path()), "body");
    WriteFile(root_ / "tagged", "tagged body");
    fs::rename(root_ / "tagged", file->path());
    ASSERT_TRUE(file->Commit(root_ / "song.m4a"));
    EXPECT_EQ(Read(root_ / "song.m4a"), "tagged body");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), {}), 1);
}

// A finished file made beside the kept one takes the final name instead of it; the kept file
// goes only after, and a link handed over as the finished file is never put in place.
TEST_F(PartialFileTest, AReplacementIsCommittedInsteadOfTheKeptFile) {
    const fs::path target = root_ / "song.m4a";
    const fs::path replacement = root_ / ".tagged";
    const fs::path precious = root_ / "precious";
    struct Case {
        const char* name;
        bool link;
        bool standing;
        bool replaceExisting;
        bool committed;
    } cases[] = {
        {"a finished file", false, false, false, true},
        {"a finished file over a standing one", false, true, true, true},
        {"a standing file that must stay", false, true, false, false},
        {"a link", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(precious, "precious bytes");
        if (c.standing) WriteFile(target, "standing");
        auto file = files::PartialFile::OpenKept(root_ / ".song.m4a.part");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write("body", 4));
        if (c.link) {
            fs::create_symlink(precious, replacement);
        } else {
            WriteFile(replacement, "tagged body");
        }
        std::error_code error;
        EXPECT_EQ(file->CommitReplacement(replacement, target, &error, c.replaceExisting,
                                          files::PartialFile::Durability::Flushed),
                  c.committed);
        EXPECT_EQ(Read(precious), "precious bytes");
        if (c.committed) {
            EXPECT_EQ(Read(target), "tagged body");
        } else {
            EXPECT_TRUE(error);
            EXPECT_EQ(fs::exists(target), c.standing);
            if (c.standing) EXPECT_EQ(Read(target), "standing");
        }
        fs::remove(precious);
        fs::remove(target);
        EXPECT_TRUE(fs::is_empty(root_));  // the kept file and the replacement are both gone
    }
}

// A file handed over stays where it was made, whole, once its object is gone; the spent object
// neither writes nor commits it.
TEST_F(PartialFileTest, AFileHandedOverOutlivesItsObject) {
    fs::path handedOver;
    {
        auto file = files::PartialFile::Create(root_);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write("body", 4));
        handedOver = file->HandOver();
        EXPECT_EQ(handedOver.parent_path(), root_);
        EXPECT_FALSE(file->Write("more", 4));
        EXPECT_FALSE(file->Commit(root_ / "song.m4a"));
    }
    EXPECT_EQ(Read(handedOver), "body");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), {}), 1);
}

// A kept file is cut back to continue from a given byte, never lengthened that way.
TEST_F(PartialFileTest, AKeptFileIsCutBackToWriteOnFromThere) {
    auto file = files::PartialFile::OpenKept(root_ / ".song.m4a.part");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("whole body", 10));
    EXPECT_FALSE(file->Truncate(11));
    ASSERT_TRUE(file->Truncate(9));
    EXPECT_EQ(file->size(), 9u);
    ASSERT_TRUE(file->Write("Y", 1));
    EXPECT_EQ(Read(file->path()), "whole bodY");
    EXPECT_EQ(file->Head(4), "whol");
    EXPECT_EQ(file->Head(100), "whole bodY");
}

// The stamp taken before a file is handed to others for editing changes with any write after
// it, also one of the same size within the same clock tick: the time is stepped back in whole
// seconds, which file systems of coarse times keep as well.
TEST_F(PartialFileTest, AnyWriteAfterTheStampChangesIt) {
    auto file = files::PartialFile::OpenKept(root_ / ".song.m4a.part");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("body", 4));
    const std::optional<files::FileStamp> stamp = file->StampAgainstEdits();
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->modifiedNs % 1'000'000'000, 0);
    EXPECT_EQ(files::StatusAt(file->path())->stamp, *stamp);
    std::fstream(file->path(), std::ios::binary | std::ios::in | std::ios::out) << "BODY";
    EXPECT_NE(files::StatusAt(file->path())->stamp, *stamp);
}

TEST_F(PartialFileTest, RoomTakenBeforehandLeavesTheSizeToTheWrites) {
    auto file = files::PartialFile::Create(root_);
    ASSERT_TRUE(file);
    file->Reserve(1 << 20);
    ASSERT_TRUE(file->Write("body", 4));
    ASSERT_TRUE(file->Commit(root_ / "song.m4a"));
    EXPECT_EQ(Read(root_ / "song.m4a"), "body");
}

// A range of another file appended: copied by the kernel within one file system, through a
// buffer from another (tmpfs) when the kernel refuses; never past the source's end.
TEST_F(PartialFileTest, CopyFromAppendsARangeOfAnotherFile) {
    std::string source(700 * 1024, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('a' + i * 7 % 26);
    std::vector<fs::path> folders{root_};
    if (fs::is_directory("/dev/shm")) folders.push_back("/dev/shm");
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder);
        const fs::path from = folder / ("copy-source-" + std::to_string(::getpid()));
        WriteFile(from, source);
        const int descriptor = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        auto file = files::PartialFile::Create(root_);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write("head", 4));
        EXPECT_TRUE(file->CopyFrom(descriptor, 3, source.size() - 10));
        EXPECT_TRUE(file->CopyFrom(descriptor, 0, 0));
        EXPECT_EQ(file->size(), 4 + source.size() - 10);
        EXPECT_FALSE(file->CopyFrom(descriptor, source.size() - 5, 6));  // one byte too many
        ASSERT_TRUE(file->Close());
        EXPECT_EQ(Read(file->path()).substr(0, 4 + source.size() - 10),
                  "head" + source.substr(3, source.size() - 10));
        ::close(descriptor);
        fs::remove(from);
    }

    // A source that cannot be read at an offset.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ASSERT_EQ(::write(pipe[1], "abc", 3), 3);
    auto file = files::PartialFile::Create(root_);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->CopyFrom(pipe[0], 0, 3));
    ::close(pipe[0]);
    ::close(pipe[1]);
}

}  // namespace
