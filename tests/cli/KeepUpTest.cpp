// download and list run again over a folder that holds the user's songs: only what is new is
// read, songs deleted on the service are kept and named, --full and full_walk read everything.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "backup/DownloadRecord.h"
#include "backup/WalkedUser.h"
#include "platform/codepage/CodePage.h"
#include "tests/cli/CliFixture.h"

namespace fs = std::filesystem;

namespace clitest {
namespace {

using backup::DownloadRecord;

// 35 songs: four feed pages of ten.
constexpr int kSongs = 35;

fake::Song Numbered(const std::string& uid, int n) {
    const std::string id = uid.substr(10) + "s" + std::to_string(n);
    return fake::Song{.title = codepage::GbkFromUtf8("歌" + std::to_string(n)),
                      .shareId = id,
                      .media = Media(id),
                      .posted = 1'600'000'000 + n};
}

// Songs `first` down to 1, newest first, as the feed lists them.
fake::User Newest(const std::string& uid, int first) {
    fake::User user{.nickname = codepage::GbkFromUtf8("常唱")};
    for (int n = first; n >= 1; --n) user.songs.push_back(Numbered(uid, n));
    return user;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliKeepUpTest : public CliFixture {
protected:
    // What one run asked of the service.
    struct Asked {
        int feed = 0;
        std::vector<std::string> play;
        int media = 0;
    };

    // Runs the command line and counts what it asked of the service.
    CliResult RunCounted(const std::vector<std::string>& args, Asked* asked) {
        const std::size_t feed = Service().FeedRequests().size();
        const std::size_t play = Service().PlayRequests().size();
        const int media = Service().MediaRequests();
        CliResult result = Run(args);
        const std::vector<std::string> plays = Service().PlayRequests();
        *asked = {
            .feed = static_cast<int>(Service().FeedRequests().size() - feed),
            .play = std::vector<std::string>(plays.begin() + static_cast<long>(play), plays.end()),
            .media = Service().MediaRequests() - media};
        std::sort(asked->play.begin(), asked->play.end());
        return result;
    }

    // Every page of a user of kSongs songs read (the lookup's and three more), or no more than
    // the lookup's and the one after the page where the walk caught up.
    static void ExpectFeedPages(const Asked& asked, bool everyPage) {
        if (everyPage) {
            EXPECT_EQ(asked.feed, 4);
        } else {
            EXPECT_LE(asked.feed, 2);
        }
    }

    // A first download of `uid` with `songs` songs into the default folder.
    void BackUp(const std::string& uid, int songs = kSongs) {
        Service().AddUser(uid, Newest(uid, songs));
        const CliResult first = Run({"download", uid, "--no-tags"});
        ASSERT_EQ(first.status, 0) << first.err;
    }

    fs::path Folder() const { return currentDirectory_ / "K歌歌曲"; }

    // Sets when the record says a walk last read all of `uid`'s songs.
    void SetLastFullWalk(const std::string& uid, std::chrono::system_clock::time_point when) {
        DownloadRecord record = DownloadRecord::Load(Folder());
        DownloadRecord::UserState user = record.User(uid).value();
        user.lastFullWalkNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        ASSERT_TRUE(record.PutUser(uid, user));
        ASSERT_TRUE(record.Save());
    }

    // The last line of standard output: the result line of a download.
    static std::string ResultLine(const CliResult& result) {
        const std::vector<std::string> lines = Lines(result.out);
        return lines.empty() ? std::string() : lines.back();
    }
};

TEST_F(CliKeepUpTest, ARunWithNothingNewReadsNoFeedPageButTheLookupsAndNoPlayPageOrMedia) {
    const std::string uid = "00000000000k0001";
    BackUp(uid);
    for (int run = 0; run < 2; ++run) {
        Asked asked;
        const CliResult result = RunCounted({"download", uid, "--no-tags"}, &asked);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(asked.feed, 1) << "the lookup's page alone: nothing new on it";
        EXPECT_EQ(asked.play, std::vector<std::string>{});
        EXPECT_EQ(asked.media, 0);
        EXPECT_EQ(ResultLine(result), "下载结束：完成 0 首，已有 10 首，失败 0 首");
        const std::vector<std::string> err = Lines(result.err);
        EXPECT_NE(std::find(err.begin(), err.end(),
                            "解析结束：列出 10 首，共 35 首，其余 25 首已在下载记录中"),
                  err.end())
            << result.err;
    }
    EXPECT_EQ(FilesIn(Folder()).size(), std::size_t{kSongs});
    // The record keeps the user's nickname and when the download ended.
    const std::optional<DownloadRecord::UserState> user = DownloadRecord::Load(Folder()).User(uid);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->nickname, "常唱");
    ASSERT_TRUE(user->lastBackupNs);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    EXPECT_LE(*user->lastBackupNs, std::chrono::nanoseconds(now).count());
    EXPECT_GT(*user->lastBackupNs, std::chrono::nanoseconds(now - std::chrono::hours(1)).count());
}

TEST_F(CliKeepUpTest, NewSongsAloneHaveTheirPlayPagesAndMediaAsked) {
    const std::string uid = "00000000000k0002";
    BackUp(uid);
    const struct {
        int added;
        int feed;  // the lookup's page, those with new songs, and the one after them
    } cases[] = {{1, 2}, {15, 3}};
    int songs = kSongs;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.added) + " new");
        std::vector<std::string> expected;
        for (int n = songs + 1; n <= songs + c.added; ++n) {
            expected.push_back(Numbered(uid, n).shareId);
        }
        std::sort(expected.begin(), expected.end());
        songs += c.added;
        Service().AddUser(uid, Newest(uid, songs));
        Asked asked;
        const CliResult result = RunCounted({"download", uid, "--no-tags"}, &asked);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(asked.play, expected);
        EXPECT_EQ(asked.media, c.added);
        EXPECT_EQ(asked.feed, c.feed);
        EXPECT_TRUE(
            ResultLine(result).starts_with("下载结束：完成 " + std::to_string(c.added) + " 首，"))
            << result.out;
        EXPECT_EQ(FilesIn(Folder()).size(), static_cast<std::size_t>(songs));
    }
}

