// The windowing operations on the real main window, called on the window's thread: GBK at the
// edge, the list, the picture box, the status bar, the clipboard and unknown names.

#include <gtest/gtest.h>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include "gui/MainWindow.h"
#include "gui/ReportList.h"
#include "platform/codepage/CodePage.h"
#include "text/core/TextOps.h"

namespace {

// Object name of the song list, shared by the direct widget lookups and the ops calls.
constexpr const char* kSongs = "超级列表框1";

// Each test gets its own freshly built main window, so rows, selection and picture never carry
// over from one test to the next.
class WindowOpsTest : public testing::Test {
protected:
    // The window is shown and exposed first, so cell rectangles used for clicks and visibility
    // checks come from a laid-out list; if exposure fails, the ASSERT ends the test.
    void SetUp() override {
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }

    // Searches all descendants by object name converted from UTF-8 and yields null when no child
    // has that name or it is not a Widget.
    template <typename Widget>
    Widget* Control(const char* name) {
        return window_.findChild<Widget*>(QString::fromUtf8(name));
    }

    ui::MainWindow window_;
    // Members initialise in declaration order, so this reference is bound only after window_ is
    // fully constructed.
    ui::QtWindowOps& ops_ = window_.Ops();
};

// Encodes a single-colour RGB32 image as BMP into memory through a QBuffer and copies the bytes
// out: a well-formed picture, and the source of the truncated one.
ByteSet BmpFile(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return ByteSet(bytes.begin(), bytes.end());
}

TEST_F(WindowOpsTest, EditBoxesTakeAndGiveGbk) {
    ops_.SetEditText("编辑框1_用户名称", "演示用户"_gbk);
    EXPECT_EQ(Control<QLineEdit>("编辑框1_用户名称")->text(), QStringLiteral("演示用户"));
    EXPECT_EQ(ops_.EditText("编辑框1_用户名称"), "演示用户"_gbk);

    // What the operator types comes back as GBK bytes.
    auto* uid = Control<QLineEdit>("编辑框1_uid");
    // Typed ASCII has the same bytes in GBK, so a plain Text literal is the expected value.
    QTest::keyClicks(uid, QStringLiteral("6a9c2e14b7d0f358"));
    EXPECT_EQ(ops_.EditText("编辑框1_uid"), Text("6a9c2e14b7d0f358"));
    // Leading spaces and a trailing ideographic space must survive the conversion untrimmed.
    uid->setText(QStringLiteral("  全角　"));
    EXPECT_EQ(ops_.EditText("编辑框1_uid"), codepage::GbkFromUtf8("  全角　"));

    // This box starts out holding "*"; writing an empty Text empties it.
    EXPECT_EQ(ops_.EditText("编辑框1"), Text("*"));
    ops_.SetEditText("编辑框1", Text());
    EXPECT_EQ(ops_.EditText("编辑框1"), Text());
}

TEST_F(WindowOpsTest, SongListRowsAreAppendedReadAndSelected) {
    auto* songs = Control<ui::ReportList>(kSongs);
    EXPECT_EQ(ops_.RowCount(kSongs), 0);
    EXPECT_EQ(ops_.SelectedRowCount(kSongs), 0);
    EXPECT_EQ(ops_.FirstSelectedRow(kSongs), -1);

    // Rows come in batches, filled from the first column; missing cells stay empty and cells
    // past the last column are dropped.
    ops_.AppendRows(kSongs, {{Text("1"), "歌曲1"_gbk, Text(), "等待下载"_gbk}});
    EXPECT_EQ(ops_.RowCount(kSongs), 1);
    // The second row has two cells, and the third has five, one more than the list's four columns,
    // so "x" is dropped; the empty batch adds nothing, giving 1 + 2 + 0 = 3 rows.
    ops_.AppendRows(kSongs, {{Text("2"), "歌曲2"_gbk},
                             {Text("3"), "歌曲3"_gbk, Text(), "等待下载"_gbk, Text("x")}});
    ops_.AppendRows(kSongs, {});
    EXPECT_EQ(ops_.RowCount(kSongs), 3);
    EXPECT_EQ(ops_.CellText(kSongs, 0, 1), "歌曲1"_gbk);
    EXPECT_EQ(ops_.CellText(kSongs, 2, 1), "歌曲3"_gbk);
    // The widget itself holds the Unicode text; GBK exists only at the ops boundary.
    EXPECT_EQ(songs->item(2, 1)->text(), QStringLiteral("歌曲3"));
    EXPECT_EQ(ops_.CellText(kSongs, 1, 3), Text());  // never written
    EXPECT_EQ(ops_.CellText(kSongs, 2, 3), "等待下载"_gbk);
    EXPECT_EQ(ops_.CellText(kSongs, 2, 4), Text());
    // A column at once, every row.
    EXPECT_EQ(ops_.ColumnTexts(kSongs, 1),
              (std::vector<Text>{"歌曲1"_gbk, "歌曲2"_gbk, "歌曲3"_gbk}));
    EXPECT_EQ(ops_.ColumnTexts(kSongs, 3),
              (std::vector<Text>{"等待下载"_gbk, Text(), "等待下载"_gbk}));
    // A column past the end still yields one empty Text per row, three here, not an empty vector.
    EXPECT_EQ(ops_.ColumnTexts(kSongs, 9), std::vector<Text>(3));

    ops_.SetCellText(kSongs, 1, 3, "下载完成"_gbk);
    EXPECT_EQ(ops_.CellText(kSongs, 1, 3), "下载完成"_gbk);

    // Cells outside the list are ignored and read as empty.
    for (auto [row, column] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 4}}) {
        ops_.SetCellText(kSongs, row, column, "x"_gbk);
        EXPECT_EQ(ops_.CellText(kSongs, row, column), Text());
    }
    EXPECT_EQ(ops_.RowCount(kSongs), 3);

    // Five rows (0..4), enough for the clicks below.
    ops_.AppendRows(kSongs, {{Text("4")}, {Text("5")}});
    // Clicks the centre of a row's column-1 cell in viewport coordinates, holding the given
    // modifier keys.
    const auto click = [songs](int row, Qt::KeyboardModifiers keys) {
        QTest::mouseClick(songs->viewport(), Qt::LeftButton, keys,
                          songs->visualItemRect(songs->item(row, 1)).center());
    };
    // The cases run in order and build on one another: Shift extends from row 1, the last plain
    // click, to row 3, giving {1, 2, 3}; Ctrl on row 0 first adds it, and the second Ctrl click
    // removes it again.
    struct Case {
        const char* click;
        int row;
        Qt::KeyboardModifiers keys;
        std::vector<int> selected;
    } cases[] = {
        {"a row", 3, {}, {3}},
        {"another row alone", 1, {}, {1}},
        {"Shift reaches to a row", 3, Qt::ShiftModifier, {1, 2, 3}},
        {"Ctrl adds a row", 0, Qt::ControlModifier, {0, 1, 2, 3}},
        {"Ctrl again takes it out", 0, Qt::ControlModifier, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click);
        click(c.row, c.keys);
        EXPECT_EQ(ops_.SelectedRows(kSongs), c.selected);
        EXPECT_EQ(ops_.SelectedRowCount(kSongs), static_cast<int>(c.selected.size()));
        // FirstSelectedRow is the lowest selected row rather than the one last clicked: after the
        // Shift click on row 3 it is 1.
        EXPECT_EQ(ops_.FirstSelectedRow(kSongs), c.selected.front());
    }
    // Clearing on the widget itself must be seen by the ops reads.
    songs->clearSelection();
    EXPECT_EQ(ops_.FirstSelectedRow(kSongs), -1);
    EXPECT_TRUE(ops_.SelectedRows(kSongs).empty());
}

