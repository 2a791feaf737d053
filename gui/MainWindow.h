#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "backup/SongList.h"
#include "gui/QtWindowOps.h"
#include "gui/SongListView.h"

class QCloseEvent;
class QPaintEvent;
class QResizeEvent;

namespace ui {

// What the application binds to the main window: the handlers of its events, each run on the
// window's thread (an empty one leaves its event unbound), and the song list it shows.
struct MainWindowHandlers {
    std::function<void()> howToGetUidClicked;     // 按钮1 "如何获取UID"
    std::function<void()> queryUserClicked;       // 按钮2_查询用户 "查询用户"
    std::function<void()> parseSongsClicked;      // 按钮1_解析歌曲 "解析歌曲"
    std::function<void()> downloadSongsClicked;   // 按钮2_下载 "下载歌曲"
    std::function<void()> songListRightClicked;   // a right click anywhere in 超级列表框1
    std::function<void()> copyMusicLinkSelected;  // popup menu item "复制音乐链接"
    std::function<void()> openMusicLinkSelected;  // popup menu item "打开音乐链接"
    std::function<void()> downloadSelectedSongsSelected;  // popup menu item "下载选中歌曲"
    std::function<void()> playSelected;                   // popup menu item "播放"
    std::function<void()> openContainingFolderSelected;   // popup menu item "打开所在文件夹"
    std::function<void()> downloadAgainSelected;          // popup menu item "重新下载"
    std::function<void()> songListDoubleClicked;          // a double click on a row
    std::function<void()> folderBoxClicked;       // a left click on the folder box 编辑框1
    std::function<void()> folderBoxRightClicked;  // a right click on it
    std::function<void()> openFolderSelected;     // its popup menu's item "打开文件夹"
    // A click on the check box 选择框1_定期备份 "定期备份此用户" (it has changed already).
    std::function<void()> subscribeClicked;
    // The window is closing: stop and join the workers here. Ops() has already been closed, so
    // a worker blocked on a window operation returns at once instead of waiting for this thread.
    std::function<void()> closing;
    // The list 超级列表框1 shows; null: none.
    std::shared_ptr<backup::SongList> songs;
};

// The downloader's main window: every control at its place with the objectName the window
// definition gives it (标签2, 编辑框1_uid, 按钮1, 按钮2_查询用户, 图片框1, 标签1, 编辑框1_用户名称,
// 按钮1_解析歌曲, 按钮2_下载, 标签3, 编辑框1, 选择框1_定期备份, 超级列表框1, 状态条1) and the popup
// menus 超级列表框右键菜单 (the list's) and 编辑框1右键菜单 (the folder box's). The window
// definition measures 800 x 450 with its frame; the client area is kClientWidth x kClientHeight, so
// the status bar stands at its bottom edge. That is also the smallest the window gets: larger, the
// list takes the room gained and the status bar stays at the bottom, the other controls keep their
// places. Thread: create, use and destroy on the thread that runs the QApplication; Ops() from any.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 794;
    static constexpr int kClientHeight = 399;
    // The window paints at most once in this time: workers change it in bursts (rows, states,
    // percentages), and each paint redraws the whole list. Changes made meanwhile are painted
    // together at the interval's end.
    static constexpr std::chrono::milliseconds kFrameInterval{16};

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Replaces every binding; a new song list takes the place of the rows shown. Window's
    // thread.
    void SetHandlers(MainWindowHandlers handlers);

    // The windowing operations on this window, for the application logic and its workers.
    QtWindowOps& Ops() { return ops_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Fire(std::function<void()> MainWindowHandlers::*handler);
    // The list and the status bar at their places for the window's size.
    void PlaceListAndStatusBar();

    QWidget* folderBox_ = nullptr;
    QWidget* list_ = nullptr;
    QWidget* statusBar_ = nullptr;
    QPixmap background_;
    // The background as painted: the picture, enlarged to cover a window larger than it.
    QPixmap shownBackground_;
    MainWindowHandlers handlers_;
    QtWindowOps ops_;
    SongListView songs_;
    std::chrono::steady_clock::time_point lastPaint_;
    QTimer nextPaint_;  // runs while a paint waits for its frame
};

}  // namespace ui
