// One action at a time, and closing while a worker runs.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "tests/app/AppFixture.h"

namespace fs = std::filesystem;

namespace apptest {
namespace {

using ActionsTest = AppFixture;

const char* const kButtons[] = {"按钮2_查询用户", "按钮1_解析歌曲", "按钮2_下载"};

TEST_F(ActionsTest, WhileAnActionRunsTheOthersAreRefusedAndItsButtonStopsIt) {
    LookUp(kTenSongs);
    App().OnParseSongsClicked();
    // The worker cannot end before this thread serves its window operations.
    ASSERT_TRUE(App().IsBusy());
    EXPECT_FALSE(ButtonEnabled("按钮2_查询用户"));
    EXPECT_TRUE(ButtonEnabled("按钮1_解析歌曲"));
    EXPECT_FALSE(ButtonEnabled("按钮2_下载"));
    EXPECT_EQ(ButtonText("按钮1_解析歌曲"), "停止");
    EXPECT_TRUE(UidBox()->isReadOnly());

    const auto feedRequests = Service().FeedRequests().size();
    const int mediaRequests = Service().MediaRequests();
    TypeUid(kTwentyFive);
    App().OnQueryUserClicked();
    App().OnDownloadSongsClicked();
    WaitUntilIdle();

    for (const char* button : kButtons) EXPECT_TRUE(ButtonEnabled(button)) << button;
    EXPECT_EQ(ButtonText("按钮2_查询用户"), "查询用户");
    EXPECT_EQ(ButtonText("按钮1_解析歌曲"), "解析歌曲");
    EXPECT_EQ(ButtonText("按钮2_下载"), "下载歌曲");
    EXPECT_FALSE(UidBox()->isReadOnly());
    EXPECT_EQ(Rows().size(), 10u) << "only the one walk ran";
    EXPECT_EQ(Service().FeedRequests().size(), feedRequests + 1) << "no lookup";
    EXPECT_EQ(Service().MediaRequests(), mediaRequests) << "no download";
    EXPECT_EQ(App().State().SongCount, 10);
    EXPECT_TRUE(Messages().empty());

    // Once it has ended, the next action runs (on the UID whose songs the list holds).
    TypeUid(kTenSongs);
    App().OnDownloadSongsClicked();
    EXPECT_EQ(ButtonText("按钮2_下载"), "停止");
    WaitUntilIdle();
    EXPECT_EQ(Service().MediaRequests(), mediaRequests + 10);
}

TEST_F(ActionsTest, TheStopButtonEndsAWalkAndKeepsWhatItListed) {
    LookUp(kTwentyFive);
    // Pages slow enough that the walk is still under way when its first rows show.
    Service().SetAnswerDelay(std::chrono::milliseconds(40));
    App().OnParseSongsClicked();
    ServeWindowUntil([&] { return Ops().RowCount("超级列表框1") >= 3; });
    App().OnParseSongsClicked();  // the button now reads "停止"
    WaitUntilIdle();
    const auto rows = Rows();
    EXPECT_GE(rows.size(), 3u);
    EXPECT_LT(rows.size(), 25u);
    for (const auto& row : rows) EXPECT_EQ(row[3], "等待下载");
    EXPECT_EQ(Status(), "解析已停止：列出 " + std::to_string(rows.size()) + " 首");
    EXPECT_EQ(ButtonText("按钮1_解析歌曲"), "解析歌曲");
    for (const char* button : kButtons) EXPECT_TRUE(ButtonEnabled(button)) << button;
}

TEST_F(ActionsTest, AStalledLookupLeavesTheWindowTurningAndItsButtonStopsIt) {
    const std::string uid = "00000000000000e2";
    Service().AddUser(uid, fake::User{.nickname = Text("slow")});
    // The feed answers a byte every few seconds: within the bounds, so only a stop ends it soon.
    Service().SetFault("feed/" + uid + "/1",
                       {.drip = true, .dripInterval = std::chrono::milliseconds(900)});
    TypeUid(uid);
    App().OnQueryUserClicked();
    ASSERT_TRUE(App().IsBusy());
    EXPECT_EQ(ButtonText("按钮2_查询用户"), "停止");
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    const auto start = std::chrono::steady_clock::now();
    ServeWindowUntil(
        [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(400); });
    EXPECT_TRUE(App().IsBusy());
    EXPECT_GE(ticks, 10) << "the window's own timer kept firing during the lookup";

    App().OnQueryUserClicked();  // "停止"
    const auto stopped = std::chrono::steady_clock::now();
    WaitUntilIdle();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1));
    EXPECT_EQ(ButtonText("按钮2_查询用户"), "查询用户");
    EXPECT_EQ(Messages(), std::vector<std::string>{}) << "a stopped lookup asks nothing";
    EXPECT_EQ(Status(), "查询已停止");
}