TEST_F(WindowOpsTest, ScrollingBringsTheLastRowIntoView) {
    auto* songs = Control<ui::ReportList>(kSongs);
    // Sixty empty rows, far more than the viewport can show.
    ops_.AppendRows(kSongs, std::vector<std::vector<Text>>(60));
    // True only when the whole cell lies inside the viewport.
    const auto visible = [&](int row) {
        return songs->viewport()->rect().contains(songs->visualItemRect(songs->item(row, 0)));
    };
    ASSERT_EQ(songs->verticalScrollBar()->value(), 0);
    // Right after the rows came, before the list has laid them out.
    ops_.ScrollRowIntoView(kSongs, 59);
    EXPECT_TRUE(visible(59));
    // Row 60 is one past the last index (0..59) and -1 is before the first; neither call moves the
    // view.
    ops_.ScrollRowIntoView(kSongs, 60);  // past the end: nothing moves
    ops_.ScrollRowIntoView(kSongs, -1);
    EXPECT_TRUE(visible(59));
}

TEST_F(WindowOpsTest, PictureBoxShowsABmpAndClearsOnAnythingElse) {
    auto* box = Control<QLabel>("图片框1");
    ops_.SetPicture("图片框1", BmpFile({56, 56}, Qt::red));
    // ASSERT stops here so no size or pixel is read from a null pixmap.
    ASSERT_FALSE(box->pixmap().isNull());
    EXPECT_EQ(box->pixmap().size(), QSize(56, 56));
    EXPECT_EQ(box->pixmap().toImage().pixelColor(20, 20), QColor(Qt::red));

    struct Case {
        const char* what;
        ByteSet bytes;
    };
    // Cut to its first 40 bytes, far fewer than 56 by 56 pixels need.
    ByteSet truncated = BmpFile({56, 56}, Qt::blue);
    truncated.resize(40);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Only the format matters here; the pixel contents are never read.
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
    for (const Case& c : {Case{"empty", {}}, Case{"not a picture", ToBytes(Text("hello"))},
                          Case{"cut short", truncated},
                          Case{"a PNG, not a BMP", ByteSet(png.begin(), png.end())}}) {
        SCOPED_TRACE(c.what);
        // A valid red picture goes in first, so a null pixmap afterwards shows the bad bytes
        // cleared it.
        ops_.SetPicture("图片框1", BmpFile({56, 56}, Qt::red));
        ops_.SetPicture("图片框1", c.bytes);
        EXPECT_TRUE(box->pixmap().isNull());
    }
}

