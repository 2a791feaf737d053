// Downloads that share their folder: one waits for another and says so, a stop ends the wait,
// a record that cannot be saved fails the download, a song the record lost is adopted by its tag
// rather than copied, and a failed song claims no file name.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/DownloadRecord.h"
#include "platform/codepage/CodePage.h"
#include "platform/files/FolderLock.h"
#include "tests/app/AppFixture.h"
#include "tests/support/FileSizeLimit.h"

namespace fs = std::filesystem;

namespace apptest {
namespace {

const std::string kWaiting = "另一个下载正在使用此目录，等待中…";

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The visible files of a folder with their bytes.
std::map<std::string, std::string> Songs(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(".")) files[name] = Read(entry.path());
    }
    return files;
}

using testsupport::FileSizeLimit;

class SharedFolderTest : public AppFixture {
protected:
    fs::path Folder() const { return programDirectory_ / "K歌歌曲"; }
    void Download() {
        App().OnDownloadSongsClicked();
        WaitUntilIdle();
    }
    std::vector<std::string> States() {
        std::vector<std::string> states;
        for (const auto& row : Rows()) states.push_back(row[3]);
        return states;
    }
    // Starts the download while another holds the folder, and serves the window until it says
    // that it waits.
    void StartWaitingDownload() {
        App().OnDownloadSongsClicked();
        ServeWindowUntil([this] { return Status() == kWaiting; });
    }
};

TEST_F(SharedFolderTest, ADownloadWaitsForAnotherInItsFolderAndSaysSo) {
    const std::string uid = "00000000000000w1";
    Service().AddUser(uid,
                      fake::User{.nickname = Text("w"),
                                 .songs = {{.title = Text("one"), .shareId = "w1", .media = "1"},
                                           {.title = Text("two"), .shareId = "w2", .media = "2"}}});
    LookUpAndWalk(uid);
    fs::create_directories(Folder());
    std::optional<files::FolderLock> other =
        files::FolderLock::Acquire(Folder() / backup::kFolderLockName, {});
    ASSERT_TRUE(other->held());
    const int before = Service().MediaRequests();
    StartWaitingDownload();
    EXPECT_EQ(ButtonText("按钮2_下载"), "停止");
    EXPECT_EQ(Service().MediaRequests(), before) << "a song was fetched while the folder was held";
    EXPECT_EQ(States(), std::vector<std::string>(2, "等待下载"));

    // However old, the lock file is not taken for a kept partial file and swept.
    const fs::path lockFile = Folder() / backup::kFolderLockName;
    fs::last_write_time(lockFile, fs::file_time_type::clock::now() - std::chrono::days(30));
    other.reset();
    WaitUntilIdle();
    EXPECT_EQ(States(), std::vector<std::string>(2, "下载完成"));
    EXPECT_EQ(Status(), "下载结束：完成 2 首，已有 0 首，失败 0 首；2 首未写入标签");
    EXPECT_EQ(Songs(Folder()),
              (std::map<std::string, std::string>{{"one1.m4a", "1"}, {"two1.m4a", "2"}}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockFile)));
}

TEST_F(SharedFolderTest, TheFolderStaysLockedWhileSongsArrive) {
    const std::string uid = "00000000000000w6";
    Service().AddUser(uid, fake::User{.nickname = Text("w"),
                                      .songs = {{.title = Text("slow"),
                                                 .shareId = "w9",
                                                 .generatedMediaBytes = 1 << 20,
                                                 .stall = true}}});
    LookUpAndWalk(uid);
    App().OnDownloadSongsClicked();
    // The song's first bytes have come; the rest never come until the download is stopped.
    ServeWindowUntil([this] { return Rows()[0][3].ends_with("%"); });
    std::stop_source giveUp;
    bool waited = false;
    const files::FolderLock other =
        files::FolderLock::Acquire(Folder() / backup::kFolderLockName, giveUp.get_token(), [&] {
            waited = true;
            giveUp.request_stop();
        });
    EXPECT_FALSE(other.held()) << "the download let go of its folder";
    EXPECT_TRUE(waited);
    App().OnDownloadSongsClicked();  // "停止"
    WaitUntilIdle();
    // Without a validator the server names the song by, the next run cannot continue it.
    EXPECT_EQ(States(), std::vector<std::string>{"已停止"});
}

