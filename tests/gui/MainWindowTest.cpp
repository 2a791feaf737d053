// The real main window on the offscreen platform: its controls, the song list, the popup menu,
// the help window and the message box.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "gui/MainWindow.h"
#include "gui/ReportList.h"
#include "gui/UidHelpWindow.h"
#include "platform/codepage/CodePage.h"

namespace {

// Each test gets a freshly built, shown main window. Controls are reached by the object names the
// window gives them, so a renamed control makes Control return null.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        window_.show();
        // Geometry, visibility, childAt and focus only mean something once the window is exposed.
        // An ASSERT here stops the test before any check runs against an unshown window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }

    // findChild searches all descendants and returns null when the named child is not of type
    // Widget, so the type argument doubles as a check of the control's kind.
    template <typename Widget>
    Widget* Control(const char* name) {
        return window_.findChild<Widget*>(QString::fromUtf8(name));
    }
    ui::ReportList* Songs() { return Control<ui::ReportList>("超级列表框1"); }
    QMenu* Menu() { return Control<QMenu>("超级列表框右键菜单"); }

    ui::MainWindow window_;
};

// Runs `inspect` on the modal window that `open` shows, then closes that window.
void WithModal(const std::function<void()>& open, const std::function<void(QWidget*)>& inspect) {
    // The inspection is queued before open() runs because open() only returns after the modal
    // window has gone. The zero-delay timer fires from the event loop that keeps the window up. If
    // open() shows nothing and returns at once, the timer has not yet run when the EXPECT below is
    // reached, so seen is still false and the test fails.
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        seen = modal != nullptr;
        if (!modal) return;
        inspect(modal);
        // A message box is ended through its OK button, as a user would end it; any other modal
        // window is simply closed.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        } else {
            modal->close();
        }
    });
    open();
    EXPECT_TRUE(seen) << "no modal window was shown";
}

// Every control is checked for its exact geometry, for being visible, and for its text. The text
// is read from whichever of QLabel, QLineEdit or QAbstractButton the control is (the check box
// counts as a button), so the list and the status bar compare as empty.
TEST_F(MainWindowTest, ControlsStandAtTheirPlacesWithTheirTexts) {
    struct Case {
        const char* name;
        QRect geometry;
        const char* text;  // null: the control shows no text
    };
    const std::vector<Case> cases = {
        {"标签2", {26, 8, 80, 32}, "请输入uid:"},
        {"编辑框1_uid", {136, 10, 208, 32}, ""},
        {"按钮1", {360, 8, 80, 32}, "如何获取UID"},
        {"按钮2_查询用户", {472, 8, 80, 32}, "查询用户"},
        {"图片框1", {25, 47, 56, 56}, nullptr},
        {"标签1", {89, 62, 32, 24}, "用户:"},
        {"编辑框1_用户名称", {137, 57, 207, 32}, ""},
        {"按钮1_解析歌曲", {360, 56, 80, 32}, "解析歌曲"},
        {"按钮2_下载", {472, 56, 80, 32}, "下载歌曲"},
        {"标签3", {592, 24, 80, 32}, "下载目录："},
        {"编辑框1", {592, 56, 192, 32}, "*"},
        {"选择框1_定期备份", {680, 24, 110, 32}, "定期备份此用户"},
        {"超级列表框1", {16, 104, 760, 275}, nullptr},
        {"状态条1", {0, 379, 794, 20}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* control = Control<QWidget>(c.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), c.geometry);
        EXPECT_TRUE(control->isVisible());
        QString text;
        if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(control)) text = edit->text();
        if (auto* button = qobject_cast<QAbstractButton*>(control)) text = button->text();
        // A null text in the table is compared as the empty string, so "shows no text" and "shows
        // an empty text" are checked alike.
        EXPECT_EQ(text.toStdString(), c.text ? c.text : "");
    }
    // The outer size equals the client constants, so the control coordinates above are relative to
    // the window's whole area.
    EXPECT_EQ(window_.size(), QSize(ui::MainWindow::kClientWidth, ui::MainWindow::kClientHeight));
    EXPECT_FALSE(window_.windowIcon().isNull());
    // The icon's first available size must be 32 x 32, not merely some size.
    EXPECT_EQ(window_.windowIcon().availableSizes().value(0), QSize(32, 32));

    // The kinds the windowing operations look for.
    EXPECT_NE(Control<QLineEdit>("编辑框1_uid"), nullptr);
    // The picture box is a QLabel, not a dedicated image widget.
    EXPECT_NE(Control<QLabel>("图片框1"), nullptr);
    EXPECT_NE(Control<QStatusBar>("状态条1"), nullptr);
    // The status bar starts with no message.
    EXPECT_EQ(Control<QStatusBar>("状态条1")->currentMessage(), QString());
    // The status bar is drawn over the list's last pixels, not under them.
    EXPECT_EQ(window_.childAt(400, 390), Control<QStatusBar>("状态条1"));
}

