// The one-writer lock of a download folder: a second holder waits and is told so, a stop ends the
// wait, and what stands at the lock file's name is never followed or waited on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FolderLock.h"

namespace fs = std::filesystem;
using files::FolderLock;
using namespace std::chrono_literals;

namespace {

class FolderLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lock-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        folder_ = root_ / "songs";
        fs::create_directory(folder_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path LockFile() const { return folder_ / ".lock"; }

    fs::path root_;
    fs::path folder_;
};

TEST_F(FolderLockTest, ASecondHolderWaitsUntilTheFirstLetsGo) {
    std::error_code error;
    std::optional<FolderLock> first = FolderLock::Acquire(LockFile(), {}, {}, &error);
    ASSERT_TRUE(first->held()) << error.message();
    struct stat st;
    ASSERT_EQ(::lstat(LockFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(
        st.st_mode & 0777, 0644 & ~[] {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return mask;
        }());

    std::atomic<int> told = 0;
    std::promise<void> waiting;
    auto second = std::async(std::launch::async, [&] {
        return FolderLock::Acquire(LockFile(), {}, [&] {
            if (++told == 1) waiting.set_value();
        });
    });
    ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready);
    // Held by the first all along: the second is still waiting.
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    first.reset();
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(second.get().held());
    EXPECT_EQ(told, 1);
    // The file stays for the next holder.
    EXPECT_TRUE(fs::is_regular_file(LockFile()));
}

TEST_F(FolderLockTest, AStopEndsTheWaitWithoutTheLock) {
    const FolderLock first = FolderLock::Acquire(LockFile(), {});
    ASSERT_TRUE(first.held());
    std::stop_source stop;
    std::promise<void> waiting;
    auto second = std::async(std::launch::async, [&] {
        std::error_code error = std::make_error_code(std::errc::io_error);
        FolderLock lock = FolderLock::Acquire(
            LockFile(), stop.get_token(), [&] { waiting.set_value(); }, &error);
        return std::make_pair(lock.held(), error);
    });
    ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready);
    stop.request_stop();
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    const auto [held, error] = second.get();
    EXPECT_FALSE(held);
    EXPECT_FALSE(error) << error.message();
}

TEST_F(FolderLockTest, WhatStandsAtTheLockFilesNameIsNeitherFollowedNorWaitedOn) {
    enum class Kind { LinkToFile, DanglingLink, Fifo, Folder };
    struct Case {
        const char* label;
        Kind kind;
        std::errc expected;
    } cases[] = {
        {"a link to a file elsewhere", Kind::LinkToFile, std::errc::too_many_symbolic_link_levels},
        {"a dangling link", Kind::DanglingLink, std::errc::too_many_symbolic_link_levels},
        {"a FIFO", Kind::Fifo, std::errc::invalid_argument},
        {"a folder", Kind::Folder, std::errc::is_a_directory},
    };
    const fs::path outside = root_ / "outside";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.kind == Kind::LinkToFile) std::ofstream(outside) << "theirs";
        if (c.kind == Kind::LinkToFile || c.kind == Kind::DanglingLink) {
            fs::create_symlink(outside, LockFile());
        }
        if (c.kind == Kind::Fifo) {
            ASSERT_EQ(::mkfifo(LockFile().c_str(), 0644), 0);
        }
        if (c.kind == Kind::Folder) fs::create_directory(LockFile());

        std::error_code error;
        const FolderLock lock = FolderLock::Acquire(LockFile(), {}, {}, &error);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(error, c.expected) << error.message();
        std::error_code ignored;
        if (c.kind == Kind::LinkToFile) {
            std::ifstream in(outside);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
        } else {
            EXPECT_FALSE(fs::exists(outside, ignored)) << "the link was followed";
        }
        fs::remove_all(LockFile());
        fs::remove(outside, ignored);
    }
}

}  // namespace
