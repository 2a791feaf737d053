/*
 * Drives the user lookup through the fixture's application against the fake service and checks
 * what the operator sees. Each test types a UID or address with LookUp and then reads the message
 * boxes, the feed requests made, the paging state, the name box, the avatar label and the status
 * bar. The service keeps its request log across lookups, so counts are taken as a difference from
 * a snapshot made just before. The last test switches the job count to show when the avatar fetch
 * may run beside the walk.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <QLabel>
#include <QPixmap>

#include "platform/codepage/CodePage.h"
#include "tests/app/AppFixture.h"

namespace apptest {
namespace {

using LookupTest = AppFixture;

TEST_F(LookupTest, MessagesFollowTheUidAndWhatTheServiceKnows) {
    // `messages` lists every box the lookup raises, in order; `requested` says whether exactly one
    // feed request must follow, so malformed UIDs are caught before anything is sent.
    struct Case {
        const char* label;
        std::string uid;
        std::vector<std::string> messages;
        bool requested;
    } cases[] = {
        {"empty", "", {"请输入UID"}, false},
        {"15 bytes", kTwentyFive.substr(1), {"uid错误，请重新输入"}, false},
        {"17 bytes", kTwentyFive + "0", {"uid错误，请重新输入"}, false},
        {"unknown user", kUnknown, {"uid输入错误，请重新输入！", "该用户没有歌曲"}, true},
        // Characters that cannot stand in an address name no user and are never sent.
        {"8 double-byte characters",
         "八个双字节字符串",
         {"uid输入错误，请重新输入！", "该用户没有歌曲"},
         false},
        {"a space", "01234567 9abcdef", {"uid输入错误，请重新输入！", "该用户没有歌曲"}, false},
        {"a tab", "01234567\t9abcdef", {"uid输入错误，请重新输入！", "该用户没有歌曲"}, false},
        {"a '&'", "01234567&9abcdef", {"uid输入错误，请重新输入！", "该用户没有歌曲"}, false},
        {"no songs", kNoSongs, {"该用户没有歌曲"}, true},
        {"songs", kTwentyFive, {}, true},
    };
    for (const Case& c : cases) {
        // The fixture collects messages across lookups, so each case starts from an empty list to
        // see only its own.
        messages_.clear();
        const auto requestsBefore = Service().FeedRequests().size();
        LookUp(c.uid);
        EXPECT_EQ(Messages(), c.messages) << c.label;
        EXPECT_EQ(Service().FeedRequests().size() - requestsBefore, c.requested ? 1u : 0u)
            << c.label;
    }
}

TEST_F(LookupTest, AUserWithSongsPreparesTheWalkAndShowsNameAndAvatar) {
    LookUp(kTwentyFive);
    // A lookup asks for page 1 of the feed, logged as "page/uid".
    EXPECT_EQ(Service().FeedRequests().back(), "1/" + kTwentyFive);
    EXPECT_EQ(App().State().SongCount, 25);
    // With ten songs a page, 25 songs give 3 pages; the cursor then rests on page 1, which the
    // lookup has already fetched.
    EXPECT_EQ(App().State().LastPage, 3);
    EXPECT_EQ(App().State().PageCursor, 1);
    EXPECT_EQ(Utf8(Ops().EditText("编辑框1_用户名称")), "小明 K歌");
    WaitForAvatar();
    const auto* avatar = Window().findChild<QLabel*>(QStringLiteral("图片框1"));
    ASSERT_NE(avatar, nullptr);
    // The avatar label always holds a 56×56 picture, whatever size the service sends.
    EXPECT_EQ(avatar->pixmap().size(), QSize(56, 56));
    EXPECT_TRUE(Messages().empty());
}

// An unknown user clears the name box, the count and the pages. A user with no songs still keeps
// its name and avatar.
TEST_F(LookupTest, AnUnknownUserEmptiesNameAndPagesAndAZeroSongUserKeepsItsName) {
    LookUp(kTwentyFive);
    LookUp(kUnknown);
    EXPECT_EQ(Utf8(Ops().EditText("编辑框1_用户名称")), "");
    EXPECT_EQ(App().State().SongCount, 0);
    EXPECT_EQ(App().State().LastPage, 0);

    LookUp(kNoSongs);
    EXPECT_EQ(Utf8(Ops().EditText("编辑框1_用户名称")), "没有歌");
    EXPECT_EQ(App().State().LastPage, 0);
    WaitForAvatar();
    const auto* avatar = Window().findChild<QLabel*>(QStringLiteral("图片框1"));
    EXPECT_EQ(avatar->pixmap().size(), QSize(56, 56));
}

TEST_F(LookupTest, APastedAddressLeavesTheUidAloneInTheBox) {
    // Spaces before the address and a newline after it are dropped, and the `&s=1` that follows
    // the UID ends it.
    const std::string address = "  https://node.example/personal?uid=" + kTwentyFive + "&s=1\n";
    LookUp(address);
    EXPECT_EQ(Utf8(Ops().EditText("编辑框1_uid")), kTwentyFive);
    EXPECT_EQ(App().LastLookup(), backup::LookupOutcome::Found);
    EXPECT_EQ(Service().FeedRequests().back(), "1/" + kTwentyFive);

    // What names no UID is said so, and nothing is asked of the service.
    const auto before = Service().FeedRequests().size();
    // Two addresses from which no single UID follows: nothing after `uid=`, and two `uid=`
    // parameters.
    for (const auto& [typed, message] :
         {std::pair<std::string, std::string>{"https://node.example/p?uid=",
                                              "地址中 uid= 后面没有 UID"},
          {"?uid=" + kTwentyFive + "&uid=" + kTenSongs,
           "地址中有不止一个 uid=，无法确定是哪位用户；请只给出一位用户的地址"}}) {
        messages_.clear();
        TypeUid(typed);
        // Each of the three buttons checks the box on its own, so each must raise the same message
        // once, giving three in all.
        for (void (app::Application::*click)() :
             {&app::Application::OnQueryUserClicked, &app::Application::OnParseSongsClicked,
              &app::Application::OnDownloadSongsClicked}) {
            (App().*click)();
            WaitUntilIdle();
        }
        EXPECT_EQ(Messages(), (std::vector<std::string>(3, message))) << typed;
        EXPECT_EQ(Utf8(Ops().EditText("编辑框1_uid")), typed) << "kept for the operator to mend";
    }
    EXPECT_EQ(Service().FeedRequests().size(), before);
}

TEST_F(LookupTest, TheStatusBarSaysWhatTheLookupWaitsForAndFound) {
    // One 503 answer on page 1 forces a single retry. The delay keeps each stage on screen long
    // enough for the status bar to record it.
    Service().SetFault("feed/" + kTwentyFive + "/1", {.failures = 1, .status = 503});
    // Answers that keep the lookup waiting: none can come with its connection.
    Service().SetAnswerDelay(std::chrono::milliseconds(50));
    LookUp(kTwentyFive);
    Service().SetAnswerDelay(std::chrono::milliseconds(0));
    const std::vector<std::string> found = StatusTexts();
    EXPECT_EQ(found, (std::vector<std::string>{
                         "正在连接…", "等待服务器回答…", "第 1 次重试，1 秒后…", "正在连接…",
                         "等待服务器回答…", "查询完成：歌曲 25 首，共 3 页；尚未备份到此文件夹"}));

    // A failed lookup leaves no earlier user's name or picture beside the new UID.
    WaitForAvatar();
    const auto* avatar = Window().findChild<QLabel*>(QStringLiteral("图片框1"));
    // The picture of the user found just before, kept to show that the failing lookup replaces it.
    const QImage earlier = avatar->pixmap().toImage();
    ASSERT_FALSE(earlier.isNull());
    // Fifteen characters and a trailing "0" make a 16-byte UID.
    const std::string failing = "00000000000fa11";
    Service().AddUser(failing + "0", fake::User{.nickname = Text("x")});
    Service().SetFault("feed/" + failing + "0/1", {.status = 500});
    LookUp(failing + "0");
    EXPECT_EQ(Utf8(Ops().EditText("编辑框1_用户名称")), "");
    EXPECT_NE(avatar->pixmap().toImage(), earlier);
    EXPECT_EQ(StatusTexts().back(), "无法连接服务器：服务器回答 HTTP 500");
}

TEST_F(LookupTest, OddCountsFromTheFeedStayInRange) {
    struct Case {
        double reported;
        int songs;
        int pages;
    } cases[] = {{10.9, 10, 1}, {11, 11, 2}, {-3, -3, 0}, {1e12, 2147483647, 214748365}};
    for (const Case& c : cases) {
        Service().AddUser("0000000000000c0c",
                          fake::User{.nickname = Text("c"), .reportedCount = c.reported});
        LookUp("0000000000000c0c");
        EXPECT_EQ(App().State().SongCount, c.songs) << c.reported;
        EXPECT_EQ(App().State().LastPage, c.pages) << c.reported;
    }
}

// The avatar comes on its own: the walk need not wait for it, the download's cover does, and a
// new lookup or the program's end stops it. With one request at a time the lookup holds until
// it has come, as nothing else may go to the service meanwhile.
TEST_F(LookupTest, TheWalkGoesOnWhileTheAvatarIsOnItsWayExceptOneRequestAtATime) {
    using Clock = std::chrono::steady_clock;
    // A stall this long marks the point past which the walk must have been kept waiting.
    constexpr auto kStall = std::chrono::milliseconds(2500);
    // A stalled answer is given up after kStall, and the avatar asked for again, well within
    // the avatar's bounds.
    const auto configFor = [this, kStall](int jobs) {
        app::ApplicationConfig config = DefaultConfig();
        config.jobs = jobs;
        config.requests.slowWindow = kStall;
        // Both deadlines are four times the stall, so giving up once on the avatar and asking
        // again stays within them.
        config.requests.pageDeadline = 4 * kStall;
        config.requests.lookupDeadline = 4 * kStall;
        return config;
    };
    std::ifstream fixture(std::filesystem::path(KARAOKE_TAG_FIXTURES) / "plain.m4a",
                          std::ios::binary);
    // A real m4a is served as the song's media so that the download can take a cover tag.
    const std::string mp4(std::istreambuf_iterator<char>(fixture), {});
    ASSERT_FALSE(mp4.empty());
    for (const int jobs : {4, 1}) {
        SCOPED_TRACE(jobs);
        UseConfig(configFor(jobs));
        // A UID for each job count, so the two passes share no service state.
        const std::string uid = "00000000000a0ba" + std::to_string(jobs);
        Service().AddUser(uid, fake::User{.nickname = "等头像"_gbk,
                                          .songs = {{.title = "歌"_gbk,
                                                     .shareId = "av" + std::to_string(jobs),
                                                     .media = mp4}}});
        // The first avatar request stalls before any byte comes and the second one answers, which
        // is why two answers are counted.
        Service().SetFault("avatar/" + uid, {.failures = 1, .stallAfterBytes = 0});

        const auto start = Clock::now();
        LookUp(uid);
        EXPECT_EQ(App().LastLookup(), backup::LookupOutcome::Found);
        EXPECT_EQ(Utf8(Ops().EditText("编辑框1_用户名称")), "等头像");
        // With several jobs the lookup returns while the avatar is still on its way. With one job
        // the lookup waits for it first.
        EXPECT_EQ(App().AvatarPending(), jobs > 1);
        const std::size_t rowsBefore = Rows().size();
        App().OnParseSongsClicked();
        WaitUntilIdle();
        EXPECT_EQ(Rows().size(), rowsBefore + 1);
        // Several jobs let the walk finish inside the stall. One job cannot, since the avatar
        // request holds the only slot until it is given up.
        if (jobs > 1) {
            EXPECT_LT(Clock::now() - start, kStall);
        } else {
            EXPECT_GE(Clock::now() - start, kStall);
        }

        App().OnDownloadSongsClicked();
        WaitUntilIdle();
        // The download's cover waits for the avatar, so by the end both avatar requests have been
        // answered.
        EXPECT_EQ(Service().Answers("avatar/" + uid), 2);
        const auto song = programDirectory_ / "K歌歌曲" / "歌1.m4a";
        ASSERT_TRUE(std::filesystem::exists(song));
        EXPECT_EQ(Rows().back()[3], "下载完成");
        TagLib::MP4::File file(song.c_str());
        ASSERT_NE(file.tag(), nullptr);
        // The avatar becomes the downloaded song's single cover picture.
        EXPECT_EQ(file.tag()->item("covr").toCoverArtList().size(), 1u);
        EXPECT_FALSE(App().AvatarPending());
        const auto* avatar = Window().findChild<QLabel*>(QStringLiteral("图片框1"));
        EXPECT_EQ(avatar->pixmap().size(), QSize(56, 56));
    }

    // An avatar that never comes: a new lookup stops it and shows its own user's at once, and
    // the program's end stops the next one.
    UseConfig(configFor(4));
    const std::string stalled = "00000000000a0bb0";
    Service().AddUser(stalled, fake::User{.nickname = "不来"_gbk});
    Service().SetFault("avatar/" + stalled, {.stallAfterBytes = 0});
    LookUp(stalled);
    EXPECT_TRUE(App().AvatarPending());
    const auto start = Clock::now();
    // The new lookup stops the stalled fetch, so its own avatar shows well before the stall would
    // have run out.
    LookUp(kTwentyFive);
    WaitForAvatar();
    EXPECT_LT(Clock::now() - start, kStall);
    EXPECT_EQ(Utf8(Ops().EditText("编辑框1_用户名称")), "小明 K歌");
    // The stalled avatar is left pending here, and stopping it falls to the program's end in the
    // fixture's teardown.
    LookUp(stalled);
    EXPECT_TRUE(App().AvatarPending());
}

}  // namespace
}  // namespace apptest
