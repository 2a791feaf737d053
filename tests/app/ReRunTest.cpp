// Downloads run again and again into one folder: only what is missing is fetched, a song that
// broke off is continued, files the program did not write are left alone, and every song is
// tagged.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "backup/Playlist.h"
#include "platform/codepage/CodePage.h"
#include "tests/app/AppFixture.h"

namespace fs = std::filesystem;

namespace apptest {
namespace {

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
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

// `count` songs "曲<n>" with share ids <prefix><n> and media "<prefix><n> media".
fake::User Numbered(const std::string& prefix, int count) {
    fake::User user{.nickname = "重来"_gbk};
    for (int n = 1; n <= count; ++n) {
        const std::string id = prefix + std::to_string(n);
        user.songs.push_back(
            {.title = "曲"_gbk + Text(std::to_string(n)), .shareId = id, .media = id + " media"});
    }
    return user;
}

class ReRunTest : public AppFixture {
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
};

TEST_F(ReRunTest, ASecondRunFetchesOnlyWhatIsMissing) {
    const std::string uid = "00000000000000r1";
    Service().AddUser(uid, Numbered("ra", 4));
    LookUpAndWalk(uid);
    Download();
    const auto first = Songs(Folder());
    ASSERT_EQ(first.size(), 4u);

    // Everything there: nothing is fetched, every song is counted as there.
    int before = Service().MediaRequests();
    Download();
    EXPECT_EQ(Service().MediaRequests(), before);
    EXPECT_EQ(States(), std::vector<std::string>(4, "已下载"));
    EXPECT_EQ(Status(), "下载结束：完成 0 首，已有 4 首，失败 0 首");

    // One song gone: it comes again, whole.
    fs::remove(Folder() / "曲11.m4a");
    before = Service().MediaRequests();
    Download();
    EXPECT_EQ(Service().MediaRequests() - before, 1);
    EXPECT_EQ(Songs(Folder()), first);
    EXPECT_EQ(Status(), "下载结束：完成 1 首，已有 3 首，失败 0 首；1 首未写入标签");

    // Asked to, every song comes again.
    app::ApplicationConfig config = DefaultConfig();
    config.fetchAgain = true;
    UseConfig(std::move(config));
    LookUpAndWalk(uid);
    before = Service().MediaRequests();
    Download();
    EXPECT_EQ(Service().MediaRequests() - before, 4);
    EXPECT_EQ(Songs(Folder()), first);
}

// What the user may do to a song the program wrote. A file changed in any way (its size or its
// time) is theirs: kept as it is and counted as there, even when every song is to be fetched
// again. A link or a folder in its place is no song: the song comes again under a name of its
// own, and the link or folder stays.
TEST_F(ReRunTest, ASongTheUserChangedIsKeptEvenWhenEverySongIsFetchedAgain) {
    const std::string uid = "00000000000000r8";
    Service().AddUser(uid, Numbered("re", 6));
    LookUpAndWalk(uid);
    Download();
    ASSERT_EQ(Songs(Folder()).size(), 6u);
    // The songs the user changed stay, a link and a folder in the places of two.
    const fs::path outside = programDirectory_ / "elsewhere.m4a";
    Write(outside, "the user's other file");
    const auto songFile = [this](int n) { return Folder() / ("曲" + std::to_string(n) + "1.m4a"); };
    std::ofstream(songFile(1), std::ios::binary | std::ios::app) << " and a tag";  // grew
    Write(songFile(2), "re2");                                                     // shrank
    fs::last_write_time(songFile(3), fs::last_write_time(songFile(3)) - std::chrono::hours(1));
    Write(songFile(4), "RE4 MEDIA");  // rewritten, of the same size
    fs::remove(songFile(5));
    fs::create_symlink(outside, songFile(5));
    fs::remove(songFile(6));
    fs::create_directory(songFile(6));
    const std::map<std::string, std::string> changed = {{"曲11.m4a", "re1 media and a tag"},
                                                        {"曲21.m4a", "re2"},
                                                        {"曲31.m4a", "re3 media"},
                                                        {"曲41.m4a", "RE4 MEDIA"}};
    const std::string kept = "已下载（已改动，保留）";

    for (const bool fetchAgain : {false, true}) {
        SCOPED_TRACE(fetchAgain ? "fetching every song again" : "fetching what is missing");
        app::ApplicationConfig config = DefaultConfig();
        config.fetchAgain = fetchAgain;
        UseConfig(std::move(config));
        LookUpAndWalk(uid);
        const int before = Service().MediaRequests();
        Download();
        EXPECT_EQ(Service().MediaRequests() - before, 2);
        EXPECT_EQ(States(),
                  (std::vector<std::string>{kept, kept, kept, kept, "下载完成", "下载完成"}));
        EXPECT_EQ(App().LastDownload().present, 4);
        EXPECT_EQ(App().LastDownload().changed, 4);
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(Folder())) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(".") && entry.is_regular_file() && !entry.is_symlink()) {
                files[name] = Read(entry.path());
            }
        }
        std::map<std::string, std::string> expected = changed;
        expected["曲51 (2).m4a"] = "re5 media";
        expected["曲61 (2).m4a"] = "re6 media";
        EXPECT_EQ(files, expected);
        EXPECT_TRUE(fs::is_symlink(songFile(5)));
        EXPECT_EQ(Read(outside), "the user's other file");
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(songFile(6))));
    }
}

