// What the desktop notice after a sync says.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backup/SyncNotice.h"
#include "platform/codepage/CodePage.h"

namespace {

// Notice text is GBK; this turns it back into UTF-8 for comparison.
std::string Utf8(const Text& text) { return codepage::Utf8FromGbk(text); }

// Every user gets the same fixed UID, so the case with an empty nickname can show it in the body.
backup::UserChanges User(const char* nickname, int newSongs, int goneSongs = 0) {
    return {.nickname = codepage::GbkFromUtf8(nickname),
            .uid = "0123456789abcdef"_gbk,
            .newSongs = newSongs,
            .goneSongs = goneSongs};
}

// The title sums new songs over all users. The body has one line per user with any change, and
// users with nothing new or gone are left out. Only when no user has new songs does the title
// count gone songs instead, with the note that they are kept locally. With seven users, "三" has no
// change, so six are counted: the first five are listed in order, then "等 6 位用户" counts all six.
TEST(SyncNoticeTest, NamesTheUsersWhoseFoldersChanged) {
    struct Case {
        const char* name;
        std::vector<backup::UserChanges> users;
        std::string title;
        std::string body;
    } cases[] = {
        {"one user's new songs", {User("小明", 3)}, "新歌 3 首", "小明：新歌 3 首"},
        {"new songs counted over users, unchanged users left out",
         {User("小明", 2), User("小红", 0), User("阿强", 1)},
         "新歌 3 首",
         "小明：新歌 2 首\n阿强：新歌 1 首"},
        {"songs gone beside new ones: the title counts the new",
         {User("小明", 1, 2), User("小红", 0, 1)},
         "新歌 1 首",
         "小明：新歌 1 首，服务器上已不存在 2 首\n小红：服务器上已不存在 1 首"},
        {"only songs gone",
         {User("小明", 0, 2), User("小红", 0, 1)},
         "服务器上已不存在 3 首（保留在本地）",
         "小明：服务器上已不存在 2 首\n小红：服务器上已不存在 1 首"},
        {"a user whose nickname is not known goes by the UID",
         {User("", 4)},
         "新歌 4 首",
         "0123456789abcdef：新歌 4 首"},
        {"beyond five users, their count",
         {User("一", 1), User("二", 1), User("三", 0), User("四", 1), User("五", 1), User("六", 1),
          User("七", 1)},
         "新歌 6 首",
         "一：新歌 1 首\n二：新歌 1 首\n四：新歌 1 首\n五：新歌 1 首\n六：新歌 1 首\n等 6 位用户"},
    };
    for (const Case& c : cases) {
        const std::optional<backup::SyncNotice> notice = backup::SyncNoticeOf(c.users);
        ASSERT_TRUE(notice) << c.name;
        EXPECT_EQ(Utf8(notice->title), c.title) << c.name;
        EXPECT_EQ(Utf8(notice->body), c.body) << c.name;
    }
}

TEST(SyncNoticeTest, NothingWhenNothingChanged) {
    const std::vector<std::vector<backup::UserChanges>> cases = {
        {},
        {User("小明", 0), User("小红", 0)},
        // A count below zero is no change.
        {User("小明", -1, -2)},
    };
    // No users, only zero counts, or only negative counts give no notice at all.
    for (const auto& users : cases) EXPECT_FALSE(backup::SyncNoticeOf(users));
}

}  // namespace
