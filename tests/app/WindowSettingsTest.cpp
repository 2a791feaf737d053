// What the window remembers and lets the operator choose, and the list's place above the
// status bar.
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "platform/codepage/CodePage.h"
#include "tests/app/AppFixture.h"

namespace fs = std::filesystem;

namespace apptest {
namespace {

using WindowSettingsTest = AppFixture;

// Answers the next folder chooser: chooses `folder`, or cancels when it is empty.
void AnswerFolderChooser(const fs::path& folder, bool* seen) {
    // The answer is scheduled before the click because the test expects `seen` to be set as soon
    // as mouseClick returns, so the timer has to fire while the chooser is open inside that click.
    QTimer::singleShot(10, [folder, seen] {
        // Found among the windows: the offscreen platform may not make it the active one.
        QFileDialog* chooser = nullptr;
        // The last visible file dialog among the top-level widgets is taken; none is assumed to be
        // there before the timer fires.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            if (dialog && dialog->isVisible()) chooser = dialog;
        }
        // No chooser is showing yet, so this schedules another attempt 10 ms later, and keeps
        // doing so until one appears.
        if (!chooser) return AnswerFolderChooser(folder, seen);
        *seen = true;
        // An empty path stands for Cancel, so the caller's folder callback must not be called.
        if (folder.empty()) return chooser->reject();
        // The folder opened and taken as it is, as a click on "Choose" there does.
        chooser->setDirectory(QString::fromStdString(folder.string()));
        // Clearing the selected file leaves the opened directory itself as the result, not an
        // entry inside it.
        chooser->selectFile(QString());
        // done is called by name through the meta-object system, ending the dialog with Accepted
        // as its own button would.
        QMetaObject::invokeMethod(chooser, "done", Q_ARG(int, QDialog::Accepted));
    });
}

// The box is read-only, so the chooser its click opens is the only way to change it. The test goes
// through a cancel, then a real choice, and then checks that a download lands in the chosen
// folder.
TEST_F(WindowSettingsTest, TheFolderBoxOpensAChooserAndTheChoiceIsShownKeptAndUsed) {
    std::vector<fs::path> remembered;
    app::ApplicationConfig config = DefaultConfig();
    // Every folder the window reports is collected, so a cancel can be seen to report nothing.
    config.folderChosen = [&](const fs::path& folder) { remembered.push_back(folder); };
    UseConfig(std::move(config));
    auto* box = Window().findChild<QLineEdit*>(QStringLiteral("编辑框1"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isReadOnly());

    // Cancelled: nothing changes.
    bool seen = false;
    AnswerFolderChooser({}, &seen);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(remembered.empty());

    // A non-ASCII folder name checks that the path comes through QString and std::string
    // conversion both ways.
    const fs::path chosen = programDirectory_ / "我的歌";
    fs::create_directories(chosen);
    seen = false;
    AnswerFolderChooser(chosen, &seen);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(seen);
    EXPECT_EQ(remembered, std::vector<fs::path>{chosen});
    EXPECT_EQ(box->text().toStdString(), chosen.string());

    LookUpAndWalk(kOneSong);
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    EXPECT_TRUE(fs::exists(chosen / "第1首1.m4a"));
    // Once another folder is chosen, the default folder K歌歌曲 under the program directory is not
    // created.
    EXPECT_FALSE(fs::exists(programDirectory_ / "K歌歌曲"));
}

TEST_F(WindowSettingsTest, RowsSayWhyAndFollowTheFolderTheBoxShows) {
    const std::string uid = "00000000000000f0";
    fake::User user{.nickname = Text("why")};
    // The first song's media is not MP4 bytes, so it downloads but is left untagged. The second
    // has no media, and the fake service answers it with HTTP 404, as the tool tips below expect.
    user.songs = {fake::Song{.title = Text("kept"), .shareId = "f0a", .media = "not an mp4"},
                  fake::Song{.title = Text("gone"), .shareId = "f0b", .media = ""}};
    Service().AddUser(uid, std::move(user));
    LookUpAndWalk(uid);
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    // Column 3 holds each row's status, with the reason in its tool tip.
    auto* list = Window().findChild<QTableWidget*>(QStringLiteral("超级列表框1"));
    // The reasons the command line gives, on the rows.
    EXPECT_EQ(list->item(0, 3)->text().toStdString(), "下载完成");
    EXPECT_EQ(list->item(0, 3)->toolTip().toStdString(), "未写入标签：不是 MP4 文件");
    EXPECT_EQ(list->item(1, 3)->text().toStdString(), "下载失败");
    EXPECT_EQ(list->item(1, 3)->toolTip().toStdString(), "服务器回答 HTTP 404");
    // The summary counts the same outcomes as the rows: one done, one failed, one left untagged.
    EXPECT_EQ(Status(), "下载结束：完成 1 首，已有 0 首，失败 1 首；1 首未写入标签");

    // Another folder: what is not there waits for download again, what is there says so.
    const fs::path other = programDirectory_ / "另一个";
    // In a folder that lacks both files, both rows go back to waiting, and the failed row's tool
    // tip is cleared.
    fs::create_directories(other);
    bool seen = false;
    AnswerFolderChooser(other, &seen);
    QTest::mouseClick(Window().findChild<QLineEdit*>(QStringLiteral("编辑框1")), Qt::LeftButton);
    ASSERT_TRUE(seen);
    // Lets the events the folder change posted run before the rows are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(Rows()[0][3], "等待下载");
    EXPECT_EQ(Rows()[1][3], "等待下载");
    EXPECT_EQ(list->item(1, 3)->toolTip().toStdString(), "");
    seen = false;
    // Back in the first folder, the file kept there is found and its row says so. The failed song
    // wrote no file, so its row waits.
    AnswerFolderChooser(programDirectory_ / "K歌歌曲", &seen);
    QTest::mouseClick(Window().findChild<QLineEdit*>(QStringLiteral("编辑框1")), Qt::LeftButton);
    ASSERT_TRUE(seen);
    QCoreApplication::processEvents();
    EXPECT_EQ(Rows()[0][3], "已下载");
    EXPECT_EQ(Rows()[1][3], "等待下载");
}

// A row whose play page could not be read has no link, so a folder's file check does not replace
// its failure status.
TEST_F(WindowSettingsTest, ARowWithoutALinkKeepsSayingWhyInEveryFolder) {
    const std::string uid = "0000000000000ln1";
    fake::User user{.nickname = Text("nolink")};
    user.songs = {fake::Song{.title = Text("fine"), .shareId = "ln1a", .media = "a"},
                  fake::Song{.title = Text("lost"),
                             .shareId = "ln1b",
                             .media = "b",
                             .play = fake::PlayPage::Missing}};
    Service().AddUser(uid, std::move(user));
    LookUpAndWalk(uid);
    ASSERT_EQ(Rows()[1][3], "解析失败");
    // Each choice creates the folder, answers the chooser with it, clicks the box and lets the
    // change settle. An ASSERT inside the lambda only returns from the lambda.
    const auto choose = [&](const fs::path& folder) {
        fs::create_directories(folder);
        bool seen = false;
        AnswerFolderChooser(folder, &seen);
        QTest::mouseClick(Window().findChild<QLineEdit*>(QStringLiteral("编辑框1")),
                          Qt::LeftButton);
        ASSERT_TRUE(seen);
        QCoreApplication::processEvents();
    };
    choose(programDirectory_ / "另一个");
    EXPECT_EQ(Rows()[0][3], "等待下载");
    EXPECT_EQ(Rows()[1][3], "解析失败");

    // Downloaded, it fails for want of a link, and says so in any folder.
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    // The song without a link fails to download. That status then stays through a folder change,
    // while the other row, downloaded into 另一个, waits again in K歌歌曲.
    ASSERT_EQ(Rows()[1][3], "下载失败");
    choose(programDirectory_ / "K歌歌曲");
    EXPECT_EQ(Rows()[0][3], "等待下载");
    EXPECT_EQ(Rows()[1][3], "下载失败");
}

// The configured program directory does not exist, so the default folder K歌歌曲 is made under the
// music directory instead.
TEST_F(WindowSettingsTest, AProgramFolderThatCannotBeWrittenSendsTheSongsToTheMusicFolder) {
    app::ApplicationConfig config = DefaultConfig();
    config.programDirectory = programDirectory_ / "not-there";
    config.musicDirectory = programDirectory_ / "Music";
    UseConfig(std::move(config));
    LookUpAndWalk(kOneSong);
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    EXPECT_TRUE(fs::exists(programDirectory_ / "Music" / "K歌歌曲" / "第1首1.m4a"));
}

// userFound is called only for a lookup that finds a user; kUnknown adds nothing.
TEST_F(WindowSettingsTest, AUserFoundIsRememberedAndAnUnknownOneIsNot) {
    std::vector<std::string> remembered;
    app::ApplicationConfig config = DefaultConfig();
    config.userFound = [&](const std::string& uid) { remembered.push_back(uid); };
    UseConfig(std::move(config));
    LookUp(kTenSongs);
    LookUp(kUnknown);
    EXPECT_EQ(remembered, std::vector<std::string>{kTenSongs});
}

// Thirty rows with long addresses make both scroll bars appear. The last row's bottom and the
// horizontal scroll bar's last pixel row must both lie above the status bar's top edge.
TEST_F(WindowSettingsTest, TheListsLastRowAndScrollBarStayAboveTheStatusBar) {
    Window().show();
    for (int row = 0; row < 30; ++row) {
        Ops().AppendRows("超级列表框1", {{Text(), Text(),
                                          Text("https://karaoke.example/a/very/long/address/of/a/"
                                               "song/that/goes/on/and/on/past/the/edge/of/the/"
                                               "column/" +
                                               std::to_string(row) + ".m4a")}});
    }
    // Geometry is only final once the window is shown and exposed, so the checks wait for that and
    // then for the pending layout events.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
    QCoreApplication::processEvents();
    Ops().ScrollRowIntoView("超级列表框1", 29);
    QCoreApplication::processEvents();
    auto* list = Window().findChild<QTableWidget*>(QStringLiteral("超级列表框1"));
    auto* status = Window().findChild<QStatusBar*>(QStringLiteral("状态条1"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(status, nullptr);
    const int statusTop = status->geometry().top();

    const QRect lastRow = list->visualItemRect(list->item(29, 0));
    ASSERT_TRUE(lastRow.isValid());
    // visualItemRect is in viewport coordinates, so it is mapped into the window's before being
    // compared with the status bar's top.
    const QPoint lastRowBottom = list->viewport()->mapTo(&Window(), QPoint(0, lastRow.bottom()));
    EXPECT_LE(lastRowBottom.y(), statusTop);

    QScrollBar* across = list->horizontalScrollBar();
    ASSERT_TRUE(across->isVisible());
    const QPoint acrossBottom = across->mapTo(&Window(), QPoint(0, across->height() - 1));
    // Strictly less than, so the scroll bar's last pixel row may not touch the status bar.
    EXPECT_LT(acrossBottom.y(), statusTop);
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
}

}  // namespace
}  // namespace apptest