TEST_F(ReRunTest, ASongTheFeedListsWithoutAShareIdIsFoundThereByEveryLaterRun) {
    const std::string uid = "00000000000000r9";
    Service().AddUser(uid, fake::User{.nickname = Text("n"),
                                      .songs = {{.title = "无号"_gbk,
                                                 .shareId = "rn1",
                                                 .media = "rn1 media",
                                                 .listedWithoutShareId = true}}});
    LookUpAndWalk(uid);
    ASSERT_EQ(States(), std::vector<std::string>{"等待下载"});
    Download();
    ASSERT_EQ(States(), std::vector<std::string>{"下载完成"});
    for (int run = 2; run <= 3; ++run) {
        UseConfig(DefaultConfig());
        LookUpAndWalk(uid);
        const int before = Service().MediaRequests();
        Download();
        EXPECT_EQ(Service().MediaRequests(), before) << run;
        EXPECT_EQ(States(), std::vector<std::string>{"已下载"}) << run;
    }
    EXPECT_EQ(Songs(Folder()), (std::map<std::string, std::string>{{"无号1.m4a", "rn1 media"}}));
    // The playlist finds it by the same key.
    EXPECT_EQ(backup::WritePlaylist(Folder(), "n.m3u8", App().Songs()->Rows()).songs, 1);
}

// Songs are listed newest first: a new song of a recorded song's title comes before it. The
// recorded song keeps its name even while its file is gone, and comes back under it.
TEST_F(ReRunTest, ANewSongNeverTakesTheNameOfARecordedSongOfItsTitle) {
    const std::string uid = "0000000000000r10";
    const fake::Song older{.title = Text("same"), .shareId = "rf1", .media = "older"};
    Service().AddUser(uid, fake::User{.nickname = Text("n"), .songs = {older}});
    LookUpAndWalk(uid);
    Download();
    ASSERT_EQ(Songs(Folder()), (std::map<std::string, std::string>{{"same1.m4a", "older"}}));
    fs::remove(Folder() / "same1.m4a");

    Service().AddUser(
        uid,
        fake::User{.nickname = Text("n"),
                   .songs = {{.title = Text("same"), .shareId = "rf0", .media = "newer"}, older}});
    UseConfig(DefaultConfig());
    LookUpAndWalk(uid);
    Download();
    EXPECT_EQ(States(), (std::vector<std::string>{"下载完成", "下载完成"}));
    EXPECT_EQ(Songs(Folder()), (std::map<std::string, std::string>{{"same1.m4a", "older"},
                                                                   {"same1 (2).m4a", "newer"}}));
}