TEST_F(ActionsTest, TheStopButtonEndsADownloadKeepingItsBytesAndTheRowsNotReached) {
    Service().AddUser(
        "00000000000000e3",
        fake::User{
            .nickname = Text("stop"),
            .songs = {fake::Song{.title = Text("long"),
                                 .shareId = "e3a",
                                 .generatedMediaBytes = 50000000,
                                 .stall = true,
                                 .etag = "\"e3a\""},
                      fake::Song{.title = Text("later"), .shareId = "e3b", .media = "later"}}});
    app::ApplicationConfig config = DefaultConfig();
    config.jobs = 1;
    UseConfig(std::move(config));
    LookUpAndWalk("00000000000000e3");
    App().OnDownloadSongsClicked();
    auto* list = Window().findChild<QTableWidget*>(QStringLiteral("超级列表框1"));
    ServeWindowUntil([&] { return list->item(0, 3)->text().endsWith('%'); });
    App().OnDownloadSongsClicked();  // "停止"
    WaitUntilIdle();
    const fs::path folder = programDirectory_ / "K歌歌曲";
    EXPECT_TRUE(fs::exists(folder / ".e3a.m4a.part"));
    EXPECT_FALSE(fs::exists(folder / "long1.m4a"));
    EXPECT_FALSE(fs::exists(folder / "later1.m4a"));
    // The stopped song's row says how much of it is kept, and the status what was done.
    EXPECT_TRUE(Rows()[0][3].starts_with("已暂停 ")) << Rows()[0][3];
    EXPECT_TRUE(Rows()[0][3].ends_with("%")) << Rows()[0][3];
    EXPECT_EQ(Rows()[1][3], "等待下载");
    EXPECT_EQ(Status(), "已停止：完成 0 首，已有 0 首，失败 0 首");
    EXPECT_EQ(ButtonText("按钮2_下载"), "下载歌曲");
}

TEST_F(ActionsTest, ClosingDuringADownloadAbortsItAndKeepsThePartialHidden) {
    // One song at a time: the first is whole before the second stalls.
    app::ApplicationConfig config = DefaultConfig();
    config.jobs = 1;
    UseConfig(std::move(config));
    Service().AddUser(
        "00000000000000e1",
        fake::User{
            .nickname = Text("stall"),
            .songs = {fake::Song{.title = Text("done"), .shareId = "e1a", .media = "complete song"},
                      fake::Song{.title = Text("stall"),
                                 .shareId = "e1b",
                                 .generatedMediaBytes = 50000000,
                                 .stall = true}}});
    LookUpAndWalk("00000000000000e1");
    App().OnDownloadSongsClicked();
    // Serve the worker until the stalling song has started to arrive.
    auto* list = Window().findChild<QTableWidget*>(QStringLiteral("超级列表框1"));
    ServeWindowUntil([&] { return list->item(1, 3)->text().endsWith('%'); });
    ASSERT_TRUE(App().IsBusy());
    const fs::path folder = programDirectory_ / "K歌歌曲";

    Ops().Close();  // what the window does when it closes, before it stops the workers
    EXPECT_TRUE(App().Shutdown());
    EXPECT_FALSE(App().IsBusy());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // The stopped song's bytes are kept, hidden, for the next run to continue; no file carries
    // its name. The folder's lock file stays for the next download.
    EXPECT_EQ(names, (std::vector<std::string>{".e1b.m4a.part", ".karaoke-downloads.json",
                                               ".karaoke-downloads.lock", "done1.m4a"}));

    // After shutdown nothing starts any more.
    App().OnDownloadSongsClicked();
    EXPECT_FALSE(App().IsBusy());
}

TEST_F(ActionsTest, ClosingDuringAWalkStopsIt) {
    LookUp(kTwentyFive);
    // Pages slow enough that the walk is still under way when its first rows show.
    Service().SetAnswerDelay(std::chrono::milliseconds(40));
    App().OnParseSongsClicked();
    // Let a few rows arrive.
    ServeWindowUntil([&] { return Ops().RowCount("超级列表框1") >= 3; });
    ASSERT_TRUE(App().IsBusy());
    Ops().Close();
    EXPECT_TRUE(App().Shutdown());
    EXPECT_FALSE(App().IsBusy());
    EXPECT_LT(Rows().size(), 25u);
}

TEST_F(ActionsTest, TheWindowDrivesTheLogicAndClosingItStopsTheDownload) {
    // One song at a time, so the close comes while songs are still to come.
    app::ApplicationConfig config = DefaultConfig();
    config.jobs = 1;
    UseConfig(std::move(config));
    Window().show();
    const auto button = [this](const char* name) {
        return Window().findChild<QPushButton*>(QString::fromUtf8(name));
    };
    QTest::keyClicks(Window().findChild<QLineEdit*>(QStringLiteral("编辑框1_uid")),
                     QString::fromStdString(kTenSongs));
    QTest::mouseClick(button("按钮2_查询用户"), Qt::LeftButton);
    WaitUntilIdle();
    EXPECT_EQ(Utf8(Ops().EditText("编辑框1_用户名称")), "十首");
    QTest::mouseClick(button("按钮1_解析歌曲"), Qt::LeftButton);
    WaitUntilIdle();
    ASSERT_EQ(Rows().size(), 10u);

    // Songs slow enough that the window shows the third done well before the tenth.
    Service().SetAnswerDelay(std::chrono::milliseconds(60));
    QTest::mouseClick(button("按钮2_下载"), Qt::LeftButton);
    ServeWindowUntil([this] { return Rows()[2][3] == "下载完成"; });
    ASSERT_TRUE(App().IsBusy());
    Window().close();
    EXPECT_TRUE(workersEnded_);
    EXPECT_FALSE(App().IsBusy());
    int files = 0;
    for (const auto& entry : fs::directory_iterator(programDirectory_ / "K歌歌曲")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) continue;  // the record and kept partial files
        EXPECT_EQ(name.rfind("第", 0), 0u) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 3);
    EXPECT_LT(files, 10);
}

TEST_F(ActionsTest, HowToGetUidShowsTheHelpWindowUntilItIsClosed) {
    for (int press = 0; press < 2; ++press) {
        QString shown;
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                shown = modal->metaObject()->className();
                modal->close();
            }
        });
        App().OnHowToGetUidClicked();
        EXPECT_EQ(shown, QStringLiteral("ui::UidHelpWindow")) << press;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

}  // namespace
}  // namespace apptest