// Checks the four columns' titles, widths and horizontal alignment: the first column is
// left-aligned and the rest are centred. Alignment is checked on the header and on a freshly
// appended row's cells, so it belongs to each cell and not only to the header.
TEST_F(MainWindowTest, SongListIsAnEmptyFourColumnReport) {
    struct Column {
        const char* title;
        int width;
        Qt::Alignment alignment;
    };
    const std::vector<Column> columns = {{"序号", 80, Qt::AlignLeft},
                                         {"歌曲名称", 120, Qt::AlignHCenter},
                                         {"歌曲链接", 440, Qt::AlignHCenter},
                                         {"下载状态", 120, Qt::AlignHCenter}};
    ui::ReportList* songs = Songs();
    ASSERT_NE(songs, nullptr);
    ASSERT_EQ(songs->columnCount(), static_cast<int>(columns.size()));
    EXPECT_EQ(songs->rowCount(), 0);
    // AppendRow returns the new row's index, 0 here because the list was empty.
    const int row = songs->AppendRow();
    for (int i = 0; i < songs->columnCount(); ++i) {
        const Column& column = columns[static_cast<std::size_t>(i)];
        SCOPED_TRACE(column.title);
        const QTableWidgetItem* header = songs->horizontalHeaderItem(i);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->text().toStdString(), column.title);
        EXPECT_EQ(songs->columnWidth(i), column.width);
        // Masking with AlignHorizontal_Mask ignores any vertical alignment bits, so only left
        // versus centre is compared.
        EXPECT_EQ(Qt::Alignment(header->textAlignment()) & Qt::AlignHorizontal_Mask,
                  column.alignment);
        // This dereferences item(row, i) unchecked, relying on AppendRow filling every column with
        // an item.
        EXPECT_EQ(Qt::Alignment(songs->item(row, i)->textAlignment()) & Qt::AlignHorizontal_Mask,
                  column.alignment);
    }

    EXPECT_TRUE(songs->horizontalHeader()->isVisible());
    EXPECT_FALSE(songs->verticalHeader()->isVisible());
    EXPECT_TRUE(songs->showGrid());
    EXPECT_EQ(songs->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(songs->selectionMode(), QAbstractItemView::ExtendedSelection);
    // No trigger lets the user edit a cell; cells change only through SetCell.
    EXPECT_EQ(songs->editTriggers(), QAbstractItemView::NoEditTriggers);

    // A click on a header neither sorts nor selects.
    songs->AppendRow();
    // Row 0 holds "乙" and row 1 holds "甲". A sort on column 1 would bring "甲" to the top, so "乙"
    // still in row 0 after the click proves no sort happened.
    songs->SetCell(0, 1, QStringLiteral("乙"));
    songs->SetCell(1, 1, QStringLiteral("甲"));
    QHeaderView* header = songs->horizontalHeader();
    // Clicks 10 pixels into the second section's header, where a sorting or selecting header would
    // react.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    EXPECT_EQ(songs->Cell(0, 1), QStringLiteral("乙"));
    EXPECT_EQ(songs->SelectedRowCount(), 0);

    // The selection looks the same with the focus elsewhere.
    const QPalette colours = songs->palette();
    // The inactive highlight colours equal the active ones, so selected rows do not fade when
    // another control has the focus.
    EXPECT_EQ(colours.color(QPalette::Inactive, QPalette::Highlight),
              colours.color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(colours.color(QPalette::Inactive, QPalette::HighlightedText),
              colours.color(QPalette::Active, QPalette::HighlightedText));
}

// Handlers record their names in the order they fire, so one vector checks both which handlers ran
// and in what order.
TEST_F(MainWindowTest, TheKeyboardReachesEveryControlAndButton) {
    std::vector<std::string> fired;
    auto record = [&](const char* name) { return [&fired, name] { fired.push_back(name); }; };
    window_.SetHandlers({.howToGetUidClicked = record("howTo"),
                         .queryUserClicked = record("query"),
                         .parseSongsClicked = record("parse"),
                         .downloadSongsClicked = record("download")});
    // Key clicks go to the active window, so the test waits until the window really is active.
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));

    // Enter in the UID box looks the user up.
    auto* uid = Control<QLineEdit>("编辑框1_uid");
    uid->setFocus();
    // Expected to fire "query", the first entry in the list below.
    QTest::keyClick(uid, Qt::Key_Return);
    QTest::qWait(300);  // a pressed button lets go before it clicks
    // Alt and a letter presses a button, whatever its text reads now.
    Control<QPushButton>("按钮1_解析歌曲")->setText(QStringLiteral("停止"));
    for (const Qt::Key key : {Qt::Key_H, Qt::Key_Q, Qt::Key_P, Qt::Key_D}) {
        QTest::keyClick(&window_, key, Qt::AltModifier);
    }
    QTest::qWait(300);
    // Enter fired "query", then Alt+H, Alt+Q, Alt+P and Alt+D fired their four handlers in key
    // order.
    EXPECT_EQ(fired, (std::vector<std::string>{"query", "howTo", "query", "parse", "download"}));
    fired.clear();
    // SetEnabled takes a control's object name.
    window_.Ops().SetEnabled("按钮2_下载", false);
    QTest::keyClick(&window_, Qt::Key_D, Qt::AltModifier);
    QTest::qWait(300);
    EXPECT_TRUE(fired.empty()) << "a disabled button stays unpressed";
    window_.Ops().SetEnabled("按钮2_下载", true);

    // Tab goes from the top left to the bottom right, over the check box once it is on.
    uid->setFocus();
    // Starting from the UID box, seven Tabs visit every focusable control in reading order. The
    // labels and the picture box are skipped, and so is the check box while it is disabled, as it
    // starts.
    std::vector<std::string> order;
    for (int step = 0; step < 7; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"按钮1", "按钮2_查询用户", "编辑框1_用户名称",
                                        "按钮1_解析歌曲", "按钮2_下载", "编辑框1", "超级列表框1"}));
    // Once enabled, the check box is the third stop after the UID box, between the query button
    // and the user-name box.
    window_.Ops().SetEnabled("选择框1_定期备份", true);
    uid->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "选择框1_定期备份");
}

