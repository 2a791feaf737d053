// The one-writer lock of a download folder: a second holder waits and is told so, a stop ends the
// wait, and what stands at the lock file's name is never followed or waited on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

    // Whether `check` holds when run as an ordinary user, for whom permission bits bind: as
    // "nobody" in a child process when this one runs as root (as in CI), else right here. The
    // folders are opened to everyone first.
    bool AsOrdinaryUser(const std::function<bool()>& check) const {
        fs::permissions(root_, fs::perms::all, fs::perm_options::add);
        fs::permissions(folder_, fs::perms::all, fs::perm_options::add);
        if (::geteuid() != 0) return check();
        const pid_t child = ::fork();
        if (child == 0) {
            constexpr id_t kNobody = 65534;
            const bool held = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 &&
                              ::setuid(kNobody) == 0 && check();
            ::_exit(held ? 0 : 1);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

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

// A lock file another account made (or this one made read-only) is locked through a read-only
// open, and the lock binds every holder; one this user may not even read cannot be locked, and
// says why.
TEST_F(FolderLockTest, ALockFileOthersMadeReadOnlyStillLocks) {
    std::ofstream(LockFile()) << "";
    fs::permissions(LockFile(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::optional<FolderLock> mine = FolderLock::Acquire(LockFile(), {});
    ASSERT_TRUE(mine->held());
    // Held here meanwhile: the other user's attempt waits, so its lock is a real one.
    EXPECT_TRUE(AsOrdinaryUser([this] {
        std::stop_source giveUp;
        bool waited = false;
        std::error_code error = std::make_error_code(std::errc::io_error);
        const FolderLock lock = FolderLock::Acquire(
            LockFile(), giveUp.get_token(),
            [&] {
                waited = true;
                giveUp.request_stop();
            },
            &error);
        return waited && !lock.held() && !error;
    }));
    mine.reset();
    EXPECT_TRUE(AsOrdinaryUser([this] {
        std::error_code error;
        return FolderLock::Acquire(LockFile(), {}, {}, &error).held() && !error;
    }));

    fs::permissions(LockFile(), fs::perms::none);
    EXPECT_TRUE(AsOrdinaryUser([this] {
        std::error_code error;
        const FolderLock lock = FolderLock::Acquire(LockFile(), {}, {}, &error);
        return !lock.held() && error == std::errc::permission_denied;
    }));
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