TEST_F(CliKeepUpTest, ASongDeletedOnTheServiceIsKeptMarkedAndNamedUntilItReappears) {
    const std::string uid = "00000000000k0003";
    BackUp(uid);
    const fake::Song deleted = Numbered(uid, 20);
    fake::User without = Newest(uid, kSongs);
    std::erase_if(without.songs,
                  [&](const fake::Song& song) { return song.shareId == deleted.shareId; });
    Service().AddUser(uid, without);

    // The count no longer adds up: every page is read, and the song is found gone.
    Asked asked;
    const CliResult result =
        RunCounted({"download", uid, "--no-tags", "--verbose", "--playlist"}, &asked);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(asked.feed, 4);
    EXPECT_EQ(asked.media, 0);
    const std::vector<std::string> out = Lines(result.out);
    const auto heading = std::find(out.begin(), out.end(), "服务器上已不存在的歌曲：");
    ASSERT_NE(heading, out.end()) << result.out;
    EXPECT_EQ(*std::next(heading), "歌201.m4a");
    EXPECT_NE(
        std::find(
            out.begin(), out.end(),
            "下载结束：完成 0 首，已有 34 首，失败 0 首；服务器上已不存在 1 首（保留在本地）"),
        out.end())
        << result.out;
    EXPECT_EQ(Read(Folder() / "歌201.m4a"), deleted.media) << "never deleted";
    const std::optional<DownloadRecord::Entry> entry =
        DownloadRecord::Load(Folder()).Find(deleted.shareId);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->missingSince, backup::Today());
    // The playlist keeps it, after the songs the service lists.
    const std::vector<std::string> playlist = Lines(Read(Folder() / "常唱.m3u8"));
    ASSERT_EQ(playlist.size(), 1u + 2u * kSongs);
    EXPECT_EQ(playlist.back(), "歌201.m4a");
    EXPECT_EQ(playlist[playlist.size() - 3], "歌11.m4a");
    EXPECT_EQ(playlist[2], "歌351.m4a");

    // Marked, the song no longer stands in the way of catching up; the summary still names it.
    const CliResult next = RunCounted({"download", uid, "--no-tags", "--playlist"}, &asked);
    EXPECT_LE(asked.feed, 2);
    EXPECT_EQ(ResultLine(next), "播放列表：" + (Folder() / "常唱.m3u8").string() + "（35 首）");
    EXPECT_NE(
        next.out.find(
            "下载结束：完成 0 首，已有 10 首，失败 0 首；服务器上已不存在 1 首（保留在本地）"),
        std::string::npos)
        << next.out;
    // Those the walk did not list follow in the feed's order, their file names as titles.
    std::vector<std::string> expected = playlist;
    for (std::size_t line = 21; line < expected.size(); line += 2) {
        const std::string& file = expected[line + 1];
        expected[line] = "#EXTINF:-1," + file.substr(0, file.size() - 4);
    }
    EXPECT_EQ(Lines(Read(Folder() / "常唱.m3u8")), expected);

    // Back on the service: every page is read again, and the mark goes.
    Service().AddUser(uid, Newest(uid, kSongs));
    const CliResult back = RunCounted({"download", uid, "--no-tags"}, &asked);
    EXPECT_EQ(asked.feed, 4);
    EXPECT_EQ(ResultLine(back), "下载结束：完成 0 首，已有 35 首，失败 0 首");
    EXPECT_EQ(DownloadRecord::Load(Folder()).Find(deleted.shareId)->missingSince, std::nullopt);
}