// What writers that died left in the folder goes when the next download starts; the user's
// files stay.
TEST_F(SharedFolderTest, ADownloadStartsByClearingTheTemporariesDeadWritersLeft) {
    const std::string uid = "00000000000000w8";
    Service().AddUser(
        uid, fake::User{.nickname = Text("w"),
                        .songs = {{.title = Text("one"), .shareId = "w11", .media = "11"}}});
    fs::create_directories(Folder());
    const auto make = [this](const std::string& name, std::chrono::minutes age) {
        std::ofstream(Folder() / name) << name;
        fs::last_write_time(Folder() / name, fs::file_time_type::clock::now() - age);
    };
    const std::string prefixes[] = {".partial-",
                                    std::string(backup::kDownloadRecordName) + ".tmp-"};
    for (int n = 0; n < 1000; ++n) {
        char random[7];
        std::snprintf(random, sizeof random, "%06X", n);
        make(prefixes[n % 2] + random, std::chrono::hours(2));
    }
    const std::set<std::string> users = {"my.partial-abcdef", ".partial-notes.txt", "old song.m4a",
                                         ".partial-live01"};
    for (const std::string& name : users) make(name, std::chrono::hours(2));
    make(".partial-live01", std::chrono::minutes(1));  // a live writer's
    LookUpAndWalk(uid);
    Download();
    EXPECT_EQ(States(), std::vector<std::string>{"下载完成"});
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder())) {
        names.insert(entry.path().filename().string());
    }
    std::set<std::string> expected = users;
    expected.insert({"one1.m4a", std::string(backup::kDownloadRecordName),
                     std::string(backup::kFolderLockName)});
    EXPECT_EQ(names, expected);
}

// A lock file that is no file (or one this user may not read, see FolderLockTest) cannot be
// locked: the download says so and goes on.
TEST_F(SharedFolderTest, ADownloadThatCannotLockItsFolderSaysSoAndGoesOn) {
    const std::string uid = "00000000000000w7";
    Service().AddUser(
        uid, fake::User{.nickname = Text("w"),
                        .songs = {{.title = Text("one"), .shareId = "w10", .media = "10"}}});
    fs::create_directories(Folder() / backup::kFolderLockName);
    LookUpAndWalk(uid);
    Download();
    const std::vector<std::string> said = StatusTexts();
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "下载目录无法加锁：是一个目录；不加锁继续下载"),
              said.end());
    EXPECT_EQ(States(), std::vector<std::string>{"下载完成"});
    EXPECT_EQ(Songs(Folder()), (std::map<std::string, std::string>{{"one1.m4a", "10"}}));
}

TEST_F(SharedFolderTest, TheStopButtonEndsTheWaitForTheFolder) {
    const std::string uid = "00000000000000w2";
    Service().AddUser(uid,
                      fake::User{.nickname = Text("w"),
                                 .songs = {{.title = Text("one"), .shareId = "w3", .media = "1"}}});
    LookUpAndWalk(uid);
    fs::create_directories(Folder());
    const files::FolderLock other =
        files::FolderLock::Acquire(Folder() / backup::kFolderLockName, {});
    ASSERT_TRUE(other.held());
    const int before = Service().MediaRequests();
    StartWaitingDownload();
    App().OnDownloadSongsClicked();  // "停止"
    WaitUntilIdle();
    EXPECT_EQ(ButtonText("按钮2_下载"), "下载歌曲");
    EXPECT_EQ(States(), std::vector<std::string>{"等待下载"});
    EXPECT_EQ(Service().MediaRequests(), before);
    EXPECT_FALSE(fs::exists(Folder() / backup::kDownloadRecordName));
}

