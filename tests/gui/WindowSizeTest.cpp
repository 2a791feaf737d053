// The main window grows: the list takes the room, the rest keep their places; the columns widen
// by dragging; the size is kept in the settings from one run to the next.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include "backup/settings/Settings.h"
#include "gui/MainWindow.h"
#include "gui/ReportList.h"
#include "gui/WindowSizeSetting.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSongs = "超级列表框1";
constexpr const char* kStatus = "状态条1";
// Default client size, which is also the window's minimum.
const QSize kDefault(ui::MainWindow::kClientWidth, ui::MainWindow::kClientHeight);

// XDG_CONFIG_HOME points to a fresh temporary directory for each test, so settings are written
// there and the previous value is put back afterwards.
class WindowSizeTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
        std::string pattern = (fs::temp_directory_path() / "window-size-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        configHome_ = pattern;
        // The optional tells an unset variable apart from one set to an empty string, and TearDown
        // restores whichever it was.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfigHome_ = old;
        ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    }
    void TearDown() override {
        if (oldConfigHome_) {
            ::setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        fs::remove_all(configHome_);
    }

    // An ASSERT inside a helper only returns from the helper; the calling test goes on.
    static void Show(ui::MainWindow& window) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Every named control's place in the window.
    static std::map<QString, QRect> Places(const ui::MainWindow& window) {
        std::map<QString, QRect> places;
        for (const QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->objectName().isEmpty() && !child->isWindow()) {
                places[child->objectName()] = child->geometry();
            }
        }
        return places;
    }
    // Rows enough for the vertical scroll bar.
    static void FillList(ui::ReportList& list) {
        for (int row = 0; row < 40; ++row) list.SetCell(list.AppendRow(), 1, QStringLiteral("歌"));
    }
    // Reads the whole settings file; if it does not exist the stream fails and the result is an
    // empty string.
    std::string SettingsText() const {
        std::ifstream in(configHome_ / "karaoke-downloader" / "karaoke-downloader.conf");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path configHome_;
    std::optional<std::string> oldConfigHome_;
};

TEST_F(WindowSizeTest, LargerTheListTakesTheRoomAndTheOtherControlsStay) {
    ui::MainWindow window;
    Show(window);
    EXPECT_EQ(window.size(), kDefault);
    EXPECT_EQ(window.minimumSize(), kDefault);
    const std::map<QString, QRect> before = Places(window);
    // Fourteen named controls at the default size.
    ASSERT_EQ(before.size(), 14u);

    window.resize(1000, 600);
    QApplication::processEvents();
    std::map<QString, QRect> after = Places(window);
    // The list keeps its left 16 and top 104 with 18 to spare on the right and 20 (the status bar)
    // below: at 1000 by 600 that is 966 by 476; the status bar sits at 600 - 20 = 580 and spans
    // the full width.
    EXPECT_EQ(after.at(kSongs), QRect(16, 104, 1000 - 16 - 18, 600 - 20 - 104));
    EXPECT_EQ(after.at(kStatus), QRect(0, 580, 1000, 20));
    std::map<QString, QRect> others = before;
    for (auto* places : {&after, &others}) {
        places->erase(kSongs);
        places->erase(kStatus);
    }
    EXPECT_EQ(after, others);

    // Not below the default size; back at it, everything stands where it stood.
    window.resize(500, 300);
    QApplication::processEvents();
    EXPECT_EQ(window.size(), kDefault);
    EXPECT_EQ(Places(window), before);
}