TEST_F(WindowOpsTest, StatusBarButtonsAndClipboard) {
    ops_.SetStatusText("状态条1", "第1页，解析完成"_gbk);
    EXPECT_EQ(Control<QStatusBar>("状态条1")->currentMessage(), QStringLiteral("第1页，解析完成"));

    ops_.SetEnabled("按钮1_解析歌曲", false);
    EXPECT_FALSE(Control<QPushButton>("按钮1_解析歌曲")->isEnabled());
    ops_.SetEnabled("按钮1_解析歌曲", true);
    EXPECT_TRUE(Control<QPushButton>("按钮1_解析歌曲")->isEnabled());

    // The clipboard receives the Unicode form of the GBK bytes.
    ops_.SetClipboardText("https://media.example/歌.m4a"_gbk);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://media.example/歌.m4a"));
}

TEST_F(WindowOpsTest, UnknownOrMismatchedNamesDoNothingAndReadEmpty) {
    // "按钮1" is a button, not an edit box or a list; "无此控件" does not exist.
    for (const char* name : {"无此控件", "按钮1", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ops_.EditText(name), Text());
        ops_.SetEditText(name, "x"_gbk);
        ops_.SetPicture(name, BmpFile({4, 4}, Qt::red));
        ops_.AppendRows(name, {{Text("x")}});
        ops_.SetCellText(name, 0, 0, "x"_gbk);
        EXPECT_EQ(ops_.CellText(name, 0, 0), Text());
        EXPECT_EQ(ops_.ColumnTexts(name, 0), std::vector<Text>());
        EXPECT_EQ(ops_.RowCount(name), 0);
        ops_.ScrollRowIntoView(name, 0);
        EXPECT_EQ(ops_.SelectedRowCount(name), 0);
        EXPECT_EQ(ops_.FirstSelectedRow(name), -1);
        ops_.SetStatusText(name, "x"_gbk);
        ops_.PopupMenu(name);
    }
    // The button's caption is unchanged, so SetEditText on a button name left the button alone.
    EXPECT_EQ(Control<QPushButton>("按钮1")->text(), QStringLiteral("如何获取UID"));
    // None of the appends under other names reached the song list.
    EXPECT_EQ(ops_.RowCount(kSongs), 0);
}

}  // namespace
