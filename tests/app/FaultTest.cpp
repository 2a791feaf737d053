// The walk and the download against a service that misbehaves: every song ends on disk or is
// named with its reason, and nothing waits beyond the request bounds.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QPixmap>

#include "platform/codepage/CodePage.h"
#include "tests/app/AppFixture.h"

namespace apptest {
namespace {

using Clock = std::chrono::steady_clock;

// `count` songs titled "歌<n>" whose share ids start with `prefix`, so that faults set on one
// test's songs never touch another's.
fake::User Songs(const std::string& prefix, int count) {
    fake::User user{.nickname = "故障"_gbk};
    for (int n = 1; n <= count; ++n) {
        const std::string id = prefix + std::to_string(n);
        user.songs.push_back({.title = "歌"_gbk + Text(std::to_string(n)),
                              .shareId = id,
                              .media = "media of " + id});
    }
    return user;
}

// Left-pads `tail` with '0' to sixteen characters, so "f1" becomes "00000000000000f1". The tail
// must be at most sixteen characters long.
std::string Uid(const std::string& tail) { return std::string(16 - tail.size(), '0') + tail; }

class FaultTest : public AppFixture {
protected:
    // Maps each visible file in the program's song folder to its exact bytes, so tests can compare
    // names and contents at once. std::filesystem::directory_iterator throws if the folder does
    // not exist, so call this only after a download has written there.
    std::map<std::string, std::string> Downloaded() const {
        std::map<std::string, std::string> files;
        const auto folder = programDirectory_ / "K歌歌曲";
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // The program's record and kept partial files are hidden; the songs are not.
            if (entry.path().filename().string().starts_with(".")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), {});
        }
        return files;
    }
    // Clicks "下载歌曲" and waits until the application is idle, so that rows, status and files are
    // final when the assertions read them.
    void Download() {
        App().OnDownloadSongsClicked();
        WaitUntilIdle();
    }
};

// Twenty-five songs fill three feed pages. Page 2 answers 503 twice and then serves, so the walk
// must retry it rather than record it as failed.
TEST_F(FaultTest, AFeedPageThatFailsTwiceIsRetriedAndLosesNoSong) {
    const std::string uid = Uid("f1");
    Service().AddUser(uid, Songs("fa", 25));
    Service().SetFault("feed/" + uid + "/2", {.failures = 2, .status = 503});
    LookUpAndWalk(uid);
    EXPECT_EQ(Rows().size(), 25u);
    // There are three answers in all: the two failures plus the one that served.
    EXPECT_EQ(Service().Answers("feed/" + uid + "/2"), 3);
    EXPECT_EQ(StatusTexts(),
              (std::vector<std::string>{"第1页，解析完成", "第2页，解析完成", "第3页，解析完成",
                                        "解析结束：列出 25 首，共 25 首"}));
    EXPECT_TRUE(App().LastWalk().failedPages.empty());
}

