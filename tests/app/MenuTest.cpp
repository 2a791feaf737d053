// The song list's popup menu: shown only with a selected row; open and copy the row's link,
// download the chosen rows, play a song on disk, open its folder, download a failed one again;
// the folder box's menu.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <QUrl>

#include "tests/app/AppFixture.h"

namespace fs = std::filesystem;

namespace apptest {
namespace {

// Receives the file: URLs handed to the desktop, so that nothing is started.
class DesktopCatcher : public QObject {
    Q_OBJECT

public:
    std::vector<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

// A song that downloads, one whose media answers 404 the first time, one left waiting.
const std::string kThree = "00000000000000m3";
void AddThree(fake::Service& service) {
    service.AddUser(
        kThree, fake::User{.nickname = Text("m3"),
                           .songs = {{.title = Text("good"), .shareId = "m3a", .media = "a"},
                                     {.title = Text("bad"), .shareId = "m3b", .media = "b"},
                                     {.title = Text("later"), .shareId = "m3c", .media = "c"}}});
    service.SetFault("media/m3b", {.failures = 1, .status = 404});
}

class MenuTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop_, "Open");
        // A stand-in opener first in PATH writes down each address it is handed.
        opened_ = programDirectory_ / "opened.txt";
        const fs::path bin = programDirectory_ / "bin";
        fs::create_directory(bin);
        std::ofstream(bin / "xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        ::setenv("PATH", oldPath_.c_str(), 1);
        AppFixture::TearDown();
    }

    QTableWidget* List() {
        return Window().findChild<QTableWidget*>(QStringLiteral("超级列表框1"));
    }
    QMenu* Menu() { return Window().findChild<QMenu*>(QStringLiteral("超级列表框右键菜单")); }
    // Chooses the menu's entry `text` as the operator does: the menu opened, the entry clicked.
    void Choose(const char* text) {
        App().OnSongListRightClicked();
        ASSERT_TRUE(Menu()->isVisible());
        for (QAction* action : Menu()->actions()) {
            if (action->text() != QString::fromUtf8(text)) continue;
            ASSERT_TRUE(action->isVisible() && action->isEnabled()) << text;
            QTest::mouseClick(Menu(), Qt::LeftButton, {}, Menu()->actionGeometry(action).center());
            return;
        }
        FAIL() << "no entry " << text;
    }
    void ClickRow(int row, Qt::KeyboardModifiers keys = {}) {
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, keys,
                          List()->visualItemRect(List()->item(row, 1)).center());
    }
    // Lists the three songs and downloads the first two, chosen: the first ends on disk, the
    // second fails, the third waits.
    void DownloadTheFirstTwoChosen() {
        AddThree(Service());
        LookUpAndWalk(kThree);
        ClickRow(0);
        ClickRow(1, Qt::ControlModifier);
        Choose("下载选中歌曲");
        WaitUntilIdle();
        ASSERT_EQ(States(), (std::vector<std::string>{"下载完成", "下载失败", "等待下载"}));
    }
    std::vector<std::string> States() {
        std::vector<std::string> states;
        for (const auto& row : Rows()) states.push_back(row[3]);
        return states;
    }

    // Waits for the stand-in opener to write `lines` lines.
    std::string Opened(int lines) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            std::ifstream in(opened_);
            std::string text(std::istreambuf_iterator<char>(in), {});
            if (std::count(text.begin(), text.end(), '\n') >= lines ||
                std::chrono::steady_clock::now() > deadline) {
                return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The paths handed to the desktop since the last call.
    std::vector<fs::path> Handed() {
        QCoreApplication::processEvents();
        std::vector<fs::path> paths;
        for (const QUrl& url : desktop_.urls) paths.emplace_back(url.toLocalFile().toStdString());
        desktop_.urls.clear();
        return paths;
    }
    // The texts of the menu's entries that are shown, in order, once the menu is open.
    std::vector<std::string> Entries(QMenu* menu) {
        std::vector<std::string> shown;
        for (QAction* action : menu->actions()) {
            if (action->isVisible()) shown.push_back(action->text().toStdString());
        }
        return shown;
    }
    fs::path Folder() const { return programDirectory_ / "K歌歌曲"; }

    DesktopCatcher desktop_;
    fs::path opened_;
    std::string oldPath_;
};

const std::vector<std::string> kAlways{"复制音乐链接", "打开音乐链接", "下载选中歌曲"};
std::vector<std::string> With(std::vector<std::string> extra) {
    std::vector<std::string> entries = kAlways;
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

TEST_F(MenuTest, TheMenuComesOnlyWithASelectedRow) {
    LookUpAndWalk(kOneSong);
    List()->clearSelection();
    App().OnSongListRightClicked();
    EXPECT_FALSE(Menu()->isVisible());

    List()->selectRow(0);
    App().OnSongListRightClicked();
    EXPECT_TRUE(Menu()->isVisible());
    Menu()->hide();
}

TEST_F(MenuTest, OpenHandsOnlyWebLinksToTheSystemAndCopyPutsTheLinkOnTheClipboard) {
    LookUpAndWalk(kTricky);
    List()->selectRow(8);  // file:///etc/passwd
    App().OnOpenMusicLinkSelected();
    App().OnCopyMusicLinkSelected();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "file:///etc/passwd");

    List()->selectRow(7);
    App().OnOpenMusicLinkSelected();
    EXPECT_EQ(Opened(1), Service().MediaAddress("t7") + "\n");
    App().OnCopyMusicLinkSelected();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Service().MediaAddress("t7"));

