#include "gui/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QStatusBar>

#include "gui/Pictures.h"
#include "gui/ReportList.h"

namespace ui {
namespace {

template <typename Widget>
Widget* Place(QWidget* parent, const char* name, QRect geometry) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromUtf8(name));
    widget->setGeometry(geometry);
    return widget;
}

QLabel* PlaceLabel(QWidget* parent, const char* name, QRect geometry, const char* text) {
    auto* label = Place<QLabel>(parent, name, geometry);
    label->setText(QString::fromUtf8(text));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent),
      background_(BackgroundPicture()),
      shownBackground_(background_),
      ops_(*this),
      songs_(ops_, "超级列表框1") {
    setWindowTitle(QStringLiteral("K歌歌曲下载"));
    setWindowIcon(IconPicture());
    setMinimumSize(kClientWidth, kClientHeight);
    resize(kClientWidth, kClientHeight);
    QFont text(QStringLiteral("WenQuanYi Micro Hei"));
    text.setPixelSize(12);
    setFont(text);

    PlaceLabel(this, "标签2", {26, 8, 80, 32}, "请输入uid:");
    auto* uid = Place<QLineEdit>(this, "编辑框1_uid", {136, 10, 208, 32});
    auto* howTo = Place<QPushButton>(this, "按钮1", {360, 8, 80, 32});
    howTo->setText(QStringLiteral("如何获取UID"));
    auto* query = Place<QPushButton>(this, "按钮2_查询用户", {472, 8, 80, 32});
    query->setText(QStringLiteral("查询用户"));

    Place<QLabel>(this, "图片框1", {25, 47, 56, 56})->setAlignment(Qt::AlignCenter);
    PlaceLabel(this, "标签1", {89, 62, 32, 24}, "用户:");
    // The lookup fills it in; what the operator would type there is never read.
    auto* nickname = Place<QLineEdit>(this, "编辑框1_用户名称", {137, 57, 207, 32});
    nickname->setReadOnly(true);
    auto* parse = Place<QPushButton>(this, "按钮1_解析歌曲", {360, 56, 80, 32});
    parse->setText(QStringLiteral("解析歌曲"));
    auto* download = Place<QPushButton>(this, "按钮2_下载", {472, 56, 80, 32});
    download->setText(QStringLiteral("下载歌曲"));

    PlaceLabel(this, "标签3", {592, 24, 80, 32}, "下载目录：");
    auto* folder = Place<QLineEdit>(this, "编辑框1", {592, 56, 192, 32});
    folder->setText(QStringLiteral("*"));
    // Chosen with a click, never typed: the box shows where the songs go.
    folder->setReadOnly(true);
    folder->setCursor(Qt::PointingHandCursor);
    folder->setContextMenuPolicy(Qt::CustomContextMenu);
    folder->installEventFilter(this);
    // The whole path, however narrow the box.
    connect(folder, &QLineEdit::textChanged, folder, &QWidget::setToolTip);
    folderBox_ = folder;
    // Beside the folder's label, in room the window definition leaves free; off until a lookup
    // finds a user.
    auto* subscribe = Place<QCheckBox>(this, "选择框1_定期备份", {680, 24, 110, 32});
    subscribe->setText(QStringLiteral("定期备份此用户"));
    subscribe->setEnabled(false);

    auto* songs = new ReportList({{QStringLiteral("序号"), 80, Qt::AlignLeft},
                                  {QStringLiteral("歌曲名称"), 120, Qt::AlignHCenter},
                                  {QStringLiteral("歌曲链接"), 440, Qt::AlignHCenter},
                                  {QStringLiteral("下载状态"), 120, Qt::AlignHCenter}},
                                 this);
    songs->setObjectName(QStringLiteral("超级列表框1"));
    list_ = songs;

    auto* status = Place<QStatusBar>(this, "状态条1", {});
    statusBar_ = status;
    status->setSizeGripEnabled(false);
    status->setAutoFillBackground(true);
    status->raise();
    PlaceListAndStatusBar();

    auto* menu = new QMenu(QStringLiteral("超级列表框右键菜单"), this);
    menu->setObjectName(QStringLiteral("超级列表框右键菜单"));
    QAction* copy = menu->addAction(QStringLiteral("复制音乐链接"));
    QAction* open = menu->addAction(QStringLiteral("打开音乐链接"));
    QAction* downloadSelected = menu->addAction(QStringLiteral("下载选中歌曲"));
    QAction* play = menu->addAction(QStringLiteral("播放"));
    QAction* openContainingFolder = menu->addAction(QStringLiteral("打开所在文件夹"));
    QAction* downloadAgain = menu->addAction(QStringLiteral("重新下载"));

    auto* folderMenu = new QMenu(QStringLiteral("编辑框1右键菜单"), this);
    folderMenu->setObjectName(QStringLiteral("编辑框1右键菜单"));
    QAction* openFolder = folderMenu->addAction(QStringLiteral("打开文件夹"));

    // The keyboard: Enter in the UID box looks the user up; Tab runs from the top left to the
    // bottom right; Alt and a letter presses a button, its visible text unchanged (a "&" in it
    // would show, and the running action's button changes its text).
    connect(uid, &QLineEdit::returnPressed, query, &QPushButton::animateClick);
    QWidget* const order[] = {uid,   howTo,    query,  subscribe, nickname,
                              parse, download, folder, songs};
    for (std::size_t next = 1; next < std::size(order); ++next) {
        QWidget::setTabOrder(order[next - 1], order[next]);
    }
    for (const auto& [key, button] :
         {std::pair{Qt::Key_H, howTo}, std::pair{Qt::Key_Q, query}, std::pair{Qt::Key_P, parse},
          std::pair{Qt::Key_D, download}}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | key), this);
        connect(shortcut, &QShortcut::activated, button, &QPushButton::animateClick);
    }

    connect(howTo, &QPushButton::clicked, this,
            [this] { Fire(&MainWindowHandlers::howToGetUidClicked); });
    connect(query, &QPushButton::clicked, this,
            [this] { Fire(&MainWindowHandlers::queryUserClicked); });
    connect(parse, &QPushButton::clicked, this,
            [this] { Fire(&MainWindowHandlers::parseSongsClicked); });
    connect(download, &QPushButton::clicked, this,
            [this] { Fire(&MainWindowHandlers::downloadSongsClicked); });
    connect(songs, &QWidget::customContextMenuRequested, this,
            [this] { Fire(&MainWindowHandlers::songListRightClicked); });
    connect(copy, &QAction::triggered, this,
            [this] { Fire(&MainWindowHandlers::copyMusicLinkSelected); });
    connect(open, &QAction::triggered, this,
            [this] { Fire(&MainWindowHandlers::openMusicLinkSelected); });
    connect(downloadSelected, &QAction::triggered, this,
            [this] { Fire(&MainWindowHandlers::downloadSelectedSongsSelected); });
    connect(play, &QAction::triggered, this, [this] { Fire(&MainWindowHandlers::playSelected); });
    connect(openContainingFolder, &QAction::triggered, this,
            [this] { Fire(&MainWindowHandlers::openContainingFolderSelected); });
    connect(downloadAgain, &QAction::triggered, this,
            [this] { Fire(&MainWindowHandlers::downloadAgainSelected); });
    connect(songs, &QAbstractItemView::doubleClicked, this,
            [this] { Fire(&MainWindowHandlers::songListDoubleClicked); });
    connect(folder, &QWidget::customContextMenuRequested, this,
            [this] { Fire(&MainWindowHandlers::folderBoxRightClicked); });
    connect(openFolder, &QAction::triggered, this,
            [this] { Fire(&MainWindowHandlers::openFolderSelected); });
    connect(subscribe, &QCheckBox::clicked, this,
            [this] { Fire(&MainWindowHandlers::subscribeClicked); });
    nextPaint_.setSingleShot(true);
    nextPaint_.setTimerType(Qt::PreciseTimer);
    connect(&nextPaint_, &QTimer::timeout, this, [this] {
        QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });
    // The application may also end without a close event (a quit request): workers must not
    // wait for a window thread that no longer serves them.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { ops_.Close(); });
}