// Each case makes page 2 fail for good in a different way. A 500 gets four tries in all, while a
// 404 or an unreadable body is tried once. With page 2's ten songs lost, 15 of the 25 are listed.
TEST_F(FaultTest, APageThatNeverServesIsNamedAndTheWalkGoesOn) {
    struct Case {
        const char* label;
        fake::Fault fault;
        int answers;  // how many tries the page gets
        std::string reason;
    } cases[] = {
        {"500 every time", {.status = 500}, 4, "服务器回答 HTTP 500"},
        {"404 is final", {.status = 404}, 1, "服务器回答 HTTP 404"},
        {"only the wrapper", {.body = "jsonp_callback_01()"}, 1, "回答没有 JSONP 包装"},
        {"no literal", {.body = "jsonp_callback_01(alert(1))"}, 1, "回答不是可读的数据"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own UID and song prefix. The trailing "n" separates the case number
        // from the song number, so one case's share ids never start another case's fault key.
        const std::string uid = Uid("f2" + std::to_string(n));
        const std::string prefix = "fb" + std::to_string(n++) + "n";
        Service().AddUser(uid, Songs(prefix, 25));
        Service().SetFault("feed/" + uid + "/2", c.fault);
        // Cleared so that StatusTexts holds only this case's four lines: page 1, page 2's failure,
        // page 3 and the summary.
        statusTexts_.clear();
        LookUpAndWalk(uid);
        EXPECT_EQ(Rows().size(), 15u);
        ASSERT_EQ(App().LastWalk().failedPages.size(), 1u);
        EXPECT_EQ(App().LastWalk().failedPages[0].page, 2);
        // The reason is turned into UTF-8 so it can be compared with the literals here and built
        // into the expected status line.
        const std::string reason = Utf8(App().LastWalk().failedPages[0].reason);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(Service().Answers("feed/" + uid + "/2"), c.answers);
        const auto texts = StatusTexts();
        ASSERT_EQ(texts.size(), 4u);
        EXPECT_EQ(texts[1], "第2页解析失败：" + reason);
        EXPECT_EQ(texts[3], "解析结束：列出 15 首，共 25 首；解析失败的页：第2页");
    }
}

// A download whose list lacks songs the lookup counted says how many and why, whatever it
// fetched of the songs listed.
TEST_F(FaultTest, ADownloadNamesTheSongsItsListLacks) {
    struct Case {
        const char* label;
        int songs;
        // Overrides the count the service reports for the user. For example, 12 against 10 songs
        // leaves 2 songs unlisted, which the status blames on the service.
        std::optional<double> reportedCount;
        bool pageTwoFails;
        std::string status;
    } cases[] = {
        {"a page that never serves", 25, std::nullopt, true,
         "下载结束：完成 15 首，已有 0 首，失败 0 首；未列出 10 首（第 2 页解析失败）；15 "
         "首未写入标签"},
        {"a count the feed does not reach", 10, 12.0, false,
         "下载结束：完成 10 首，已有 0 首，失败 0 首；未列出 2 首（服务只列出 10 首）；10 "
         "首未写入标签"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string uid = Uid("fc" + std::to_string(n));
        fake::User user = Songs("fl" + std::to_string(n++) + "n", c.songs);
        user.reportedCount = c.reportedCount;
        Service().AddUser(uid, user);
        // A 404 is answered only once, so page 2 fails at its first try.
        if (c.pageTwoFails) Service().SetFault("feed/" + uid + "/2", {.status = 404});
        // With no lookup done yet, the single click runs the lookup, the walk and the download.
        TypeUid(uid);
        Download();
        EXPECT_EQ(Status(), c.status);
    }
}

// "下载歌曲" over a list whose walk lost a page reads that page again first, and only that page:
// while it fails the download still says so, once it serves its songs are listed and downloaded.
TEST_F(FaultTest, DownloadSongsReadsAgainThePagesThatFailedAndOnlyThose) {
    const std::string uid = Uid("fd0");
    Service().AddUser(uid, Songs("fm", 25));
    Service().SetFault("feed/" + uid + "/2", {.status = 404});
    TypeUid(uid);
    Download();
    // Pages 1 and 3 are listed, which is songs 1–10 and 21–25.
    ASSERT_EQ(Rows().size(), 15u);

    // These snapshots let the next checks count only the requests that later clicks cause.
    const auto feeds = Service().FeedRequests().size();
    const auto plays = Service().PlayRequests().size();
    const int media = Service().MediaRequests();
    Download();
    // Feed requests are recorded as "page/uid". The second click reads page 2 alone and asks for
    // no play page or media, because its 15 songs are already on disk.
    EXPECT_EQ(FeedRequestsSince(feeds), std::vector<std::string>{"2/" + uid});
    EXPECT_EQ(Service().PlayRequests().size(), plays);
    EXPECT_EQ(Service().MediaRequests(), media);
    EXPECT_EQ(Status(),
              "下载结束：完成 0 首，已有 15 首，失败 0 首；未列出 10 首（第 2 页解析失败）");

    // From here page 2 serves, as the ten new rows after the next click show.
    Service().SetFault("feed/" + uid + "/2", {.failures = 0});
    Download();
    // The counts are still since the first snapshot, so this is page 2 once per click, two in all.
    EXPECT_EQ(FeedRequestsSince(feeds), (std::vector<std::string>{"2/" + uid, "2/" + uid}));
    EXPECT_EQ(Service().PlayRequests().size() - plays, 10u);
    EXPECT_EQ(Service().MediaRequests() - media, 10);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 25u);
    // The page's songs follow the rows listed before.
    EXPECT_EQ(rows[15][1], "歌11");
    EXPECT_EQ(rows[24][1], "歌20");
    EXPECT_EQ(Status(), "下载结束：完成 10 首，已有 15 首，失败 0 首；10 首未写入标签");

    // Whole now: nothing is read again.
    Download();
    // The list is whole, so this click adds no feed request to the two already counted.
    EXPECT_EQ(FeedRequestsSince(feeds).size(), 2u);
    EXPECT_EQ(Status(), "下载结束：完成 0 首，已有 25 首，失败 0 首");
}

// Every fault is set on feed page 1 of the lookup. The outcome must be Unreachable, with a message
// about the connection rather than about an unknown user.
TEST_F(FaultTest, AnUnreachableServiceIsNotAnUnknownUser) {
    struct Case {
        const char* label;
        fake::Fault fault;
        std::string message;
    } cases[] = {
        {"503 every time", {.status = 503}, "无法连接服务器：服务器回答 HTTP 503"},
        {"403", {.status = 403}, "无法连接服务器：服务器回答 HTTP 403"},
        {"a body that breaks off", {.cutAfterBytes = 40}, ""},
        {"a dripping answer",
         {.drip = true, .dripInterval = std::chrono::milliseconds(300)},
         "无法连接服务器：超时"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string uid = Uid("f3" + std::to_string(n));
        Service().AddUser(uid, Songs("fc" + std::to_string(n++) + "n", 3));
        Service().SetFault("feed/" + uid + "/1", c.fault);
        messages_.clear();
        const auto start = Clock::now();
        LookUp(uid);
        // Whatever the service does, the lookup keeps within its bound (3 s here).
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
        EXPECT_EQ(App().LastLookup(), backup::LookupOutcome::Unreachable);
        ASSERT_EQ(Messages().size(), 1u);
        // A cut-off body can fail in more than one way, so only the common prefix of the message
        // is checked.
        if (c.message.empty()) {
            EXPECT_TRUE(Messages()[0].starts_with("无法连接服务器：")) << Messages()[0];
        } else {
            EXPECT_EQ(Messages()[0], c.message);
        }
        // No feed page counts as read after a lookup that could not reach the service.
        EXPECT_EQ(App().State().LastPage, 0);
    }
}

// The reported count is absurd, so the walk must end at the first empty page, not at the number
// the count implies. Three songs fit on page 1.
TEST_F(FaultTest, ABogusSongCountEndsAtTheFirstEmptyPage) {
    struct Case {
        const char* label;
        double count;
        int lastPageRead;  // the empty page that ends the walk
    } cases[] = {
        {"the largest int", 2147483647.0, 2},
        {"negative", -5.0, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string uid = Uid("f4" + std::to_string(n));
        fake::User user = Songs("fd" + std::to_string(n++) + "n", 3);
        user.reportedCount = c.count;
        Service().AddUser(uid, user);
        const auto before = Service().FeedRequests().size();
        LookUpAndWalk(uid);
        std::vector<int> pages;
        const auto requests = Service().FeedRequests();
        // Takes the page number before the slash, so "2/uid" gives 2.
        for (auto i = before; i < requests.size(); ++i) {
            pages.push_back(std::stoi(requests[i].substr(0, requests[i].find('/'))));
        }
        std::sort(pages.begin(), pages.end());
        // Page 1 once (the walk takes the lookup's), every page up to the empty one, and no
        // more than the four asked for at once beyond it.
        ASSERT_GE(pages.size(), static_cast<std::size_t>(c.lastPageRead));
        // After sorting, the first entries must be exactly 1 up to the empty page, each present.
        for (int page = 1; page <= c.lastPageRead; ++page) EXPECT_EQ(pages[page - 1], page);
        EXPECT_LE(pages.back(), c.lastPageRead + 4);
        // On the sorted list, an adjacent equal pair would mean a page was read twice.
        EXPECT_EQ(std::adjacent_find(pages.begin(), pages.end()), pages.end());
        EXPECT_EQ(Rows().size(), c.count > 0 ? 3u : 0u);
    }
}

// The play page for song 2 always answers 502. After four tries that row stays unresolved, while
// the other rows wait for download.
TEST_F(FaultTest, APlayPageThatFailsLeavesItsRowUnresolved) {
    const std::string uid = Uid("f5");
    Service().AddUser(uid, Songs("fe", 3));
    Service().SetFault("play/fe2", {.status = 502});
    LookUpAndWalk(uid);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    // Row 2's third column stays empty and its status column reads "解析失败".
    EXPECT_EQ(rows[1][2], "");
    EXPECT_EQ(rows[1][3], "解析失败");
    EXPECT_EQ(rows[2][3], "等待下载");
    EXPECT_EQ(Service().Answers("play/fe2"), 4);
    EXPECT_EQ(App().LastWalk().unresolved, 1);
    EXPECT_EQ(Status(), "解析结束：列出 3 首，共 3 首，1 首解析失败");
}

// Every play page answers 404, so no song is written and the song folder must not appear at all.
TEST_F(FaultTest, ADownloadWithNoSongToWriteMakesNoFolder) {
    const std::string uid = Uid("fe0");
    Service().AddUser(uid, Songs("fn", 2));
    Service().SetFault("play/fn1", {.status = 404});
    Service().SetFault("play/fn2", {.status = 404});
    TypeUid(uid);
    Download();
    EXPECT_FALSE(std::filesystem::exists(programDirectory_ / "K歌歌曲"));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][3], "下载失败");
    EXPECT_EQ(rows[1][3], "下载失败");
    EXPECT_EQ(Status(), "下载结束：完成 0 首，已有 0 首，失败 2 首");
}

// One Retry-After is 31536000 seconds (365 × 86400), the other an HTTP date far ahead. The walk
// must still finish within five seconds, and each play page is answered twice: the failure, then
// the success.
TEST_F(FaultTest, RetryAfterIsFollowedButNeverForAYear) {
    const std::string uid = Uid("f6");
    Service().AddUser(uid, Songs("ff", 2));
    Service().SetFault("play/ff1", {.failures = 1, .status = 429, .retryAfter = "31536000"});
    Service().SetFault(
        "play/ff2", {.failures = 1, .status = 503, .retryAfter = "Wed, 21 Oct 2099 07:28:00 GMT"});
    const auto start = Clock::now();
    LookUpAndWalk(uid);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][3], "等待下载");
    EXPECT_EQ(rows[1][3], "等待下载");
    EXPECT_EQ(Service().Answers("play/ff1"), 2);
    EXPECT_EQ(Service().Answers("play/ff2"), 2);
}

