// The window's walk and download over a folder that holds the user's songs: only what is new is
// read, and songs deleted on the service are kept and counted in the status bar.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/DownloadRecord.h"
#include "backup/WalkedUser.h"
#include "platform/codepage/CodePage.h"
#include "tests/app/AppFixture.h"

namespace fs = std::filesystem;

namespace apptest {
namespace {

// 25 songs, newest first: three feed pages.
constexpr int kSongs = 25;

fake::Song Numbered(const std::string& uid, int n) {
    const std::string id = uid.substr(10) + "s" + std::to_string(n);
    return {.title = "曲"_gbk + Text(std::to_string(n)), .shareId = id, .media = id + " media"};
}

fake::User Newest(const std::string& uid, int count) {
    fake::User user{.nickname = "常来"_gbk};
    for (int n = count; n >= 1; --n) user.songs.push_back(Numbered(uid, n));
    return user;
}

class KeepUpTest : public AppFixture {
protected:
    fs::path Folder() const { return programDirectory_ / "K歌歌曲"; }

    // What one click asked of the service.
    struct Asked {
        int feed = 0;
        std::size_t play = 0;
        int media = 0;
    };

    // 下载歌曲 in a fresh window session (as after the program started again): the lookup, the
    // walk and the download in one click.
    Asked DownloadAfresh(const std::string& uid, app::ApplicationConfig config) {
        UseConfig(std::move(config));
        const std::size_t feed = Service().FeedRequests().size();
        const std::size_t play = Service().PlayRequests().size();
        const int media = Service().MediaRequests();
        TypeUid(uid);
        statusTexts_.clear();
        App().OnDownloadSongsClicked();
        WaitUntilIdle();
        return {.feed = static_cast<int>(Service().FeedRequests().size() - feed),
                .play = Service().PlayRequests().size() - play,
                .media = Service().MediaRequests() - media};
    }

    app::ApplicationConfig Config() const {
        app::ApplicationConfig config = DefaultConfig();
        config.writeTags = false;  // the songs are no MP4 files
        return config;
    }

    // Whether the status bar showed `text` since the click.
    bool Showed(const std::string& text) const {
        const std::vector<std::string> shown = StatusTexts();
        return std::find(shown.begin(), shown.end(), text) != shown.end();
    }
};

TEST_F(KeepUpTest, ARunWithNothingNewReadsTwoFeedPagesAndNothingElse) {
    const std::string uid = "00000000000w0001";
    Service().AddUser(uid, Newest(uid, kSongs));
    const Asked first = DownloadAfresh(uid, Config());
    EXPECT_EQ(first.feed, 3);
    EXPECT_EQ(first.media, kSongs);
    ASSERT_EQ(App().LastDownload().downloaded, kSongs);

    const Asked again = DownloadAfresh(uid, Config());
    EXPECT_LE(again.feed, 2);
    EXPECT_EQ(again.play, 0u);
    EXPECT_EQ(again.media, 0);
    EXPECT_TRUE(App().LastWalk().caughtUp);
    EXPECT_TRUE(Showed("解析结束：列出 10 首，共 25 首，其余 15 首已在下载记录中"))
        << ::testing::PrintToString(StatusTexts());
    // The list lacks nothing the folder does not hold.
    EXPECT_EQ(Status(), "下载结束：完成 0 首，已有 10 首，失败 0 首");

    // One new song: its play page and media alone.
    Service().AddUser(uid, Newest(uid, kSongs + 1));
    const Asked added = DownloadAfresh(uid, Config());
    EXPECT_LE(added.feed, 3);
    EXPECT_EQ(added.play, 1u);
    EXPECT_EQ(added.media, 1);
    EXPECT_EQ(Status(), "下载结束：完成 1 首，已有 19 首，失败 0 首");  // two pages listed

    // The setting reads every page.
    app::ApplicationConfig full = Config();
    full.fullWalk = true;
    EXPECT_EQ(DownloadAfresh(uid, full).feed, 3);
    EXPECT_FALSE(App().LastWalk().caughtUp);
}

TEST_F(KeepUpTest, ASongDeletedOnTheServiceIsKeptAndCountedInTheStatusBar) {
    const std::string uid = "00000000000w0002";
    Service().AddUser(uid, Newest(uid, kSongs));
    DownloadAfresh(uid, Config());
    fake::User without = Newest(uid, kSongs);
    without.songs.erase(without.songs.begin() + 20);  // song 5
    Service().AddUser(uid, without);

    // The walk alone says so, and writes nothing.
    UseConfig(Config());
    LookUpAndWalk(uid);
    EXPECT_EQ(Status(), "解析结束：列出 24 首，共 24 首；服务器上已不存在 1 首（保留在本地）");
    EXPECT_EQ(backup::DownloadRecord::Load(Folder()).Find(Numbered(uid, 5).shareId)->missingSince,
              std::nullopt);

    app::ApplicationConfig config = Config();
    config.playlist = true;
    const Asked asked = DownloadAfresh(uid, config);
    EXPECT_EQ(asked.feed, 3);
    EXPECT_EQ(asked.media, 0);
    EXPECT_EQ(App().LastDownload().gone, 1);
    EXPECT_EQ(Status(),
              "下载结束：完成 0 首，已有 24 首，失败 0 首；服务器上已不存在 1 首（保留在本地）；"
              "播放列表：常来.m3u8");
    EXPECT_TRUE(fs::exists(Folder() / "曲51.m4a"));
    EXPECT_EQ(backup::DownloadRecord::Load(Folder()).Find(Numbered(uid, 5).shareId)->missingSince,
              backup::Today());
    std::ifstream in(Folder() / "常来.m3u8", std::ios::binary);
    const std::string playlist((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(playlist.ends_with("\n曲51.m4a\n")) << playlist;

    // The next run catches up again, and still counts it.
    const Asked next = DownloadAfresh(uid, Config());
    EXPECT_LE(next.feed, 2);
    EXPECT_EQ(App().LastDownload().gone, 1);
}

TEST_F(KeepUpTest, AWalkThatCaughtUpLeavesNoPageForTheDownloadToRead) {
    const std::string uid = "00000000000w0003";
    Service().AddUser(uid, Newest(uid, kSongs));
    DownloadAfresh(uid, Config());
    UseConfig(Config());
    LookUpAndWalk(uid);
    ASSERT_TRUE(App().LastWalk().caughtUp);
    const std::size_t feed = Service().FeedRequests().size();
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    EXPECT_EQ(Service().FeedRequests().size(), feed);
    EXPECT_EQ(Status(), "下载结束：完成 0 首，已有 10 首，失败 0 首");
    const std::optional<backup::DownloadRecord::UserState> user =
        backup::DownloadRecord::Load(Folder()).User(uid);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->nickname, "常来");
    EXPECT_TRUE(user->lastBackupNs);
}

}  // namespace
}  // namespace apptest