MainWindow::~MainWindow() { ops_.Close(); }

bool MainWindow::event(QEvent* event) {
    // An update request is what makes the window paint what changed since it last painted.
    if (event->type() == QEvent::UpdateRequest) {
        const auto now = std::chrono::steady_clock::now();
        const auto since = now - lastPaint_;
        if (since < kFrameInterval) {
            // Qt asks again only after a paint: the timer asks in its stead.
            if (!nextPaint_.isActive()) {
                nextPaint_.start(
                    std::chrono::ceil<std::chrono::milliseconds>(kFrameInterval - since));
            }
            return true;
        }
        lastPaint_ = now;
    }
    return QWidget::event(event);
}

void MainWindow::SetHandlers(MainWindowHandlers handlers) {
    handlers_ = std::move(handlers);
    songs_.Show(handlers_.songs);
}

void MainWindow::Fire(std::function<void()> MainWindowHandlers::*handler) {
    // A copy: the handler may replace the bindings while it runs.
    const std::function<void()> run = handlers_.*handler;
    if (run) run();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    PlaceListAndStatusBar();
    // Enlarged evenly, never shrunk: at the default size the picture shows as it is.
    shownBackground_ = background_;
    if (!background_.isNull() &&
        (width() > background_.width() || height() > background_.height())) {
        shownBackground_ =
            background_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    QWidget::resizeEvent(event);
}

void MainWindow::PlaceListAndStatusBar() {
    constexpr int kListLeft = 16, kListTop = 104, kListRightMargin = 18, kStatusHeight = 20;
    // The list ends where the status bar begins, so its last row and its scroll bars always
    // show.
    const int statusTop = height() - kStatusHeight;
    list_->setGeometry(kListLeft, kListTop, width() - kListLeft - kListRightMargin,
                       statusTop - kListTop);
    statusBar_->setGeometry(0, statusTop, width(), kStatusHeight);
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (!shownBackground_.isNull()) painter.drawPixmap(0, 0, shownBackground_);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == folderBox_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Fire(&MainWindowHandlers::folderBoxClicked);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    ops_.Close();
    Fire(&MainWindowHandlers::closing);
    event->accept();
}

}  // namespace ui