// The user-name box is read-only. The folder text goes in as GBK and comes back decoded to UTF-8
// in the tooltip, so a path wider than the 192-pixel box can still be read whole.
TEST_F(MainWindowTest, TheNameIsShownNotTypedAndTheFolderBoxGivesTheWholePath) {
    EXPECT_TRUE(Control<QLineEdit>("编辑框1_用户名称")->isReadOnly());
    const Text folder = codepage::GbkFromUtf8("/home/someone/a long folder/K歌歌曲");
    window_.Ops().SetEditText("编辑框1", folder);
    EXPECT_EQ(Control<QLineEdit>("编辑框1")->toolTip().toStdString(),
              "/home/someone/a long folder/K歌歌曲");
}

// Every handler is registered, so a wrong binding shows up as an unexpected name in the recorded
// list.
TEST_F(MainWindowTest, EveryEventReachesItsHandler) {
    std::vector<std::string> fired;
    auto record = [&](const char* name) { return [&fired, name] { fired.push_back(name); }; };
    window_.SetHandlers({.howToGetUidClicked = record("howTo"),
                         .queryUserClicked = record("query"),
                         .parseSongsClicked = record("parse"),
                         .downloadSongsClicked = record("download"),
                         .songListRightClicked = record("rightClick"),
                         .copyMusicLinkSelected = record("copy"),
                         .openMusicLinkSelected = record("open"),
                         .downloadSelectedSongsSelected = record("downloadSelected"),
                         .playSelected = record("play"),
                         .openContainingFolderSelected = record("openContainingFolder"),
                         .downloadAgainSelected = record("downloadAgain"),
                         .songListDoubleClicked = record("doubleClick"),
                         .folderBoxClicked = record("folderBox"),
                         .folderBoxRightClicked = record("folderBoxRightClick"),
                         .openFolderSelected = record("openFolder"),
                         .subscribeClicked = record("subscribe")});

    for (const char* button : {"按钮1", "按钮2_查询用户", "按钮1_解析歌曲", "按钮2_下载"}) {
        QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton);
    }
    EXPECT_EQ(fired, (std::vector<std::string>{"howTo", "query", "parse", "download"}));
    fired.clear();

    // A disabled button runs nothing.
    window_.Ops().SetEnabled("按钮2_下载", false);
    QTest::mouseClick(Control<QPushButton>("按钮2_下载"), Qt::LeftButton);
    EXPECT_TRUE(fired.empty());

    // The check box: off at first; on, a click checks it and fires, and the program's own
    // change of it does not.
    auto* subscribe = Control<QCheckBox>("选择框1_定期备份");
    ASSERT_NE(subscribe, nullptr);
    // The check box starts disabled, so this click neither fires "subscribe" nor checks it.
    QTest::mouseClick(subscribe, Qt::LeftButton);
    EXPECT_TRUE(fired.empty());
    EXPECT_FALSE(window_.Ops().IsChecked("选择框1_定期备份"));
    window_.Ops().SetEnabled("选择框1_定期备份", true);
    QTest::mouseClick(subscribe, Qt::LeftButton);
    EXPECT_EQ(fired, (std::vector<std::string>{"subscribe"}));
    EXPECT_TRUE(window_.Ops().IsChecked("选择框1_定期备份"));
    // A change made by the program must not fire the handler. processEvents lets any queued signal
    // arrive before fired is checked to still hold only one entry.
    window_.Ops().SetChecked("选择框1_定期备份", false);
    QApplication::processEvents();
    EXPECT_FALSE(subscribe->isChecked());
    EXPECT_EQ(fired.size(), 1u);
    fired.clear();

    // The menu's items, in their order, each bound to its own handler.
    QMenu* menu = Menu();
    ASSERT_NE(menu, nullptr);
    const std::vector<QString> items = {
        QStringLiteral("复制音乐链接"),   QStringLiteral("打开音乐链接"),
        QStringLiteral("下载选中歌曲"),   QStringLiteral("播放"),
        QStringLiteral("打开所在文件夹"), QStringLiteral("重新下载")};
    ASSERT_EQ(menu->actions().size(), static_cast<qsizetype>(items.size()));
    // The menu items are checked in order by index, because the clicks below pick actions by
    // index.
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(menu->actions()[i]->text(), items[i]);
    EXPECT_FALSE(menu->isVisible());
    // Items are clicked out of order (1 before 0), so a recorded "open", "copy" proves each action
    // calls its own handler rather than handlers being matched by click count.
    for (int item : {1, 0, 2, 3, 4, 5}) {
        // PopupMenu must return while the menu is still open, or the visibility check and the
        // click below could not run.
        window_.Ops().PopupMenu("超级列表框右键菜单");
        ASSERT_TRUE(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(menu->actions()[item]).center());
        EXPECT_FALSE(menu->isVisible());
    }
    EXPECT_EQ(fired, (std::vector<std::string>{"open", "copy", "downloadSelected", "play",
                                               "openContainingFolder", "downloadAgain"}));
    fired.clear();

    // A hidden entry is not in the menu.
    window_.Ops().ShowMenuItem("超级列表框右键菜单", "播放", false);
    EXPECT_FALSE(menu->actions()[3]->isVisible());
    window_.Ops().ShowMenuItem("超级列表框右键菜单", "播放", true);
    EXPECT_TRUE(menu->actions()[3]->isVisible());

    // A double click on a row: a click, then the second press.
    ui::ReportList* songs = Songs();
    songs->AppendRow();
    const QPoint onRow = songs->visualItemRect(songs->item(0, 1)).center();
    // The single click fires none of the registered handlers; only the double click adds
    // "doubleClick".
    QTest::mouseClick(songs->viewport(), Qt::LeftButton, {}, onRow);
    QTest::mouseDClick(songs->viewport(), Qt::LeftButton, {}, onRow);
    EXPECT_EQ(fired, std::vector<std::string>{"doubleClick"});
    fired.clear();

    // The folder box: a left click chooses, a right click brings its menu and never the chooser.
    auto* folder = Control<QLineEdit>("编辑框1");
    // A left click fires "folderBox".
    QTest::mouseClick(folder, Qt::LeftButton);
    const QPoint inside = folder->rect().center();
    // The context-menu event is sent between press and release, as a real right click delivers it.
    // Only "folderBoxRightClick" may follow, so the right press must not also count as a left
    // click.
    QTest::mousePress(folder, Qt::RightButton, {}, inside);
    QContextMenuEvent click(QContextMenuEvent::Mouse, inside, folder->mapToGlobal(inside));
    QApplication::sendEvent(folder, &click);
    QTest::mouseRelease(folder, Qt::RightButton, {}, inside);
    EXPECT_EQ(fired, (std::vector<std::string>{"folderBox", "folderBoxRightClick"}));
    fired.clear();
    // The folder box's menu is looked up by name on the window and holds a single item.
    QMenu* folderMenu = window_.findChild<QMenu*>(QStringLiteral("编辑框1右键菜单"));
    ASSERT_NE(folderMenu, nullptr);
    ASSERT_EQ(folderMenu->actions().size(), 1);
    EXPECT_EQ(folderMenu->actions()[0]->text(), QStringLiteral("打开文件夹"));
    // PopupMenu opens either menu by its object name.
    window_.Ops().PopupMenu("编辑框1右键菜单");
    QTest::mouseClick(folderMenu, Qt::LeftButton, {},
                      folderMenu->actionGeometry(folderMenu->actions()[0]).center());
    EXPECT_EQ(fired, std::vector<std::string>{"openFolder"});
}