TEST_F(FaultTest, ASlowOrHugeAvatarNeverHoldsTheLookup) {
    for (const fake::Fault& fault :
         {fake::Fault{.drip = true, .dripInterval = std::chrono::milliseconds(200)},
          fake::Fault{.invalidBytes = true}, fake::Fault{.status = 500}}) {
        // std::to_string on a bool gives "1" or "0". So drip makes "f710", invalid bytes "f701"
        // and the 500 "f700", padded to "000000000000f710" and so on.
        const std::string uid =
            Uid("f7" + std::to_string(fault.drip) + std::to_string(fault.invalidBytes));
        // substr(13) takes the last three characters, such as "710", which gives the prefix
        // "fg710n".
        Service().AddUser(uid, Songs("fg" + uid.substr(13) + "n", 1));
        Service().SetFault("avatar/" + uid, fault);
        messages_.clear();
        const auto start = Clock::now();
        LookUp(uid);
        // The avatar fault must not slow the lookup or turn it into a failure. The name and song
        // count still appear, and no message is shown.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
        EXPECT_EQ(App().LastLookup(), backup::LookupOutcome::Found);
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(Utf8(Ops().EditText("编辑框1_用户名称")), "故障");
        EXPECT_EQ(App().State().SongCount, 1);
    }
}