TEST_F(CliKeepUpTest, AFeedWhoseCountTheRecordCannotExplainIsReadToItsEnd) {
    const struct {
        const char* name;
        // The user's feed now, from the one backed up (kSongs songs, newest first).
        void (*change)(const std::string& uid, fake::User& user);
        const char* resultLine;
    } cases[] = {
        {"an old song pinned first, the new one last",
         [](const std::string& uid, fake::User& user) {
             std::rotate(user.songs.begin(), user.songs.begin() + 30, user.songs.end());
             user.songs.push_back(Numbered(uid, kSongs + 1));
         },
         "下载结束：完成 1 首，已有 35 首，失败 0 首"},
        {"a count grown by a song the feed does not show yet",
         [](const std::string&, fake::User& user) { user.reportedCount = kSongs + 1; },
         "下载结束：完成 0 首，已有 35 首，失败 0 首；未列出 1 首（服务只列出 35 首）"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uid = "00000000000k004" + std::to_string(number++);
        BackUp(uid);
        fake::User user = Newest(uid, kSongs);
        c.change(uid, user);
        Service().AddUser(uid, user);
        Asked asked;
        const CliResult result = RunCounted({"download", uid, "--no-tags"}, &asked);
        EXPECT_EQ(asked.feed, 4);
        EXPECT_EQ(ResultLine(result), c.resultLine) << result.err;
        fs::remove_all(Folder());
    }
}

TEST_F(CliKeepUpTest, ASongPostedDuringAWalkIsFetchedByTheNextRun) {
    const std::string uid = "00000000000k0009";
    Service().AddUser(uid, Newest(uid, kSongs));
    // Posted as the walk asks for page 2: the pages after the lookup's shift by one song. One
    // request at a time, so no later page is answered before the change.
    Service().ChangeUserAtPage(uid, 2, Newest(uid, kSongs + 1));
    const CliResult first = Run({"download", uid, "--no-tags", "-j1"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(ResultLine(first), "下载结束：完成 35 首，已有 0 首，失败 0 首");

    // The same as the next walk catches up: a song posted meanwhile waits for the run after.
    Service().ChangeUserAtPage(uid, 2, Newest(uid, kSongs + 2));
    Asked asked;
    const CliResult second = RunCounted({"download", uid, "--no-tags"}, &asked);
    // Page 2 repeats page 1's last song, which is listed once.
    EXPECT_EQ(ResultLine(second), "下载结束：完成 1 首，已有 18 首，失败 0 首");
    EXPECT_EQ(asked.play, std::vector<std::string>{Numbered(uid, kSongs + 1).shareId});
    const CliResult third = RunCounted({"download", uid, "--no-tags"}, &asked);
    EXPECT_EQ(asked.play, std::vector<std::string>{Numbered(uid, kSongs + 2).shareId});
    EXPECT_EQ(FilesIn(Folder()).size(), std::size_t{kSongs + 2});
    EXPECT_FALSE(third.out.find("服务器上已不存在") != std::string::npos) << third.out;
}

TEST_F(CliKeepUpTest, AFeedThatEndsShortOfItsCountMarksNoSongGone) {
    const std::string uid = "00000000000k0008";
    BackUp(uid);
    fake::User shorter = Newest(uid, kSongs);
    shorter.songs.resize(20);
    shorter.reportedCount = kSongs;
    Service().AddUser(uid, shorter);
    const CliResult result = Run({"download", uid, "--no-tags", "--full"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ResultLine(result),
              "下载结束：完成 0 首，已有 20 首，失败 0 首；未列出 15 首（服务只列出 20 首）");
    for (int n = 1; n <= 15; ++n) {
        EXPECT_EQ(DownloadRecord::Load(Folder()).Find(Numbered(uid, n).shareId)->missingSince,
                  std::nullopt);
    }
}

TEST_F(CliKeepUpTest, OnlyARecentWalkOverEveryPageLetsARunStopEarly) {
    const std::string uid = "00000000000k0005";
    BackUp(uid);
    using std::chrono::days;
    const auto now = std::chrono::system_clock::now();
    const struct {
        const char* name;
        std::function<void()> before;
        bool everyPage;  // else it stops after page 1
    } cases[] = {
        {"walked 6 days ago", [&] { SetLastFullWalk(uid, now - days(6)); }, false},
        {"walked 8 days ago", [&] { SetLastFullWalk(uid, now - days(8)); }, true},
        {"restamped by that walk", [] {}, false},
        {"a walk time ahead of the clock", [&] { SetLastFullWalk(uid, now + days(1)); }, true},
        {"a record of an older version, without users",
         [&] {
             // As an older version writes it: songs without their user, no "users".
             DownloadRecord old(Folder());
             for (int n = 1; n <= kSongs; ++n) {
                 DownloadRecord::Entry entry =
                     DownloadRecord::Load(Folder()).Find(Numbered(uid, n).shareId).value();
                 entry.uid.clear();
                 ASSERT_TRUE(old.Put(entry));
             }
             fs::remove(Folder() / backup::kDownloadRecordName);
             ASSERT_TRUE(old.Save());
         },
         true},
        {"the walk that gave the songs their user", [] {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        Asked asked;
        const CliResult result = RunCounted({"download", uid, "--no-tags"}, &asked);
        EXPECT_EQ(result.status, 0) << result.err;
        ExpectFeedPages(asked, c.everyPage);
        EXPECT_EQ(asked.media, 0);
    }
}

TEST_F(CliKeepUpTest, FullListsAndTheSettingReadEveryPage) {
    const std::string uid = "00000000000k0006";
    BackUp(uid);
    const fs::path settings = SettingsHome() / "config" / "karaoke-downloader";
    fs::create_directories(settings);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string settingsFile;
        bool everyPage;  // else it stops after page 1
        int rows;        // songs listed on standard output
    } cases[] = {
        {"download --full", {"download", uid, "--no-tags", "--full"}, "", true, -1},
        {"full_walk=true", {"download", uid, "--no-tags"}, "full_walk=true\n", true, -1},
        {"list without a folder", {"list", uid}, "", true, kSongs},
        {"list -o", {"list", uid, "-o", "K歌歌曲"}, "", false, 10},
        {"list -o --full", {"list", uid, "-o", "K歌歌曲", "--full"}, "", true, kSongs},
        {"download as before", {"download", uid, "--no-tags"}, "", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(settings / "karaoke-downloader.conf") << c.settingsFile;
        Asked asked;
        const CliResult result = RunCounted(c.args, &asked);
        EXPECT_EQ(result.status, 0) << result.err;
        ExpectFeedPages(asked, c.everyPage);
        if (c.rows >= 0) {
            EXPECT_EQ(Lines(result.out).size(), static_cast<std::size_t>(c.rows));
        }
    }
    fs::remove(settings / "karaoke-downloader.conf");
}

TEST_F(CliKeepUpTest, AListOfTheFolderNamesTheSongsGoneFromTheService) {
    const std::string uid = "00000000000k0007";
    BackUp(uid);
    Service().AddUser(uid, Newest(uid, kSongs - 1));
    // The oldest song is gone: nothing on the first page is new, and the count is one short.
    const CliResult result = Run({"list", uid, "-o", "K歌歌曲"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Lines(result.out).size(), std::size_t{kSongs - 1});
    const std::vector<std::string> err = Lines(result.err);
    EXPECT_NE(std::find(err.begin(), err.end(), "服务器上已不存在 1 首（保留在本地）"), err.end())
        << result.err;
    // A listing writes nothing into the folder.
    EXPECT_EQ(DownloadRecord::Load(Folder()).Find(Numbered(uid, 1).shareId)->missingSince,
              std::nullopt);
}

}  // namespace
}  // namespace clitest
