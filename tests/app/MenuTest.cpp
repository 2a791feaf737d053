// The song list's popup menu: shown only with a selected row; open and copy the row's link.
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
#include <QMenu>
#include <QTableWidget>
#include <QTest>

#include "tests/app/AppFixture.h"

namespace fs = std::filesystem;

namespace apptest {
namespace {

class MenuTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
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

    fs::path opened_;
    std::string oldPath_;
};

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
    EXPECT_EQ(Status(), "下载结束：完成 4 首，已有 0 首，失败 0 首");
    EXPECT_EQ(ButtonText("按钮2_下载"), "下载歌曲");

    // "下载歌曲" still takes every row: the chosen ones are there already.
    App().OnDownloadSongsClicked();
    WaitUntilIdle();
    EXPECT_EQ(Service().MediaRequests() - media, 10);
    EXPECT_EQ(Status(), "下载结束：完成 6 首，已有 4 首，失败 0 首");
}

}  // namespace
}  // namespace apptest