// Rows 1 and 2 are selected first. Each right click must fire the handler exactly once and leave
// the selection as the case says.
TEST_F(MainWindowTest, RightClickAnywhereInTheListKeepsTheSelectedRows) {
    ui::ReportList* songs = Songs();
    for (int i = 0; i < 4; ++i) songs->AppendRow();
    int rightClicks = 0;
    window_.SetHandlers({.songListRightClicked = [&] { ++rightClicks; }});
    QWidget* area = songs->viewport();
    const auto onRow = [songs](int row) {
        return songs->visualItemRect(songs->item(row, 2)).center();
    };
    // Ten pixels above the bottom of the 275-pixel list, taken to lie below the fourth row.
    const QPoint belowRows(area->width() / 2, area->height() - 10);

    QTest::mouseClick(area, Qt::LeftButton, {}, onRow(1));
    // Control adds row 2 to row 1's selection instead of replacing it.
    QTest::mouseClick(area, Qt::LeftButton, Qt::ControlModifier, onRow(2));
    ASSERT_EQ(songs->SelectedRows(), (std::vector<int>{1, 2}));

    struct Case {
        const char* where;
        QPoint at;
        std::vector<int> selected;  // afterwards
    };
    for (const Case& c :
         {Case{"on a selected row", onRow(2), {1, 2}}, Case{"below the rows", belowRows, {1, 2}},
          // A right click on another row selects that row, as a report list does.
          Case{"on a row outside the selection", onRow(0), {0}},
          Case{"below the rows again", belowRows, {0}}}) {
        SCOPED_TRACE(c.where);
        const int before = rightClicks;
        // Press, context-menu event, then release, in the order a real right click arrives; the
        // event is sent by hand so the list's own context-menu handling runs.
        QTest::mousePress(area, Qt::RightButton, {}, c.at);
        QContextMenuEvent click(QContextMenuEvent::Mouse, c.at, area->mapToGlobal(c.at));
        QApplication::sendEvent(area, &click);
        QTest::mouseRelease(area, Qt::RightButton, {}, c.at);
        EXPECT_EQ(rightClicks, before + 1);
        EXPECT_EQ(songs->SelectedRows(), c.selected);
    }
}