TEST_F(SharedFolderTest, ARecordThatCannotBeSavedFailsTheDownloadAndSaysWhy) {
    const std::string uid = "00000000000000w5";
    Service().AddUser(uid,
                      fake::User{.nickname = Text("w"),
                                 .songs = {{.title = Text("one"), .shareId = "w7", .media = "7"},
                                           {.title = Text("two"), .shareId = "w8", .media = "8"}}});
    // A record of many songs from before, larger than a file may grow: the songs still fit.
    constexpr rlim_t kLimit = 64 * 1024;
    fs::create_directories(Folder());
    {
        backup::DownloadRecord earlier(Folder());
        for (int n = 0; n < 2000; ++n) {
            const std::string id = "earlier" + std::to_string(n);
            ASSERT_TRUE(earlier.Put({.shareId = id, .fileName = id + ".m4a", .size = 1}));
        }
        ASSERT_TRUE(earlier.Save());
    }
    const std::string before = Read(Folder() / backup::kDownloadRecordName);
    ASSERT_GT(before.size(), kLimit);
    LookUpAndWalk(uid);
    {
        const FileSizeLimit limit(kLimit);
        Download();
    }
    EXPECT_EQ(Status(),
              "下载结束：完成 2 首，已有 0 首，失败 0 首；2 "
              "首未写入标签；下载记录无法保存：文件超过大小限制");
    EXPECT_EQ(codepage::Utf8FromGbk(App().LastDownload().recordProblem), "文件超过大小限制");
    EXPECT_EQ(Read(Folder() / backup::kDownloadRecordName), before);

    // The next run takes the songs it finds whole into the record.
    Download();
    EXPECT_EQ(Status(), "下载结束：完成 0 首，已有 2 首，失败 0 首");
    EXPECT_TRUE(App().LastDownload().recordProblem.empty());
    EXPECT_EQ(backup::DownloadRecord::Load(Folder()).size(), 2002u);
}

TEST_F(SharedFolderTest, ATaggedSongTheRecordLostIsAdoptedAndNeverCopied) {
    const std::string uid = "00000000000000w3";
    const std::string mp4 = Read(fs::path(KARAOKE_TAG_FIXTURES) / "plain.m4a");
    ASSERT_FALSE(mp4.empty());
    Service().AddUser(uid,
                      fake::User{.nickname = Text("w"),
                                 .songs = {{.title = Text("jia"), .shareId = "w4", .media = mp4},
                                           {.title = Text("yi"), .shareId = "w5", .media = mp4}}});
    LookUpAndWalk(uid);
    Download();
    ASSERT_EQ(States(), std::vector<std::string>(2, "下载完成"));
    const auto tagged = Songs(Folder());
    ASSERT_EQ(tagged.size(), 2u);
    ASSERT_NE(tagged.at("jia1.m4a").size(), mp4.size()) << "the tags change the song's size";

    // The record is lost (a run that could not save it), and the first song's file is replaced
    // by a copy of the second, which names the second song's play page.
    fs::remove(Folder() / backup::kDownloadRecordName);
    fs::copy_file(Folder() / "yi1.m4a", Folder() / "jia1.m4a",
                  fs::copy_options::overwrite_existing);
    Download();
    EXPECT_EQ(States(), (std::vector<std::string>{"下载完成", "已下载"}));
    const auto songs = Songs(Folder());
    EXPECT_EQ(songs.size(), 3u);
    EXPECT_EQ(songs.at("yi1.m4a"), tagged.at("yi1.m4a"));
    EXPECT_EQ(songs.at("jia1.m4a"), tagged.at("yi1.m4a")) << "a file not the song's was replaced";
    EXPECT_EQ(songs.at("jia1 (2).m4a"), tagged.at("jia1.m4a"));
    const backup::DownloadRecord record = backup::DownloadRecord::Load(Folder());
    ASSERT_TRUE(record.Find("w5"));
    EXPECT_EQ(record.Find("w5")->fileName, "yi1.m4a");
    EXPECT_EQ(record.Find("w5")->size, tagged.at("yi1.m4a").size());
}

TEST_F(SharedFolderTest, AFailedSongClaimsNoFileName) {
    const std::string uid = "00000000000000w4";
    Service().AddUser(
        uid, fake::User{.nickname = Text("w"),
                        .songs = {{.title = Text("gone"), .shareId = "w6", .media = "6"}}});
    Service().SetFault("media/w6", {.failures = 1, .status = 404});
    LookUpAndWalk(uid);
    Download();
    ASSERT_EQ(States(), std::vector<std::string>{"下载失败"});
    EXPECT_EQ(backup::DownloadRecord::Load(Folder()).Find("w6"), std::nullopt);

    // The user's own file then stands at the song's name: the next run leaves it alone.
    std::ofstream(Folder() / "gone1.m4a", std::ios::binary) << "my own recording";
    Download();
    EXPECT_EQ(States(), std::vector<std::string>{"下载完成"});
    EXPECT_EQ(Songs(Folder()), (std::map<std::string, std::string>{
                                   {"gone1.m4a", "my own recording"}, {"gone1 (2).m4a", "6"}}));
}

}  // namespace
}  // namespace apptest
