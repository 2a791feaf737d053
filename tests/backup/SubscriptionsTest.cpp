// The subscriptions file: what reading it gives, and edits that keep everything else in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "backup/Subscriptions.h"
#include "backup/UserListFile.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// Two 16-character UIDs, written into the file either bare or inside a page address.
constexpr std::string_view kAnn = "0000000000000a11";
constexpr std::string_view kBob = "0000000000000b22";

// ReadSubscriptions counts this address form as the same user as the bare UID, as the "a user
// twice, in two forms" case shows.
std::string PageOf(std::string_view uid) {
    return "https://k.example/node/personal?uid=" + std::string(uid) + "&from=share";
}

// Each test gets a fresh temporary folder. The file sits in a "config" folder that does not exist
// yet, so tests see both a missing file and the folder being made.
class SubscriptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testsupport::MakeTemporaryFolder("subscriptions-test");
        ASSERT_FALSE(root_.empty());
        file_ = root_ / "config" / "subscriptions.txt";
    }
    // Removes the whole temporary tree, including the symlink target made by
    // ALinkAtTheNameIsFollowed.
    void TearDown() override { fs::remove_all(root_); }

    void Write(std::string_view bytes) {
        fs::create_directories(file_.parent_path());
        testsupport::WriteFileBytes(file_, bytes);
    }
    std::string Read() const { return testsupport::ReadFileBytes(file_); }

    fs::path root_;
    fs::path file_;
};

struct ReadCase {
    const char* name;
    // Kept as bytes so cases can hold a byte order mark, CRLF, invalid UTF-8 or an oversized text.
    std::optional<std::string> bytes;  // nullopt: no file
    std::vector<std::string> uids;
    // Line numbers count from 1 and include blank and comment lines.
    std::vector<int> badLines;
    std::string problem;  // what the problem ends with; empty: none
};

