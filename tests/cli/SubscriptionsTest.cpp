// Subscriptions on the command line: subscribe, unsubscribe, subscriptions and sync.
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "backup/DownloadRecord.h"
#include "platform/codepage/CodePage.h"
#include "tests/cli/CliFixture.h"
#include "tests/support/LocalMinute.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace clitest {
namespace {

// Removing the subscriptions file both before and after each test keeps one test's list from
// leaking into another, since the settings home lies outside the per-test current directory.
class CliSubscriptionsTest : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        fs::remove(SubscriptionsFile());
    }
    void TearDown() override {
        fs::remove(SubscriptionsFile());
        CliFixture::TearDown();
    }

    // Where the command line keeps them: beside the settings file.
    static fs::path SubscriptionsFile() {
        return SettingsHome() / "config" / "karaoke-downloader" / "subscriptions.txt";
    }
    // Writes the raw bytes as given, creating the settings folder first, so tests can control line
    // endings, a byte order mark and invalid UTF-8.
    static void WriteSubscriptions(const std::string& bytes) {
        fs::create_directories(SubscriptionsFile().parent_path());
        testsupport::WriteFileBytes(SubscriptionsFile(), bytes);
    }
    static std::string Subscriptions() { return testsupport::ReadFileBytes(SubscriptionsFile()); }

    // The folder a sync backs `uid` up into by default.
    fs::path UserFolder(const std::string& nickname, const std::string& uid) const {
        return currentDirectory_ / "K歌歌曲" / (nickname + " (" + uid + ")");
    }
};

TEST_F(CliSubscriptionsTest, SubscribeAndUnsubscribeEditOnlyTheUsersLines) {
    WriteSubscriptions("# family\r\n# dad:\r\n" + kTwentyFive + "\r\n");
    const std::size_t feedsBefore = Service().FeedRequests().size();

    // Both valid users are added, even though the third argument is refused; that refusal alone
    // makes the status 2.
    CliResult result =
        Run({"subscribe", kTenSongs, "https://node.example/p?uid=" + kDated + "&lang=zh", "12345"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "已订阅：" + kTenSongs + "\n已订阅：" + kDated + "\n");
    EXPECT_EQ(result.err, "“12345”不是 UID（UID 为 16 个字符）\n");
    // New lines are appended with CR LF, the line ending the file already uses, and the comments
    // stay untouched.
    EXPECT_EQ(Subscriptions(), "# family\r\n# dad:\r\n" + kTwentyFive + "\r\n" + kTenSongs +
                                   "\r\n" + kDated + "\r\n");

    result = Run({"subscribe", kTenSongs});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "已在订阅中：" + kTenSongs + "\n");

    std::ofstream(currentDirectory_ / "gone.txt") << "# leaving\n" << kTwentyFive << "\n";
    // Users can be removed from the arguments and from a batch file alike. A user who is not in
    // the list is reported as such without changing the status.
    result = Run({"unsubscribe", kDated, kNoSongs, "--batch-file", "gone.txt"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "已取消订阅：" + kDated + "\n未订阅：" + kNoSongs + "\n已取消订阅：" +
                              kTwentyFive + "\n");
    EXPECT_EQ(Subscriptions(), "# family\r\n# dad:\r\n" + kTenSongs + "\r\n");
    EXPECT_EQ(Service().FeedRequests().size(), feedsBefore) << "no request to edit the list";
}

TEST_F(CliSubscriptionsTest, AFileThatCannotBeWrittenFailsTheEdit) {
    WriteSubscriptions(kTwentyFive + "\n");
    // Making the file read-only has to turn the subscribe into a status-1 failure that names the
    // file and leaves its bytes unchanged.
    fs::permissions(SubscriptionsFile(), fs::perms::owner_read);
    const CliResult result = Run({"subscribe", kTenSongs});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("karaoke-downloader-cli: 订阅文件 " +
                                       SubscriptionsFile().string() + " 无法写入："))
        << result.err;
    EXPECT_EQ(Subscriptions(), kTwentyFive + "\n");
}

