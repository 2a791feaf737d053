// The notice the command line gives after a sync, as the desktop's notification service takes
// it. Runs under dbus-run-session.
#include "cli/SyncNotification.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "tests/notify/NotificationService.h"

namespace {

TEST(SyncNotificationTest, NewSongsAreNamedWithTheirUsersAndNothingElseIsSaid) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "no session bus: run the suite under dbus-run-session";
    NotificationService service;
    ASSERT_TRUE(service.ready());

    const std::vector<backup::UserChanges> unchanged{
        {.nickname = "小明"_gbk, .uid = "0123456789abcdef"_gbk},
    };
    EXPECT_FALSE(cli::NotifyNewSongs(unchanged));
    const std::vector<backup::UserChanges> changed{
        {.nickname = "小明"_gbk, .uid = "0123456789abcdef"_gbk, .newSongs = 2},
        {.nickname = "小红"_gbk, .uid = "fedcba9876543210"_gbk},
        {.nickname = "阿强"_gbk, .uid = "00000000aaaaaaaa"_gbk, .newSongs = 1, .goneSongs = 1},
    };
    ASSERT_TRUE(cli::NotifyNewSongs(changed));

    // The first notice the service took is the second call's: the first sent none.
    const std::optional<ReceivedNotice> call = service.NextNotice();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->appName, "karaoke-downloader");
    EXPECT_EQ(call->icon, "karaoke-downloader");
    EXPECT_EQ(call->title, "新歌 3 首");
    EXPECT_EQ(call->body, "小明：新歌 2 首\n阿强：新歌 1 首，服务器上已不存在 1 首");
}

}  // namespace