TEST_F(ReRunTest, AReWalkTakesThePresentSongsLinksFromTheRecord) {
    const std::string uid = "00000000000000r4";
    Service().AddUser(uid, Numbered("rd", 4));
    LookUpAndWalk(uid);
    const auto listed = Rows();
    Download();
    fs::remove(Folder() / "曲21.m4a");
    Write(Folder() / "曲31.m4a", "cut");

    // In a new session, only the songs not there need their play pages (one the user changed is
    // kept as it is); the rows read as before.
    UseConfig(DefaultConfig());
    auto before = Service().PlayRequests().size();
    LookUpAndWalk(uid);
    auto plays = Service().PlayRequests();
    std::vector<std::string> asked(plays.begin() + static_cast<long>(before), plays.end());
    std::sort(asked.begin(), asked.end());  // side by side, in any order
    EXPECT_EQ(asked, (std::vector<std::string>{"rd2"}));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t row = 0; row < 4; ++row) {
        EXPECT_EQ(rows[row][1], listed[row][1]);
        EXPECT_EQ(rows[row][2], listed[row][2]);
        EXPECT_EQ(rows[row][3], "等待下载");
    }

    // Asked to fetch everything again, the walk reads every play page.
    app::ApplicationConfig config = DefaultConfig();
    config.fetchAgain = true;
    UseConfig(std::move(config));
    before = Service().PlayRequests().size();
    LookUpAndWalk(uid);
    EXPECT_EQ(Service().PlayRequests().size() - before, 4u);
}

TEST_F(ReRunTest, FilesTheProgramDidNotWriteAreAdoptedOnlyWhenTheyAreTheSong) {
    const std::string uid = "00000000000000r2";
    Service().AddUser(uid, Numbered("rb", 3));
    fs::create_directories(Folder());
    // A copy of song 1 from before the record existed, the user's own file named as song 2, and
    // an error page of song 3's very size, as an earlier version wrote it without its record.
    Write(Folder() / "曲11.m4a", "rb1 media");
    Write(Folder() / "曲21.m4a", "my own recording");
    Write(Folder() / "曲31.m4a", "<html>403");
    LookUpAndWalk(uid);
    Download();
    EXPECT_EQ(Songs(Folder()), (std::map<std::string, std::string>{
                                   {"曲11.m4a", "rb1 media"},
                                   {"曲21.m4a", "my own recording"},
                                   {"曲21 (2).m4a", "rb2 media"},
                                   {"曲31.m4a", "<html>403"},
                                   {"曲31 (2).m4a", "rb3 media"},
                               }));
    EXPECT_EQ(States(), (std::vector<std::string>{"已下载", "下载完成", "下载完成"}));
    // The record now knows both songs: the next run fetches nothing.
    const int before = Service().MediaRequests();
    Download();
    EXPECT_EQ(Service().MediaRequests(), before);
    EXPECT_EQ(Songs(Folder())["曲21.m4a"], "my own recording");
}