// Song 1's media breaks off after 5 bytes once and is fetched again. Song 2's media always answers
// 503, for four tries, and fails.
TEST_F(FaultTest, AMediaAnswerThatBreaksOffOnceIsFetchedAgain) {
    const std::string uid = Uid("f8");
    Service().AddUser(uid, Songs("fh", 2));
    Service().SetFault("media/fh1", {.failures = 1, .cutAfterBytes = 5});
    Service().SetFault("media/fh2", {.status = 503});
    LookUpAndWalk(uid);
    Download();
    // Only song 1 reaches disk, with its full bytes despite the earlier cut.
    EXPECT_EQ(Downloaded(), (std::map<std::string, std::string>{{"歌11.m4a", "media of fh1"}}));
    EXPECT_EQ(Service().Answers("media/fh1"), 2);
    EXPECT_EQ(Service().Answers("media/fh2"), 4);
    const auto rows = Rows();
    EXPECT_EQ(rows[0][3], "下载完成");
    EXPECT_EQ(rows[1][3], "下载失败");
    EXPECT_EQ(Status(), "下载结束：完成 1 首，已有 0 首，失败 1 首；1 首未写入标签");
}

TEST_F(FaultTest, RowsThatShareALinkShareOneTransferAndOneFile) {
    const std::string uid = Uid("f9");
    // Each song twice in the feed under another share id, its play page giving the same link.
    fake::User user = Songs("fi", 3);
    for (int n = 1; n <= 3; ++n) {
        fake::Song again = user.songs[static_cast<std::size_t>(n - 1)];
        again.shareId = "fi" + std::to_string(n) + "again";
        // The copy's play page points at the first song's media address, so the two rows share one
        // link.
        again.link = Service().MediaAddress("fi" + std::to_string(n));
        user.songs.push_back(again);
    }
    Service().AddUser(uid, user);
    LookUpAndWalk(uid);
    ASSERT_EQ(Rows().size(), 6u);
    const int before = Service().MediaRequests();
    Download();
    // Six rows and three links give three media requests, yet every row ends "下载完成".
    EXPECT_EQ(Service().MediaRequests() - before, 3);
    EXPECT_EQ(Downloaded(), (std::map<std::string, std::string>{{"歌11.m4a", "media of fi1"},
                                                                {"歌21.m4a", "media of fi2"},
                                                                {"歌31.m4a", "media of fi3"}}));
    for (const auto& row : Rows()) EXPECT_EQ(row[3], "下载完成");
    EXPECT_EQ(Status(), "下载结束：完成 6 首，已有 0 首，失败 0 首；6 首未写入标签");
}