// Opening twice shows the help window can be shown again after it closes. After each round no
// modal window remains.
TEST_F(MainWindowTest, HelpWindowOpensModallyAndClosesAgain) {
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        WithModal([&] { window_.Ops().ShowUidHelp(); },
                  [](QWidget* modal) {
                      // A failing ASSERT leaves only this lambda, and WithModal still closes the
                      // window afterwards.
                      ASSERT_NE(qobject_cast<ui::UidHelpWindow*>(modal), nullptr);
                      EXPECT_EQ(modal->geometry(), QRect(50, 50, 800, 450));
                      EXPECT_EQ(modal->windowTitle(), QString());
                      EXPECT_EQ(modal->windowModality(), Qt::ApplicationModal);
                      auto* box = modal->findChild<QLabel*>(QStringLiteral("图片框1"));
                      ASSERT_NE(box, nullptr);
                      EXPECT_EQ(box->geometry(), QRect(8, 16, 720, 392));
                      // The 1366 x 736 picture, whole and in proportion, within the box.
                      const QSize shown = box->pixmap().size();
                      EXPECT_EQ(shown.width(), 720);
                      EXPECT_LE(shown.height(), 392);
                      EXPECT_NEAR(shown.height(), 720.0 * 736 / 1366, 1.0);
                  });
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(MainWindowTest, MessageBoxShowsTheTextAloneWithAnOkButton) {
    // The texts travel as GBK; markup is shown as it is, never interpreted.
    for (const char* message : {"请输入正确的uid", "<b>不是粗体</b>"}) {
        SCOPED_TRACE(message);
        // The message goes in as GBK and is compared with the UTF-8 original, so the box shows the
        // decoded text.
        WithModal([&] { window_.Ops().ShowMessage(codepage::GbkFromUtf8(message)); },
                  [&](QWidget* modal) {
                      auto* box = qobject_cast<QMessageBox*>(modal);
                      ASSERT_NE(box, nullptr);
                      EXPECT_EQ(box->windowTitle(), QStringLiteral("信息："));
                      EXPECT_EQ(box->text().toStdString(), message);
                      // Plain text format is why "<b>不是粗体</b>" is shown with its tags rather than
                      // in bold.
                      EXPECT_EQ(box->textFormat(), Qt::PlainText);
                      EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
                      EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
                      EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
                      // The box has no parent widget; it is not a child of the main window.
                      EXPECT_EQ(box->parentWidget(), nullptr);
                  });
    }
}

// While a presenter is set, ShowMessage hands it the GBK text unchanged and opens no box.
TEST_F(MainWindowTest, MessagePresenterCanBeReplacedAndRestored) {
    std::vector<Text> shown;
    window_.Ops().SetMessagePresenter([&](const Text& text) { shown.push_back(text); });
    window_.Ops().ShowMessage("用户不存在"_gbk);
    EXPECT_EQ(shown, std::vector<Text>{"用户不存在"_gbk});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Passing null restores the message box, and the old presenter gets nothing more, so shown
    // keeps its single entry.
    window_.Ops().SetMessagePresenter(nullptr);
    WithModal([&] { window_.Ops().ShowMessage("恢复"_gbk); },
              [](QWidget* modal) { EXPECT_NE(qobject_cast<QMessageBox*>(modal), nullptr); });
    EXPECT_EQ(shown.size(), 1u);
}

// Counts the paints a widget receives, and when the last came.
class PaintCounter : public QObject {
public:
    // Installed on the list's viewport, where the cells are drawn.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;
    std::chrono::steady_clock::time_point last;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            last = std::chrono::steady_clock::now();
        }
        // Returning false lets every paint through to the widget, so counting does not change what
        // is drawn.
        return false;
    }
};