TEST_F(CliSubscriptionsTest, SubscriptionsListsEachUserWithItsLastBackup) {
    CliResult result = Run({"subscriptions"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "没有订阅的用户：" + SubscriptionsFile().string() + "\n");

    WriteSubscriptions(kTenSongs + "\n" + kDated + "\nnot a uid\n" + kTenSongs + "\n");
    // What a backup of the first user into its folder by user left in the record.
    constexpr std::int64_t kBackedUp = 1'764'585'000'000'000'000;  // 2025-12-01
    // Writes a download record that holds the first user's nickname and last backup time, in
    // nanoseconds, into the given folder.
    const auto record = [&](const fs::path& folder, std::int64_t backedUp) {
        fs::create_directories(folder);
        backup::DownloadRecord written(folder);
        ASSERT_TRUE(written.PutUser(kTenSongs, {.nickname = "十首", .lastBackupNs = backedUp}));
        ASSERT_TRUE(written.Save());
    };
    record(UserFolder("十首", kTenSongs), kBackedUp);
    // A folder of another name tells nothing of the user, whatever its record says.
    record(currentDirectory_ / "K歌歌曲" / "其他", kBackedUp + 86'400'000'000'000);

    result = Run({"subscriptions"});
    EXPECT_EQ(result.status, 2);
    // Each line holds the UID, the nickname and the local time of the last backup, all separated
    // by tabs. A user with no record has an empty nickname and "从未备份".
    EXPECT_EQ(result.out, kTenSongs + "\t十首\t" + testsupport::LocalMinute(kBackedUp) + "\n" +
                              kDated + "\t\t从未备份\n");
    EXPECT_EQ(result.err, "karaoke-downloader-cli: 订阅文件 " + SubscriptionsFile().string() +
                              " 第 3 行：“not a uid”不是 UID（UID 为 16 个字符）\n");

    // Another download folder has no backup of them.
    result = Run({"subscriptions", "-o", "elsewhere"});
    EXPECT_EQ(result.out, kTenSongs + "\t\t从未备份\n" + kDated + "\t\t从未备份\n");
}

TEST_F(CliSubscriptionsTest, SyncBacksUpEverySubscribedUserByUserAndSumsUp) {
    // The file has a byte order mark, CR LF line endings, a comment, an unknown user, an address,
    // and a repeated UID.
    WriteSubscriptions("\xEF\xBB\xBF# family\r\n" + kTenSongs + "\r\n" + kUnknown + "\r\n" +
                       "https://node.example/p?uid=" + kDated + "\r\n" + kTenSongs + "\r\n");
    CliResult result = Run({"sync", "--no-tags", "--playlist", "-o", "backup"});
    EXPECT_EQ(result.status, 2) << "a user the service does not know";
    const std::map<std::string, std::string> files = FilesIn(currentDirectory_ / "backup");
    // 18 files: 10 and 6 songs, plus one playlist in each of the two user folders.
    EXPECT_EQ(files.size(), 18u);  // 10 + 6 songs and a playlist each
    EXPECT_EQ(files.at("十首 (" + kTenSongs + ")/第10首1.m4a"), Media("media 10"));
    EXPECT_EQ(files.at("日期 (" + kDated + ")/Hello1.m4a"), Media("dated 4"));
    EXPECT_EQ(files.count("十首 (" + kTenSongs + ")/十首.m3u8"), 1u);
    EXPECT_NE(result.out.find("汇总：\n十首 (" + kTenSongs + ")：下载结束"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\n" + kUnknown + "：uid输入错误，请重新输入！\n日期 (" + kDated +
                              ")：下载结束"),
              std::string::npos)
        << result.out;
    // synced_ holds what the sync reports about each user: three of them, since the repeated UID
    // counts once and the unknown user has an empty nickname.
    ASSERT_TRUE(synced_);
    ASSERT_EQ(synced_->users.size(), 3u);
    EXPECT_EQ(synced_->users[0].nickname, "十首");
    EXPECT_EQ(synced_->users[0].downloaded, 10);
    EXPECT_EQ(synced_->users[1].uid, kUnknown);
    EXPECT_EQ(synced_->users[1].nickname, "");
    EXPECT_EQ(synced_->users[2].uid, kDated);
    EXPECT_EQ(synced_->users[2].downloaded, 6);

    // The next sync finds nothing new.
    synced_.reset();
    const int mediaBefore = Service().MediaRequests();
    // The second run makes no media requests at all, and each known user reports 0 downloaded.
    result = Run({"sync", "--no-tags", "-o", "backup"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(Service().MediaRequests(), mediaBefore);
    ASSERT_TRUE(synced_);
    EXPECT_EQ(synced_->users[0].downloaded, 0);
    EXPECT_EQ(synced_->users[2].downloaded, 0);
}

TEST_F(CliSubscriptionsTest, SyncTellsWhatCameAndWhatWentAndTheListShowsTheBackup) {
    const std::string kChanging = "00000000000000a8";
    // Builds a fake song whose title, share id and media are all derived from the one id.
    const auto song = [](const char* id) {
        return fake::Song{.title = Text(id), .shareId = id, .media = Media(id)};
    };
    fake::User changing{.nickname = codepage::GbkFromUtf8("常变")};
    changing.songs = {song("a8c"), song("a8b"), song("a8a")};
    Service().AddUser(kChanging, changing);
    WriteSubscriptions(kChanging + "\n");
    CliResult result = Run({"sync", "--no-tags"});
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(synced_);
    EXPECT_EQ(synced_->users.at(0).downloaded, 3);
    EXPECT_EQ(synced_->users.at(0).gone, 0);

    result = Run({"subscriptions"});
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    EXPECT_TRUE(lines[0].starts_with(kChanging + "\t常变\t20")) << lines[0];
    // The time field after the nickname is 16 characters long and starts with "20"; its exact text
    // depends on the local clock.
    EXPECT_EQ(lines[0].size(), kChanging.size() + std::string("\t常变\t").size() + 16) << lines[0];

    // A new song came, and one went.
    changing.songs = {song("a8d"), song("a8c"), song("a8a")};
    Service().AddUser(kChanging, changing);
    synced_.reset();
    result = Run({"sync", "--no-tags"});
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(synced_);
    EXPECT_EQ(synced_->users.at(0).nickname, "常变");
    EXPECT_EQ(synced_->users.at(0).downloaded, 1);
    EXPECT_EQ(synced_->users.at(0).gone, 1);
    EXPECT_EQ(FilesIn(UserFolder("常变", kChanging)).size(), 4u) << "nothing is deleted";

    // Nothing new since: the song found gone before is no news (no notice every day for it).
    synced_.reset();
    // Even with --full, a song already found gone is not counted again, although the output still
    // says that 1 song is gone from the server and kept locally.
    result = Run({"sync", "--no-tags", "--full"});
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(synced_);
    EXPECT_EQ(synced_->users.at(0).downloaded, 0);
    EXPECT_EQ(synced_->users.at(0).gone, 0);
    EXPECT_NE((result.out + result.err).find("服务器上已不存在 1 首（保留在本地）"),
              std::string::npos)
        << result.out << result.err;

    // --no-notify: nobody is told what the sync brought.
    changing.songs.insert(changing.songs.begin(), song("a8e"));
    Service().AddUser(kChanging, changing);
    synced_.reset();
    // With --no-notify, a sync that downloads the new a8e still leaves synced_ unset.
    result = Run({"sync", "--no-tags", "--no-notify"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(synced_);
}

TEST_F(CliSubscriptionsTest, NoSubscribedUserIsSaidAndNothingIsAsked) {
    const std::size_t feedsBefore = Service().FeedRequests().size();
    // A missing file, an empty one, and one holding only a byte order mark, a comment and a blank
    // line are all treated as having no subscriptions: status 0, no request and no folder.
    for (const std::optional<std::string> bytes :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("\xEF\xBB\xBF# nobody yet\r\n\r\n")}) {
        if (bytes) WriteSubscriptions(*bytes);
        const CliResult result = Run({"sync"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "没有订阅的用户：" + SubscriptionsFile().string() + "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(synced_);
    }
    EXPECT_EQ(Service().FeedRequests().size(), feedsBefore);
    EXPECT_FALSE(fs::exists(currentDirectory_ / "K歌歌曲"));
}

TEST_F(CliSubscriptionsTest, ABadSubscriptionsFileIsNamedAndItsGoodLinesSynced) {
    // The second line's bytes are not UTF-8, so the whole file is refused with status 2, even
    // though its first line is valid, and nothing is downloaded.
    WriteSubscriptions(kTenSongs + "\n\xC4\xE3\xBA\xC3\n");
    CliResult result = Run({"sync", "--no-tags"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "karaoke-downloader-cli: 订阅文件 " + SubscriptionsFile().string() +
                              " 不是 UTF-8 文本\n");
    EXPECT_FALSE(fs::exists(currentDirectory_ / "K歌歌曲"));

    WriteSubscriptions("uid=\n" + kNoName + "\n");
    result = Run({"sync", "--no-tags"});
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.err.starts_with("karaoke-downloader-cli: 订阅文件 " +
                                       SubscriptionsFile().string() +
                                       " 第 1 行：地址中 uid= 后面没有 UID\n"))
        << result.err;
    EXPECT_EQ(FilesIn(currentDirectory_ / "K歌歌曲").size(), 2u);
}

TEST_F(CliSubscriptionsTest, AStoppedSyncLosesNothingAndTheNextOneGoesOn) {
    // A user whose second song stalls the first time it is asked for, after some of its bytes.
    const std::string kHalted = "00000000000000a7";
    fake::User halted{.nickname = codepage::GbkFromUtf8("中断")};
    halted.songs = {
        fake::Song{.title = Text("one"), .shareId = "a7a", .media = Media("first")},
        fake::Song{.title = Text("two"),
                   .shareId = "a7b",
                   .generatedMediaBytes = 2'000'000,
                   .etag = "\"a7b-1\""},
    };
    Service().AddUser(kHalted, std::move(halted));
    // The first request for a7b's media stalls after 100,000 bytes, so that a partial file exists
    // when the stop comes.
    Service().SetFault("media/a7b", fake::Fault{.failures = 1, .stallAfterBytes = 100'000});
    WriteSubscriptions(kTenSongs + "\n" + kHalted + "\n");

    std::stop_source interrupt;
    CliResult result;
    // The sync runs on its own thread with a stop token. result is written there and is read only
    // after join.
    std::thread command([&] { result = Run({"sync", "--no-tags"}, interrupt.get_token()); });
    const fs::path folder = UserFolder("中断", kHalted);
    // Looks for a non-empty file starting with ".a7b."; the error_code overloads keep this from
    // throwing before the sync has created the folder.
    const auto partialHasBytes = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".a7b.") && entry.file_size(error) > 0) {
                return true;
            }
        }
        return false;
    };
    const bool sawPartial = WaitFor(partialHasBytes);
    // The stop is requested whether or not the wait succeeded, so join always returns.
    interrupt.request_stop();
    command.join();
    ASSERT_TRUE(sawPartial) << "the second song never started";
    // 130 is the exit status reported for a stopped run, and a stopped run also leaves synced_
    // unset.
    EXPECT_EQ(result.status, 130);
    EXPECT_FALSE(synced_) << "a stopped sync tells nothing";
    EXPECT_EQ(FilesIn(UserFolder("十首", kTenSongs)).size(), 10u) << "the first user is kept";

    // The next sync asks nothing again of the first user and resumes the stalled song.
    const int mediaBefore = Service().MediaRequests();
    result = Run({"sync", "--no-tags"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(FilesIn(folder).at("one1.m4a"), Media("first"));
    EXPECT_EQ(FilesIn(folder).at("two1.m4a").size(), 2'000'000u);
    // Only one media request is made, for a7b, and it carries a byte range, which shows that the
    // partial file was resumed rather than restarted.
    EXPECT_EQ(Service().MediaRequests(), mediaBefore + 1);
    EXPECT_TRUE(Service().MediaRanges().back().starts_with("bytes=")) << "resumed";
    ASSERT_TRUE(synced_);
    // The first user has nothing new; for the second, only a7b counts, since a7a finished before
    // the stop.
    EXPECT_EQ(synced_->users[0].downloaded, 0);
    EXPECT_EQ(synced_->users[1].downloaded, 1);
}

}  // namespace
}  // namespace clitest
