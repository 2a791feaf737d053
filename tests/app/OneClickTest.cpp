// "解析歌曲" and "下载歌曲" do what they need first: the lookup, the walk.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <QTableWidget>

#include "tests/app/AppFixture.h"

namespace fs = std::filesystem;

namespace apptest {
namespace {

using OneClickTest = AppFixture;

TEST_F(OneClickTest, ParseSongsOnAFreshWindowLooksTheUserUpFirst) {
    const auto before = Service().FeedRequests().size();
    TypeUid(kTwentyFive);
    App().OnParseSongsClicked();
    EXPECT_EQ(ButtonText("按钮1_解析歌曲"), "停止");
    EXPECT_FALSE(ButtonEnabled("按钮2_查询用户"));
    WaitUntilIdle();

    EXPECT_EQ(Utf8(Ops().EditText("编辑框1_用户名称")), "小明 K歌");
    EXPECT_EQ(App().LastLookup(), backup::LookupOutcome::Found);
    // Page 1 once: the walk takes the lookup's.
    EXPECT_EQ(
        FeedRequestsSince(before),
        (std::vector<std::string>{"1/" + kTwentyFive, "2/" + kTwentyFive, "3/" + kTwentyFive}));
    ASSERT_EQ(Rows().size(), 25u);
    EXPECT_EQ(Rows()[24][1], "第25首");
    EXPECT_EQ(Status(), "解析结束：列出 25 首，共 25 首");
    EXPECT_EQ(ButtonText("按钮1_解析歌曲"), "解析歌曲");
    EXPECT_TRUE(Messages().empty());

    // A user without songs is looked up and says so; nothing is walked.
    TypeUid(kUnknown);
    App().OnParseSongsClicked();
    WaitUntilIdle();
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"uid输入错误，请重新输入！", "该用户没有歌曲"}));
    EXPECT_EQ(Rows().size(), 25u);
}

TEST_F(OneClickTest, DownloadSongsListsTheSongsOfTheUidInTheBoxFirst) {
    struct Case {
        const char* label;
        std::string listed;  // looked up and walked first when not empty
        std::string uid;
        std::vector<std::string> feedRequests;  // made by the click
        int songs;                              // downloaded
        std::vector<std::string> messages;
    } cases[] = {
        {"a fresh window", "", kTenSongs, {"1/" + kTenSongs}, 10, {}},
        {"another user's list", kOneSong, kTenSongs, {"1/" + kTenSongs}, 10, {}},
        {"this user's list", kTenSongs, kTenSongs, {}, 10, {}},
        {"a UID no lookup takes", "", "0123", {}, 0, {"uid错误，请重新输入"}},
        {"no UID after another user's list", kOneSong, "", {}, 0, {"请输入UID"}},
        {"a UID of no user after another user's list",
         kTenSongs,
         kUnknown,
         {"1/" + kUnknown},
         0,
         {"uid输入错误，请重新输入！", "该用户没有歌曲"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh session and folder for each case.
        UseConfig(DefaultConfig());
        fs::remove_all(programDirectory_ / "K歌歌曲");
        if (!c.listed.empty()) LookUpAndWalk(c.listed);
        messages_.clear();
        const auto before = Service().FeedRequests().size();
        const int media = Service().MediaRequests();
        TypeUid(c.uid);
        App().OnDownloadSongsClicked();
        if (c.songs > 0) EXPECT_EQ(ButtonText("按钮2_下载"), "停止");
        WaitUntilIdle();

        EXPECT_EQ(FeedRequestsSince(before), c.feedRequests);
        EXPECT_EQ(Service().MediaRequests() - media, c.songs);
        EXPECT_EQ(Messages(), c.messages);
        if (c.songs == 0) continue;
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.songs));
        for (const auto& row : rows) EXPECT_EQ(row[3], "下载完成") << row[1];
        EXPECT_EQ(Status(), "下载结束：完成 10 首，已有 0 首，失败 0 首；10 首未写入标签");
    }
}

TEST_F(OneClickTest, TheClickedButtonStopsAllItStarted) {
    // Answers slow enough that the walk is under way when its first rows show.
    Service().SetAnswerDelay(std::chrono::milliseconds(40));
    TypeUid(kTwentyFive);
    const int media = Service().MediaRequests();
    App().OnDownloadSongsClicked();
    ServeWindowUntil([&] { return Ops().RowCount("超级列表框1") >= 3; });
    EXPECT_EQ(ButtonText("按钮2_下载"), "停止");
    EXPECT_FALSE(ButtonEnabled("按钮1_解析歌曲"));
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    Service().SetAnswerDelay(std::chrono::milliseconds(0));

    EXPECT_LT(Rows().size(), 25u);
    EXPECT_EQ(Service().MediaRequests(), media) << "the download never began";
    EXPECT_EQ(ButtonText("按钮2_下载"), "下载歌曲");
    EXPECT_TRUE(ButtonEnabled("按钮1_解析歌曲"));

    // The next walk goes on where the stop left the list.
    App().OnParseSongsClicked();
    WaitUntilIdle();
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 25u);
    for (int n = 1; n <= 25; ++n) EXPECT_EQ(rows[n - 1][1], "第" + std::to_string(n) + "首");
}

TEST_F(OneClickTest, AfterAStoppedWalkDownloadSongsListsTheRestFirst) {
    Service().SetAnswerDelay(std::chrono::milliseconds(40));
    TypeUid(kTwentyFive);
    App().OnParseSongsClicked();
    ServeWindowUntil([&] { return Ops().RowCount("超级列表框1") >= 3; });
    App().OnParseSongsClicked();  // "停止"
    WaitUntilIdle();
    Service().SetAnswerDelay(std::chrono::milliseconds(0));
    const std::size_t listed = Rows().size();
    ASSERT_LT(listed, 25u);

    // The chosen rows downloaded alone: the songs the stop left unlisted are named.
    Window().findChild<QTableWidget*>(QStringLiteral("超级列表框1"))->selectRow(0);
    App().OnDownloadSelectedSongsSelected();
    WaitUntilIdle();
    EXPECT_EQ(Status(), "下载结束：完成 1 首，已有 0 首，失败 0 首；未列出 " +
                            std::to_string(25 - listed) + " 首（解析已停止）；1 首未写入标签");

    // "下载歌曲" walks on from where the stop left the list, then downloads it whole.
    const auto before = Service().FeedRequests().size();
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    std::vector<std::string> rest;
    for (std::size_t page = listed / 10 + 1; page <= 3; ++page) {
        rest.push_back(std::to_string(page) + "/" + kTwentyFive);
    }
    EXPECT_EQ(FeedRequestsSince(before), rest);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 25u);
    for (int n = 1; n <= 25; ++n) EXPECT_EQ(rows[n - 1][1], "第" + std::to_string(n) + "首");
    EXPECT_EQ(Status(), "下载结束：完成 24 首，已有 1 首，失败 0 首；24 首未写入标签");
}

}  // namespace
}  // namespace apptest