// 150 changes to one cell, each about a millisecond apart, must produce at most one paint per
// kFrameInterval plus two for the partial frames at either end. For example, a 300 ms burst with a
// 20 ms interval allows 17 paints. The last value must still reach the screen.
TEST_F(MainWindowTest, ABurstOfChangesIsPaintedOncePerFrameAndTheLastChangeIsPainted) {
    using Clock = std::chrono::steady_clock;
    Songs()->AppendRow();
    PaintCounter counter(Songs()->viewport());
    const auto start = Clock::now();
    Clock::time_point lastChange;
    for (int change = 0; change < 150; ++change) {
        Songs()->SetCell(0, 3, QString::number(change) + "%");
        lastChange = Clock::now();
        // qWait runs the event loop, so paints can happen during the burst and not only after it.
        QTest::qWait(1);
    }
    const auto burst = Clock::now() - start;
    // The last change is painted when its frame ends (however late a loaded machine runs it).
    for (const auto deadline = Clock::now() + std::chrono::seconds(5);
         counter.last < lastChange && Clock::now() < deadline;) {
        QTest::qWait(5);
    }
    EXPECT_GE(counter.last, lastChange);
    EXPECT_GE(counter.paints, 2);
    // Dividing one duration by another gives a whole count of frame intervals.
    EXPECT_LE(counter.paints, burst / ui::MainWindow::kFrameInterval + 2)
        << "over " << std::chrono::duration_cast<std::chrono::milliseconds>(burst).count() << " ms";
    // The loop's last value is 149, so the cell holds "149%".
    EXPECT_EQ(Songs()->Cell(0, 3), QStringLiteral("149%"));
}

}  // namespace