TEST_F(SubscriptionsTest, ReadsTheBatchFileFormat) {
    const std::string ann(kAnn), bob(kBob);
    const ReadCase cases[] = {
        {"missing", std::nullopt, {}, {}, ""},
        {"empty", "", {}, {}, ""},
        {"comments and blanks", "# family\n\n  \n" + ann + "\n#" + bob + "\n", {ann}, {}, ""},
        {"crlf", ann + "\r\n" + bob + "\r\n", {ann, bob}, {}, ""},
        {"byte order mark", "\xEF\xBB\xBF" + ann + "\n", {ann}, {}, ""},
        {"no last line end", ann + "\n" + bob, {ann, bob}, {}, ""},
        {"a user twice, in two forms",
         ann + "\n" + PageOf(kAnn) + "\n" + ann + "\n",
         {ann},
         {},
         ""},
        {"bad lines named, the others read", "12345\n" + ann + "\nuid=\n", {ann}, {1, 3}, ""},
        {"not utf-8", ann + "\n\xC4\xE3\n", {}, {}, " 不是 UTF-8 文本"},
        {"too large", std::string(backup::kMaxUserListBytes + 1, '#'), {}, {}, " 大于 1 MiB"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the folder before each case gives "missing" no file and keeps one case's file
        // from reaching the next.
        fs::remove_all(file_.parent_path());
        if (c.bytes) Write(*c.bytes);
        const backup::Subscriptions read = backup::ReadSubscriptions(file_);
        EXPECT_EQ(read.uids, c.uids);
        std::vector<int> bad;
        for (const backup::BadSubscriptionLine& line : read.badLines) bad.push_back(line.number);
        EXPECT_EQ(bad, c.badLines);
        if (c.problem.empty()) {
            EXPECT_EQ(read.problem, "");
        } else {
            // Each problem names the file's full path after "订阅文件 ", and the case gives only what
            // follows it.
            EXPECT_EQ(read.problem, "订阅文件 " + file_.string() + c.problem);
        }
    }
}

// A folder where the file should be gives a problem and no UIDs, rather than being read.
TEST_F(SubscriptionsTest, AFolderAtTheNameIsNamed) {
    fs::create_directories(file_);
    const backup::Subscriptions read = backup::ReadSubscriptions(file_);
    EXPECT_EQ(read.problem, "订阅文件 " + file_.string() + " 不是普通文件");
    EXPECT_TRUE(read.uids.empty());
}

struct EditCase {
    const char* name;
    std::string before;
    bool subscribe;  // else unsubscribe
    bool changed;
    std::string after;
};

TEST_F(SubscriptionsTest, EditsKeepEveryOtherLine) {
    const std::string ann(kAnn), bob(kBob);
    // Edits keep comments, blank lines, CRLF and a byte order mark as they were. A subscription is
    // appended with the file's own line end, after ending an unterminated last line first.
    // Unsubscribing removes every line naming the user, bare or as an address (the CRLF line too),
    // but keeps "12345" and "# end". A user already present as an address is not added again.
    const EditCase cases[] = {
        {"subscribe appends", "# family\n" + bob + "  # dad\n", true, true,
         "# family\n" + bob + "  # dad\n" + ann + "\n"},
        {"subscribe ends the last line first", "# family\n" + bob, true, true,
         "# family\n" + bob + "\n" + ann + "\n"},
        {"subscribe keeps crlf and the byte order mark", "\xEF\xBB\xBF# f\r\n" + bob + "\r\n", true,
         true, "\xEF\xBB\xBF# f\r\n" + bob + "\r\n" + ann + "\r\n"},
        {"subscribed already as an address", "# mum\n" + PageOf(kAnn) + "\n", true, false,
         "# mum\n" + PageOf(kAnn) + "\n"},
        {"unsubscribe removes each line of the user",
         "# mum\n" + ann + "\n" + bob + "\n\n" + PageOf(kAnn) + "\r\n# end", false, true,
         "# mum\n" + bob + "\n\n# end"},
        {"unsubscribe keeps the byte order mark", "\xEF\xBB\xBF" + ann + "\n" + bob + "\n", false,
         true, "\xEF\xBB\xBF" + bob + "\n"},
        {"unsubscribe the last line without its end", bob + "\n" + ann, false, true, bob + "\n"},
        {"not subscribed", "# " + ann + "\n" + bob + "\n", false, false,
         "# " + ann + "\n" + bob + "\n"},
        {"a bad line stays", "12345\n" + ann + "\n", false, true, "12345\n"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.before);
        const backup::SubscriptionEdit edit =
            c.subscribe ? backup::SubscribeUser(file_, kAnn) : backup::UnsubscribeUser(file_, kAnn);
        EXPECT_EQ(edit.problem, "");
        EXPECT_EQ(edit.changed, c.changed);
        EXPECT_EQ(Read(), c.after);
    }
}

TEST_F(SubscriptionsTest, TheFirstSubscriptionMakesTheFolderAndAPrivateFile) {
    // With umask 022 a new file would normally keep group and other read bits. The 0600 file and
    // 0700 folder expected below show the edit sets these itself. The old umask is restored
    // straight after.
    const mode_t umask = ::umask(022);
    const backup::SubscriptionEdit edit = backup::SubscribeUser(file_, kAnn);
    ::umask(umask);
    EXPECT_TRUE(edit.changed);
    EXPECT_EQ(edit.problem, "");
    EXPECT_EQ(Read(), std::string(kAnn) + "\n");
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(file_.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // Unsubscribing with no file reports no change and makes no folder for it.
    EXPECT_FALSE(backup::UnsubscribeUser(root_ / "none" / "subscriptions.txt", kAnn).changed);
    EXPECT_FALSE(fs::exists(root_ / "none"));
}

TEST_F(SubscriptionsTest, AFileThatCannotBeEditedStaysAsItWas) {
    // A byte 0xFF makes the file invalid UTF-8, so the edit is refused and the bytes stay exactly
    // as they were.
    const std::string notText = std::string(kBob) + "\n\xFF\n";
    Write(notText);
    backup::SubscriptionEdit edit = backup::SubscribeUser(file_, kAnn);
    EXPECT_FALSE(edit.changed);
    EXPECT_EQ(edit.problem, "订阅文件 " + file_.string() + " 不是 UTF-8 文本；文件未改动");
    EXPECT_EQ(Read(), notText);

    Write(std::string(kBob) + "\n");
    // A read-only file makes the write fail. The message starts with a fixed prefix followed by
    // the system's own reason, hence starts_with.
    fs::permissions(file_, fs::perms::owner_read);
    edit = backup::SubscribeUser(file_, kAnn);
    EXPECT_FALSE(edit.changed);
    EXPECT_TRUE(edit.problem.starts_with("订阅文件 " + file_.string() + " 无法写入："))
        << edit.problem;
    EXPECT_EQ(Read(), std::string(kBob) + "\n");
}

TEST_F(SubscriptionsTest, ALinkAtTheNameIsFollowed) {
    const fs::path kept = root_ / "dotfiles" / "subscriptions.txt";
    fs::create_directories(kept.parent_path());
    testsupport::WriteFileBytes(kept, std::string(kBob) + "\n");
    fs::create_directories(file_.parent_path());
    // file_ is a symlink to a file outside the config folder.
    fs::create_symlink(kept, file_);
    EXPECT_TRUE(backup::SubscribeUser(file_, kAnn).changed);
    // The edit writes through the link to its target and leaves the link as a link.
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(testsupport::ReadFileBytes(kept),
              std::string(kBob) + "\n" + std::string(kAnn) + "\n");
}

TEST_F(SubscriptionsTest, TheFileStandsBesideTheSettings) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because a later setenv may overwrite the string getenv returned. It is
    // restored afterwards, or unset if it had none, so other tests see the environment as it was.
    const std::string kept = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    EXPECT_EQ(backup::SubscriptionsFilePath(), root_ / "karaoke-downloader" / "subscriptions.txt");
    old ? ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