    List()->clearSelection();
    App().OnCopyMusicLinkSelected();
    App().OnOpenMusicLinkSelected();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Service().MediaAddress("t7"));
    EXPECT_EQ(Opened(1), Service().MediaAddress("t7") + "\n");
}

TEST_F(MenuTest, DownloadSelectedSongsDownloadsTheChosenRowsOnly) {
    LookUpAndWalk(kTenSongs);
    ClickRow(1);
    ClickRow(4, Qt::ShiftModifier);
    ClickRow(8, Qt::ControlModifier);
    ClickRow(3, Qt::ControlModifier);  // out again
    const int media = Service().MediaRequests();
    Choose("下载选中歌曲");
    EXPECT_EQ(ButtonText("按钮2_下载"), "停止");
    WaitUntilIdle();

    const std::string done = "下载完成", waiting = "等待下载";
    EXPECT_EQ(States(), (std::vector<std::string>{waiting, done, done, waiting, done, waiting,
                                                  waiting, waiting, done, waiting}));
    EXPECT_EQ(Service().MediaRequests() - media, 4);
    EXPECT_EQ(Status(), "下载结束：完成 4 首，已有 0 首，失败 0 首；4 首未写入标签");
    EXPECT_EQ(ButtonText("按钮2_下载"), "下载歌曲");

    // "下载歌曲" still takes every row: the chosen ones are there already.
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    EXPECT_EQ(Service().MediaRequests() - media, 10);
    EXPECT_EQ(Status(), "下载结束：完成 6 首，已有 4 首，失败 0 首；6 首未写入标签");
}

TEST_F(MenuTest, TheSongEntriesShowWhereTheyApply) {
    DownloadTheFirstTwoChosen();

    struct Case {
        const char* label;
        std::vector<int> rows;  // selected
        std::vector<std::string> entries;
    };
    const auto check = [this](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            List()->clearSelection();
            for (int row : c.rows) ClickRow(row, Qt::ControlModifier);
            App().OnSongListRightClicked();
            ASSERT_TRUE(Menu()->isVisible());
            EXPECT_EQ(Entries(Menu()), c.entries);
            Menu()->hide();
        }
    };
    check({
        {"downloaded now", {0}, With({"播放", "打开所在文件夹"})},
        {"failed", {1}, With({"重新下载"})},
        {"waiting", {2}, kAlways},
        {"several rows", {0, 1}, kAlways},
    });

    // In a new session the song on disk is there already; gone, it cannot be played.
    UseConfig(DefaultConfig());
    LookUpAndWalk(kThree);
    check({{"already there", {0}, With({"播放", "打开所在文件夹"})}});
    fs::remove(Folder() / "good1.m4a");
    check({{"removed", {0}, kAlways}});
}

TEST_F(MenuTest, PlayAndOpenFolderHandTheSongsPathToTheDesktop) {
    AddThree(Service());
    LookUpAndWalk(kThree);
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    ASSERT_EQ(States(), (std::vector<std::string>{"下载完成", "下载失败", "下载完成"}));
    Handed();

    ClickRow(2);
    Choose("播放");
    EXPECT_EQ(Handed(), std::vector<fs::path>{Folder() / "later1.m4a"});
    Choose("打开所在文件夹");
    EXPECT_EQ(Handed(), std::vector<fs::path>{Folder()});

    // A double click plays a row whose song is on disk, and does nothing on another.
    const auto doubleClick = [this](int row) {
        ClickRow(row);
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {},
                           List()->visualItemRect(List()->item(row, 1)).center());
    };
    doubleClick(0);
    EXPECT_EQ(Handed(), std::vector<fs::path>{Folder() / "good1.m4a"});
    doubleClick(1);
    EXPECT_TRUE(Handed().empty());
    EXPECT_TRUE(Opened(0).empty()) << "no link went to the browser";
}

TEST_F(MenuTest, DownloadAgainFetchesTheFailedSongAlone) {
    DownloadTheFirstTwoChosen();

    const int media = Service().MediaRequests();
    ClickRow(1);
    Choose("重新下载");
    EXPECT_EQ(ButtonText("按钮2_下载"), "停止");
    WaitUntilIdle();
    EXPECT_EQ(States(), (std::vector<std::string>{"下载完成", "下载完成", "等待下载"}));
    EXPECT_EQ(Service().MediaRequests() - media, 1);
    EXPECT_EQ(Status(), "下载结束：完成 1 首，已有 0 首，失败 0 首；1 首未写入标签");
    EXPECT_TRUE(fs::exists(Folder() / "bad1.m4a"));
}

TEST_F(MenuTest, TheFolderBoxMenuOpensTheDownloadFolderOnceItIsThere) {
    QMenu* menu = Window().findChild<QMenu*>(QStringLiteral("编辑框1右键菜单"));
    ASSERT_NE(menu, nullptr);
    App().OnFolderBoxRightClicked();
    EXPECT_FALSE(menu->isVisible()) << "no folder yet";

    fs::create_directories(Folder());
    App().OnFolderBoxRightClicked();
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(Entries(menu), std::vector<std::string>{"打开文件夹"});
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[0]).center());
    EXPECT_EQ(Handed(), std::vector<fs::path>{Folder()});
}

}  // namespace
}  // namespace apptest

#include "MenuTest.moc"