// Titles are sent raw and read the way a script literal reads them.
TEST_F(FaultTest, TitlesKeepWhatTheFeedSendsRaw) {
    const std::string uid = Uid("fa0");
    fake::User user{.nickname = codepage::GbkFromUtf8("가수 🎤"), .rawTitles = true};
    // As the feed sends them, and as a script literal reads them.
    const std::vector<std::string> sent = {"tab\there", "AC\\DC", "it's", "노래 🎤", "𪚥字"};
    // As a script literal, "AC\DC" loses its backslash to the escape and reads "ACDC". The other
    // titles pass unchanged.
    const std::vector<std::string> titles = {"tab\there", "ACDC", "it's", "노래 🎤", "𪚥字"};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        user.songs.push_back({.title = codepage::GbkFromUtf8(sent[i]),
                              .shareId = "fj" + std::to_string(i),
                              .media = "m"});
    }
    Service().AddUser(uid, user);
    LookUpAndWalk(uid);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    EXPECT_EQ(Utf8(Ops().EditText("编辑框1_用户名称")), "가수 🎤");
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(rows[i][1], titles[i]);
}

// A mebibyte of invalid bytes on feed page 1 must be rejected within three seconds.
TEST_F(FaultTest, AMebibyteOfInvalidBytesIsReadQuicklyAsAServiceFailure) {
    const std::string uid = Uid("fb0");
    Service().AddUser(uid, Songs("fk", 1));
    Service().SetFault("feed/" + uid + "/1", {.invalidBytes = true});
    const auto start = Clock::now();
    LookUp(uid);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // No feed at all says nothing of the user: the service failed, not the UID.
    EXPECT_EQ(App().LastLookup(), backup::LookupOutcome::Unreachable);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"无法连接服务器：回答不是可读的数据"}));
}

}  // namespace
}  // namespace apptest
