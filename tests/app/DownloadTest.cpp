/*
 * Drives downloads through the fixture's real window and application against the fake service,
 * then checks what lands in the song folder, the row states, the status texts and the download
 * record. Most tests look a user up and walk its songs with LookUpAndWalk, press download through
 * App().OnDownloadSongsClicked and wait with WaitUntilIdle before reading results. Others call
 * backup::DownloadSongs directly on the application's song list, with a folder, QuickRequests and
 * chosen rows, inside a com::ApartmentScope. FilesIn and Media build the expected folder contents:
 * visible files only, and song bodies that begin with a fixed prefix.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QTableWidget>

#include "backup/DownloadRecord.h"
#include "backup/FolderDownload.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "platform/files/FileStatus.h"
#include "platform/net/ConnectionPool.h"
#include "tests/app/AppFixture.h"
#include "tests/app/QuickRequests.h"

namespace fs = std::filesystem;

namespace apptest {
namespace {

using DownloadTest = AppFixture;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string because the
// stream reads nothing.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder's visible files: the songs (the program's record and kept partial files are hidden).
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Names beginning with a dot are skipped, so the map compares song files only.
        if (entry.path().filename().string().starts_with(".")) continue;
        // A subfolder shows as "<folder>" instead of contents, so a stray directory still appears
        // in the comparison.
        files[entry.path().filename().string()] =
            entry.is_regular_file() ? Read(entry.path()) : "<folder>";
    }
    return files;
}

// The song body used by these tests: a fixed five-byte prefix ahead of the text. The explicit
// length keeps the leading zero byte, which a bare C string would stop at.
std::string Media(const std::string& text) { return std::string("\0m4a\xff", 5) + text; }

TEST_F(DownloadTest, SongsLandUnderSafeDistinctNamesAndFailuresAreMarked) {
    const fs::path folder = programDirectory_ / "K歌歌曲";
    fs::create_directory(folder);
    // A file already sits under one of the names the list would produce; the expectation below
    // shows it keeps its bytes.
    std::ofstream(folder / "缺失1.m4a", std::ios::binary) << "earlier good download";
    LookUpAndWalk(kTricky);
    App().OnDownloadSongsClicked();
    WaitUntilIdle();

    // Seven new files plus the pre-existing one: names get a "1" suffix, and the second of two
    // equal names gets " (2)".
    EXPECT_EQ(FilesIn(folder), (std::map<std::string, std::string>{
                                   {"a b c1.m4a", Media("alpha")},
                                   {"同名1.m4a", Media("first twin")},
                                   {"同名1 (2).m4a", Media("second twin")},
                                   {"___.._逃出1.m4a", Media("escape")},
                                   {"歌 曲_11.m4a", Media("slash")},
                                   {"缺失1.m4a", "earlier good download"},
                                   {"大写1.m4a", Media("upper")},
                                   {"_nul.x1.m4a", Media("device")},
                               }));
    // Only the song folder should sit in the program folder, so a size of one rules out files
    // written beside it.
    EXPECT_EQ(FilesIn(programDirectory_).size(), 1u) << "nothing written beside the folder";
    std::vector<std::string> states;
    for (const auto& row : Rows()) states.push_back(row[3]);
    // Seven rows finish and three fail, which matches the counts in the summary below.
    EXPECT_EQ(states, (std::vector<std::string>{"下载完成", "下载完成", "下载完成", "下载完成",
                                                "下载完成", "下载失败", "下载失败", "下载完成",
                                                "下载失败", "下载完成"}));
    // The folder box shows the folder the download actually used.
    EXPECT_EQ(Utf8(Ops().EditText("编辑框1")), folder.string());
    EXPECT_EQ(Status(), "下载结束：完成 7 首，已有 0 首，失败 3 首；7 首未写入标签");
}

// Rows {7, 2, 2, 10, -1} on a ten-row list resolve to rows 2 and 7 once each. That makes two
// downloads, so the progress count starts at "0/2", not "0/5".
TEST_F(DownloadTest, AChoiceOfRowsDownloadsThoseRowsOnlyAndLeavesTheOthersAsTheyWere) {
    LookUpAndWalk(kTenSongs);
    const fs::path folder = programDirectory_ / "chosen";
    std::vector<std::string> statuses;
    com::ApartmentScope apartment;
    // Out of order, twice and out of range: each listed row once, the rest ignored.
    const backup::DownloadReport report = backup::DownloadSongs(
        {.folder = folder,
         .run = {.requests = QuickRequests(),
                 .pool = net::ConnectionPool::Create(),
                 .rows = std::vector<int>{7, 2, 2, 10, -1},
                 .status = [&statuses](const Text& text) { statuses.push_back(Utf8(text)); }}},
        *App().Songs(), {});
    EXPECT_EQ(report.downloaded, 2);
    EXPECT_EQ(FilesIn(folder), (std::map<std::string, std::string>{{"第3首1.m4a", "media 3"},
                                                                   {"第8首1.m4a", "media 8"}}));
    std::vector<std::string> states;
    for (int row = 0; row < App().Songs()->Size(); ++row) {
        states.push_back(Utf8(App().Songs()->Row(row)->state));
    }
    // Unchosen rows keep the state the walk left them in.
    std::vector<std::string> expected(10, "等待下载");
    expected[2] = expected[7] = "下载完成";
    EXPECT_EQ(states, expected);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "下载中 0/2");
    EXPECT_EQ(statuses.back(), "下载结束：完成 2 首，已有 0 首，失败 0 首");

    // A folder that cannot be made fails the chosen rows only.
    std::ofstream(programDirectory_ / "a file") << "x";
    // The folder would lie under a regular file, so it cannot be created; only row 0, the chosen
    // one, turns to failed, and row 1 is untouched.
    const backup::DownloadReport failed =
        backup::DownloadSongs({.folder = programDirectory_ / "a file" / "songs",
                               .run = {.requests = QuickRequests(),
                                       .pool = net::ConnectionPool::Create(),
                                       .rows = std::vector<int>{0}}},
                              *App().Songs(), {});
    EXPECT_EQ(failed.failed, 1);
    EXPECT_EQ(Utf8(App().Songs()->Row(0)->state), "下载失败");
    EXPECT_EQ(Utf8(App().Songs()->Row(1)->state), "等待下载");
}

// The feed may give a song no share id: the song is recorded by its media address, so every run
// after the first finds it there, even beside another song of its title.
TEST_F(DownloadTest, SongsWithoutAShareIdAreRecordedByTheirAddressAndNeverCopied) {
    Service().AddUser(
        "00000000000000d2",
        fake::User{.nickname = Text("n"),
                   .songs = {{.title = Text("x"), .shareId = "nx1", .media = "one"},
                             {.title = Text("y"), .shareId = "nx2", .media = "two"}}});
    // A hand-built list: both rows share one name and carry only the media address as their link,
    // with no share id.
    backup::SongList songs;
    for (const char* id : {"nx1", "nx2"}) {
        songs.Append({{.name = "无号"_gbk,
                       .link = Text(Service().MediaAddress(id)),
                       .state = "等待下载"_gbk}});
    }
    const fs::path folder = programDirectory_ / "songs";
    com::ApartmentScope apartment;
    // Three runs on one folder. The first downloads both songs with two media requests; runs two
    // and three find both songs recorded and present, make no requests and add no copies.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        // Media requests are counted per run as a difference, because one service serves the whole
        // test program.
        const int before = Service().MediaRequests();
        const backup::DownloadReport report = backup::DownloadSongs(
            {.folder = folder,
             .run = {.requests = QuickRequests(), .pool = net::ConnectionPool::Create()}},
            songs, {});
        EXPECT_EQ(report.downloaded, run == 1 ? 2 : 0);
        EXPECT_EQ(report.present, run == 1 ? 0 : 2);
        EXPECT_EQ(Service().MediaRequests() - before, run == 1 ? 2 : 0);
        EXPECT_EQ(FilesIn(folder), (std::map<std::string, std::string>{{"无号1.m4a", "one"},
                                                                       {"无号1 (2).m4a", "two"}}));
    }
}

// Two songs of one title and size, downloaded one at a time: the second is never taken for the
// file the record gives the first, which keeps its entry.
TEST_F(DownloadTest, ASongNeverAdoptsAFileTheRecordGivesAnotherSong) {
    Service().AddUser(
        "00000000000000d3",
        fake::User{.nickname = Text("o"),
                   .songs = {{.title = "同"_gbk, .shareId = "ow1", .media = "aaaa"},
                             {.title = "同"_gbk, .shareId = "ow2", .media = "bbbb"}}});
    LookUpAndWalk("00000000000000d3");
    const fs::path folder = programDirectory_ / "owned";
    com::ApartmentScope apartment;
    // Each call downloads one row into the same folder, so the second call sees the record the
    // first one wrote.
    const auto download = [&](int row) {
        return backup::DownloadSongs({.folder = folder,
                                      .run = {.requests = QuickRequests(),
                                              .pool = net::ConnectionPool::Create(),
                                              .rows = std::vector<int>{row}}},
                                     *App().Songs(), {});
    };
    ASSERT_EQ(download(0).downloaded, 1);
    const backup::DownloadReport second = download(1);
    EXPECT_EQ(second.downloaded, 1);
    // The second song is downloaded, not counted as already there, although "同1.m4a" has its title
    // and size.
    EXPECT_EQ(second.present, 0);
    EXPECT_EQ(FilesIn(folder),
              (std::map<std::string, std::string>{{"同1.m4a", "aaaa"}, {"同1 (2).m4a", "bbbb"}}));
    // The record maps each share id to the file it names, so each song keeps its own file.
    const backup::DownloadRecord record = backup::DownloadRecord::Load(folder);
    ASSERT_TRUE(record.Find("ow1"));
    EXPECT_EQ(record.Find("ow1")->fileName, "同1.m4a");
    ASSERT_TRUE(record.Find("ow2"));
    EXPECT_EQ(record.Find("ow2")->fileName, "同1 (2).m4a");
}

// A media answer that is no song (an error page, a JSON error, nothing) fails its song and says
// why; no file takes its name, the record does not list it, and the next run asks for it again.
TEST_F(DownloadTest, AnAnswerThatIsNoSongFailsItsSongAndIsAskedForAgain) {
    const std::string uid = "00000000000000d4";
    const std::string page =
        "<!DOCTYPE html>\n<html><head><title>403 Forbidden</title></head></html>\n";
    const auto song = [](const char* title, const std::string& id) {
        return fake::Song{.title = codepage::GbkFromUtf8(title), .shareId = id, .media = Media(id)};
    };
    fake::User user{.nickname = Text("n"),
                    .songs = {song("类型", "nb1"), song("网页", "nb2"), song("数据", "nb3"),
                              song("空", "nb4"), song("好", "nb5")}};
    // The four broken answers are an HTML content type, an HTML page body, and a JSON body under
    // an octet-stream type; the fourth comes through SetFault below; the fifth song is left
    // untouched.
    fake::User erring = user;
    erring.songs[0].contentType = "text/html; charset=utf-8";
    erring.songs[1].media = page;
    erring.songs[2] = {.title = "数据"_gbk,
                       .shareId = "nb3",
                       .media = R"({"code": 403, "msg": "link expired"})",
                       .contentType = "application/octet-stream"};
    Service().AddUser(uid, erring);
    // failures = 1: only the first request for media/nb4 misbehaves, with an empty body, so the
    // rerun below gets the song.
    Service().SetFault("media/nb4", {.failures = 1, .body = ""});
    LookUpAndWalk(uid);
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    const fs::path folder = programDirectory_ / "K歌歌曲";
    std::vector<std::string> states, reasons;
    for (int row = 0; row < 5; ++row) {
        states.push_back(Utf8(App().Songs()->Row(row)->state));
        reasons.push_back(Utf8(App().Songs()->Row(row)->detail));
    }
    EXPECT_EQ(states, (std::vector<std::string>{"下载失败", "下载失败", "下载失败", "下载失败",
                                                "下载完成"}));
    EXPECT_EQ(std::vector<std::string>(reasons.begin(), reasons.begin() + 4),
              (std::vector<std::string>{"服务器回答的不是歌曲（text/html）",
                                        "服务器回答的不是歌曲（HTML）",
                                        "服务器回答的不是歌曲（JSON）", "服务器回答为空"}));
    EXPECT_EQ(FilesIn(folder), (std::map<std::string, std::string>{{"好1.m4a", Media("nb5")}}));
    std::vector<std::string> hidden;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The record's own files start with ".karaoke-downloads."; any other dotted name would be
        // a leftover partial download.
        if (name.starts_with(".") && !name.starts_with(".karaoke-downloads.")) {
            hidden.push_back(name);
        }
    }
    EXPECT_EQ(hidden, std::vector<std::string>{}) << "a partial file was kept";
    // Only the good fifth song was recorded.
    EXPECT_EQ(backup::DownloadRecord::Load(folder).size(), 1u);

    // Once the service sends the songs, the next run fetches them.
    Service().AddUser(uid, user);
    const int before = Service().MediaRequests();
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    EXPECT_EQ(Service().MediaRequests() - before, 4);
    EXPECT_EQ(FilesIn(folder).size(), 5u);
    EXPECT_EQ(FilesIn(folder)["网页1.m4a"], Media("nb2"));
}

// An earlier version took an error page for a song and recorded it: the next run fetches the
// song again and puts it in the page's place.
TEST_F(DownloadTest, AnErrorPageRecordedAsASongIsFetchedAgain) {
    const std::string uid = "00000000000000d5";
    Service().AddUser(
        uid, fake::User{
                 .nickname = Text("n"),
                 .songs = {{.title = Text("old"), .shareId = "nb6", .media = Media("the song")}}});
    const fs::path folder = programDirectory_ / "K歌歌曲";
    fs::create_directories(folder);
    const std::string page = "<html><body><h1>403 Forbidden</h1></body></html>";
    // An HTML page sits under the song's file name, and the record lists it with the page's own
    // size, so name and size both match.
    std::ofstream(folder / "old1.m4a", std::ios::binary) << page;
    {
        backup::DownloadRecord earlier(folder);
        ASSERT_TRUE(earlier.Put({.shareId = "nb6",
                                 .fileName = "old1.m4a",
                                 .link = Service().MediaAddress("nb6"),
                                 .size = page.size()}));
        ASSERT_TRUE(earlier.Save());
    }
    LookUpAndWalk(uid);
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    EXPECT_EQ(Rows()[0][3], "下载完成");
    // The song's bytes replace the page under the same name.
    EXPECT_EQ(FilesIn(folder),
              (std::map<std::string, std::string>{{"old1.m4a", Media("the song")}}));
}

TEST_F(DownloadTest, WithThePlaylistSetADownloadWritesTheUsersPlaylist) {
    app::ApplicationConfig config = DefaultConfig();
    config.playlist = true;
    UseConfig(std::move(config));
    LookUpAndWalk(kTenSongs);
    App().OnDownloadSelectedSongsSelected();  // nothing chosen: nothing runs
    WaitUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(programDirectory_ / "K歌歌曲"));
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    // With the playlist on, the status also names the playlist file written into the song folder.
    EXPECT_EQ(Status(),
              "下载结束：完成 10 首，已有 0 首，失败 0 首；10 首未写入标签；播放列表：十首.m3u8");
    const std::string playlist = Read(programDirectory_ / "K歌歌曲" / "十首.m3u8");
    // Each entry is an EXTINF line with length -1 and the title, followed by the file name
    // relative to the folder.
    EXPECT_TRUE(playlist.starts_with("#EXTM3U\n#EXTINF:-1,第1首\n第1首1.m4a\n#EXTINF:-1,第2首\n"))
        << playlist;
    EXPECT_TRUE(playlist.ends_with("#EXTINF:-1,第10首\n第10首1.m4a\n")) << playlist;
}

TEST_F(DownloadTest, SongFilesAreDatedWhenPostedAndTheFolderGetsTheAvatarUnlessSetOtherwise) {
    const struct {
        const char* name;
        bool postedTimes;
        bool writeCover;
    } cases[] = {{"as the settings default", true, true},
                 {"mtime=false cover=false", false, false}};
    const fs::path folder = programDirectory_ / "K歌歌曲";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        app::ApplicationConfig config = DefaultConfig();
        config.postedTimes = c.postedTimes;
        config.writeCover = c.writeCover;
        UseConfig(std::move(config));
        LookUpAndWalk(kTenSongs);
        App().OnDownloadSongsClicked();
        WaitUntilIdle();
        EXPECT_EQ(Status(), "下载结束：完成 10 首，已有 0 首，失败 0 首；10 首未写入标签");
        // Peek reads the record without keeping it; SongsOf returns the entries recorded for that
        // UID.
        const std::vector<backup::DownloadRecord::Entry> songs =
            backup::DownloadRecord::Peek(folder).SongsOf(kTenSongs);
        ASSERT_EQ(songs.size(), 10u);
        for (const backup::DownloadRecord::Entry& song : songs) {
            const std::optional<files::FileStatus> written =
                files::StatusAt(folder / song.fileName);
            ASSERT_TRUE(written && song.posted);
            // Posted times are in seconds and file times in nanoseconds, so a song posted at 1
            // gets modifiedNs 1'000'000'000 when dating is on; with dating off, the two must
            // differ.
            EXPECT_EQ(written->stamp.modifiedNs == *song.posted * 1'000'000'000, c.postedTimes)
                << song.fileName;
        }
        EXPECT_EQ(fs::exists(folder / "cover.png"), c.writeCover);
        if (c.writeCover) {
            // The cover is the avatar bytes the fake service serves.
            EXPECT_EQ(Read(folder / "cover.png"), fake::AvatarPng());
        }
    }
}

TEST_F(DownloadTest, ProgressShowsTheSongCountAndThePercentage) {
    LookUpAndWalk(kTenSongs);
    statusTexts_.clear();
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    std::vector<std::string> statusTexts;
    for (const QString& text : statusTexts_) statusTexts.push_back(text.toStdString());
    // Twelve texts: "下载中 0/10" through "下载中 10/10" make eleven, then the closing summary.
    ASSERT_EQ(statusTexts.size(), 12u);
    EXPECT_EQ(statusTexts.front(), "下载中 0/10");
    EXPECT_EQ(statusTexts[10], "下载中 10/10");
    EXPECT_EQ(statusTexts.back(), "下载结束：完成 10 首，已有 0 首，失败 0 首；10 首未写入标签");
    for (int n = 1; n <= 10; ++n) {
        EXPECT_EQ(Read(programDirectory_ / "K歌歌曲" / ("第" + std::to_string(n) + "首1.m4a")),
                  "media " + std::to_string(n));
    }
}

TEST_F(DownloadTest, ARowShowsItsPercentageWhileItsSongArrives) {
    Service().AddUser(
        "00000000000000d1",
        fake::User{.nickname = Text("big"),
                   .songs = {fake::Song{
                       .title = Text("big"), .shareId = "big1", .generatedMediaBytes = 3000000}}});
    LookUpAndWalk("00000000000000d1");
    std::vector<QString> states;
    auto* list = Window().findChild<QTableWidget*>(QStringLiteral("超级列表框1"));
    QObject::connect(list, &QTableWidget::itemChanged, [&](QTableWidgetItem* item) {
        // A cell's tooltip changes it too; its text is what counts here.
        if (item->column() == 3 && (states.empty() || states.back() != item->text())) {
            states.push_back(item->text());
        }
    });
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    // At least one percentage and the final state; the text just before "下载完成" must be "100%".
    ASSERT_GE(states.size(), 2u);
    EXPECT_TRUE(states.front().endsWith('%')) << states.front().toStdString();
    EXPECT_EQ(states[states.size() - 2], QStringLiteral("100%"));
    EXPECT_EQ(states.back(), QStringLiteral("下载完成"));
    const std::string file = Read(programDirectory_ / "K歌歌曲" / "big1.m4a");
    ASSERT_EQ(file.size(), 3000000u);
    // Samples every 99991st byte of the three million against GeneratedByte instead of comparing
    // them all.
    for (std::size_t i = 0; i < file.size(); i += 99991) {
        ASSERT_EQ(file[i], fake::GeneratedByte(i)) << i;
    }
}

TEST_F(DownloadTest, AFolderThatCannotBeMadeFailsEveryRowAndSaysWhy) {
    // A regular file takes the song folder's name, so the folder cannot be made.
    std::ofstream(programDirectory_ / "K歌歌曲") << "a file of the user";
    LookUpAndWalk(kOneSong);
    const int mediaRequests = Service().MediaRequests();
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    EXPECT_EQ(Read(programDirectory_ / "K歌歌曲"), "a file of the user");
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0][3], "下载失败");
    EXPECT_EQ(Status(),
              "下载目录无法创建（已有同名文件）：" + (programDirectory_ / "K歌歌曲").string());
    // No media was requested, because the failure comes before any fetch.
    EXPECT_EQ(Service().MediaRequests(), mediaRequests);
}

TEST_F(DownloadTest, AnEmptyListMakesNoFolder) {
    // The folder box starts as "*"; afterwards it shows the default folder, although nothing was
    // created.
    Ops().SetEditText("编辑框1", Text("*"));
    TypeUid(kNoSongs);
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    // A user without songs gets a message instead of a download.
    EXPECT_EQ(Messages(), std::vector<std::string>{"该用户没有歌曲"});
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(fs::exists(programDirectory_ / "K歌歌曲"));
    EXPECT_EQ(Utf8(Ops().EditText("编辑框1")), (programDirectory_ / "K歌歌曲").string());
}

}  // namespace
}  // namespace apptest