TEST_F(WindowSizeTest, ColumnsWidenByDraggingAndFitWithoutAScrollBarAcross) {
    ui::MainWindow window;
    Show(window);
    auto* list = window.findChild<ui::ReportList*>(kSongs);
    ASSERT_NE(list, nullptr);
    FillList(*list);
    QApplication::processEvents();
    QHeaderView* header = list->horizontalHeader();
    // Every column is Interactive, so the user can resize it.
    for (int column = 0; column < list->columnCount(); ++column) {
        EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::Interactive) << column;
    }
    // At the default size the columns are wider than the list, as they have always been.
    EXPECT_TRUE(list->horizontalScrollBar()->isVisible());

    // The name column's right edge dragged 100 pixels to the right.
    const int width = list->columnWidth(1);
    QWidget* area = header->viewport();
    // The last pixel of column 1 in header viewport coordinates, halfway down the header.
    const QPoint edge(header->sectionViewportPosition(1) + width - 1, header->height() / 2);
    const QPoint moved = edge + QPoint(100, 0);
    QTest::mousePress(area, Qt::LeftButton, {}, edge);
    // The move is sent directly so that it carries the held left button in its buttons state.
    QMouseEvent drag(QEvent::MouseMove, moved, area->mapToGlobal(moved), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &drag);
    QTest::mouseRelease(area, Qt::LeftButton, {}, moved);
    EXPECT_EQ(list->columnWidth(1), width + 100);

    // The original width is restored, so whether the columns fit is judged with the starting
    // widths.
    list->setColumnWidth(1, width);
    window.resize(1000, 600);
    QApplication::processEvents();
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << "the columns fit";
    // Forty rows still overflow vertically.
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
}

TEST_F(WindowSizeTest, TheSizeIsSavedAndTheNextWindowOpensWithIt) {
    {
        // An untouched window writes nothing.
        ui::MainWindow window;
        Show(window);
        std::string whyNot;
        // At the default size neither the file nor its directory is created.
        EXPECT_TRUE(ui::SaveWindowSize(window, {kDefault.width(), kDefault.height()}, &whyNot));
        EXPECT_FALSE(fs::exists(configHome_ / "karaoke-downloader")) << whyNot;

        window.resize(1000, 600);
        EXPECT_TRUE(ui::SaveWindowSize(window, {kDefault.width(), kDefault.height()}, &whyNot))
            << whyNot;
        // The whole file, checked byte for byte.
        EXPECT_EQ(SettingsText(), "[General]\nwindow_size=1000x600\n");
    }

    const settings::Loaded loaded = settings::Load({}, "karaoke.example.invalid");
    ASSERT_EQ(loaded.values.windowSize, (settings::WindowSize{1000, 600}));
    ui::MainWindow next;
    // Restored before the window is shown.
    ui::RestoreWindowSize(next, loaded.values.windowSize);
    Show(next);
    EXPECT_EQ(next.size(), QSize(1000, 600));
    EXPECT_EQ(next.findChild<QStatusBar*>(kStatus)->geometry(), QRect(0, 580, 1000, 20));

    // Maximised, the size kept is the one it returns to.
    next.showMaximized();
    QApplication::processEvents();
    ASSERT_TRUE(next.isMaximized());
    ASSERT_NE(next.size(), QSize(1000, 600));
    EXPECT_EQ(ui::KeptWindowSize(next), (settings::WindowSize{1000, 600}));

    // Nothing stored, or less than the window's least: the default size.
    for (const std::optional<settings::WindowSize>& stored :
         {std::optional<settings::WindowSize>(), std::optional(settings::WindowSize{300, 200})}) {
        ui::MainWindow window;
        ui::RestoreWindowSize(window, stored);
        Show(window);
        EXPECT_EQ(window.size(), kDefault);
    }
}

TEST_F(WindowSizeTest, TheSizeIsSavedIntoASettingsFileWithCommentsAndLinesNotUnderstood) {
    const fs::path file = configHome_ / "karaoke-downloader" / "karaoke-downloader.conf";
    fs::create_directories(file.parent_path());
    // A comment, an unknown key and a junk line, written in binary so the bytes are exact.
    std::ofstream(file, std::ios::binary) << "# 我的设置\njobs=2\nwhat is this\n";
    ui::MainWindow window;
    Show(window);
    window.resize(1000, 600);
    std::string whyNot;
    EXPECT_TRUE(ui::SaveWindowSize(window, {kDefault.width(), kDefault.height()}, &whyNot))
        << whyNot;
    // The existing lines stay in place and in order; the General section is appended after them.
    EXPECT_EQ(SettingsText(),
              "# 我的设置\njobs=2\nwhat is this\n[General]\nwindow_size=1000x600\n");
    // The size appended this way is read back by Load.
    EXPECT_EQ(settings::Load({}, "karaoke.example.invalid").values.windowSize,
              (settings::WindowSize{1000, 600}));
}

}  // namespace