TEST_F(ReRunTest, ABrokenOffSongIsContinuedAndEndsByteForByte) {
    const std::string uid = "00000000000000r3";
    std::string media(3 << 20, '\0');
    for (std::size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>(i * 7 + i / 4096);
    Service().AddUser(
        uid,
        fake::User{
            .nickname = Text("r"),
            .songs = {
                {.title = Text("big"), .shareId = "rc1", .media = media, .etag = "\"rc1-v1\""}}});
    // Every try is cut a mebibyte in; the next one asks for the rest.
    Service().SetFault("media/rc1", {.failures = 2, .cutAfterBytes = 1 << 20});
    LookUpAndWalk(uid);
    const auto rangesBefore = Service().MediaRanges().size();
    Download();
    EXPECT_EQ(States(), std::vector<std::string>{"下载完成"});
    ASSERT_EQ(Songs(Folder()).size(), 1u);
    EXPECT_TRUE(Read(Folder() / "big1.m4a") == media) << "the bytes differ";
    const auto ranges = Service().MediaRanges();
    ASSERT_EQ(ranges.size() - rangesBefore, 3u);
    EXPECT_EQ(ranges[rangesBefore], "");
    EXPECT_EQ(ranges[rangesBefore + 1], "bytes=1048576-");
    EXPECT_EQ(ranges[rangesBefore + 2], "bytes=1048576-");  // the second cut sent nothing new
    EXPECT_FALSE(fs::exists(Folder() / ".rc1.m4a.part"));
}

// `song` with `extra` bytes more in its media box, which must be its last box.
std::string WithLongerMedia(std::string song, std::size_t extra) {
    const std::size_t box = song.rfind("mdat") - 4;
    const std::uint64_t size = song.size() - box + extra;
    for (int i = 0; i < 4; ++i) song[box + i] = static_cast<char>(size >> (24 - 8 * i));
    return song + std::string(extra, '\x5a');
}

// A song whose movie box stands last is tagged in place; a large faststart one is rewritten
// whole beside it, and that copy is what takes the song's name.
TEST_F(ReRunTest, EverySongCarriesTitleSingerCoverDateAndPage) {
    const struct {
        const char* fixture;
        std::string uid;
        std::string shareId;
        std::string title;
        std::size_t extraMedia;
    } cases[] = {{"plain.m4a", "00000000000000r4", "rd1", "七里香 한", 0},
                 {"faststart.m4a", "00000000000000r7", "rd7", "稻香 한", 2 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string fixture = Read(fs::path(KARAOKE_TAG_FIXTURES) / c.fixture);
        ASSERT_FALSE(fixture.empty());
        const std::string mp4 = c.extraMedia ? WithLongerMedia(fixture, c.extraMedia) : fixture;
        Service().AddUser(c.uid, fake::User{.nickname = codepage::GbkFromUtf8("歌手 🎤"),
                                            .songs = {{.title = codepage::GbkFromUtf8(c.title),
                                                       .shareId = c.shareId,
                                                       .media = mp4}}});
        fs::remove_all(Folder());
        LookUpAndWalk(c.uid);
        Download();
        ASSERT_EQ(States().back(), "下载完成");
        const fs::path song = Folder() / (c.title + "1.m4a");
        TagLib::MP4::File file(song.c_str());
        ASSERT_TRUE(file.isValid());
        TagLib::MP4::Tag* tag = file.tag();
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->title().to8Bit(true), c.title);
        EXPECT_EQ(tag->artist().to8Bit(true), "歌手 🎤");
        EXPECT_EQ(tag->item("aART").toStringList().toString().to8Bit(true), "歌手 🎤");
        EXPECT_EQ(tag->item("\251day").toStringList().toString().to8Bit(true), "2020-09-13");
        EXPECT_EQ(tag->item("\251cmt").toStringList().toString().to8Bit(true),
                  "https://" + Service().Host() + "/play?s=" + c.shareId);
        const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
        ASSERT_EQ(covers.size(), 1u);
        EXPECT_EQ(covers.front().format(), TagLib::MP4::CoverArt::PNG);
        // Neither the partial file nor a tagged copy is left beside the song.
        for (const auto& entry : fs::directory_iterator(Folder())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(!name.starts_with(".") || name.starts_with(".karaoke-downloads")) << name;
        }
        // The record keeps the tagged file's size, so the next run finds it whole.
        const int before = Service().MediaRequests();
        Download();
        EXPECT_EQ(Service().MediaRequests(), before);
    }
}

TEST_F(ReRunTest, EachSongIsTaggedAsTheUserWhoseWalkListedIt) {
    const std::string mp4 = Read(fs::path(KARAOKE_TAG_FIXTURES) / "plain.m4a");
    ASSERT_FALSE(mp4.empty());
    const struct {
        std::string uid;
        std::string nickname;
        std::string title;
    } users[] = {{"00000000000000r5", "标签用户", "第一位的歌"},
                 {"00000000000000r6", "布局", "第二位的歌"}};
    for (const auto& user : users) {
        Service().AddUser(user.uid,
                          fake::User{.nickname = codepage::GbkFromUtf8(user.nickname),
                                     .songs = {{.title = codepage::GbkFromUtf8(user.title),
                                                .shareId = "t" + user.uid,
                                                .media = mp4}}});
        LookUpAndWalk(user.uid);
        WaitForAvatar();
        // A lookup that finds no user leaves the list as it was, but not its songs' singer.
        LookUp(kUnknown);
        TypeUid(user.uid);
        Download();
        ASSERT_EQ(States(), std::vector<std::string>{"下载完成"}) << user.title;
        TagLib::MP4::File file((Folder() / (user.title + "1.m4a")).c_str());
        ASSERT_TRUE(file.isValid()) << user.title;
        EXPECT_EQ(file.tag()->artist().to8Bit(true), user.nickname) << user.title;
        EXPECT_EQ(file.tag()->item("covr").toCoverArtList().size(), 1u) << user.title;
    }
}

}  // namespace
}  // namespace apptest
