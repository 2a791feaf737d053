/*
 * Supports the application tests. One fake service serves the whole suite, holding users with 0,
 * 1, 10 and 25 numbered songs and one user whose songs carry awkward titles and links. Each test
 * gets a fresh temporary program directory, main window and application. Tests call the
 * application's click handlers, then pump the Qt event loop with ServeWindowUntil until a
 * condition holds, because worker results reach the window as queued events. The readers turn the
 * list, status bar, buttons and captured messages into UTF-8 strings for assertions. UseConfig
 * swaps the application, first letting the old one settle and shut down.
 */
#include "tests/app/AppFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <QCoreApplication>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "gui/WindowBinding.h"
#include "platform/codepage/CodePage.h"
#include "tests/app/QuickRequests.h"

namespace apptest {
namespace {

// A non-empty media gets a fixed 5-byte prefix, written with an explicit length because it begins
// with a NUL; an empty media stays empty.
fake::Song TrickySong(const char* title, const std::string& shareId, std::string media) {
    return fake::Song{.title = codepage::GbkFromUtf8(title),
                      .shareId = shareId,
                      .media = media.empty() ? "" : std::string("\0m4a\xff", 5) + media};
}

fake::User Numbered(const char* nickname, int songs) {
    fake::User user{.nickname = codepage::GbkFromUtf8(nickname)};
    for (int n = 1; n <= songs; ++n) user.songs.push_back(NumberedSong(n));
    return user;
}

}  // namespace

// Static, so the one service outlives each test; made in SetUpTestSuite and destroyed in
// TearDownTestSuite.
std::unique_ptr<fake::Service> AppFixture::service_;

// For n = 3: the title 第3首 converted to GBK, shareId s25n3 and media "media 3".
fake::Song NumberedSong(int n) {
    return fake::Song{.title = codepage::GbkFromUtf8("第" + std::to_string(n) + "首"),
                      .shareId = "s25n" + std::to_string(n),
                      .media = "media " + std::to_string(n)};
}

std::string Utf8(const Text& text) { return codepage::Utf8FromGbk(text); }

void AppFixture::SetUpTestSuite() {
    service_ = std::make_unique<fake::Service>();
    service_->AddUser(kNoSongs, Numbered("没有歌", 0));
    service_->AddUser(kOneSong, Numbered("一首", 1));
    service_->AddUser(kTenSongs, Numbered("十首", 10));
    service_->AddUser(kTwentyFive, Numbered("小明 K歌", 25));

    fake::User tricky{.nickname = codepage::GbkFromUtf8("难题")};
    tricky.songs = {
        TrickySong("a:b？c", "t0", "alpha"),
        TrickySong("同名", "t1", "first twin"),
        TrickySong("同名", "t2", "second twin"),
        TrickySong("../../逃出", "t3", "escape"),
        TrickySong("歌 曲/1", "t4", "slash"),
        TrickySong("无链接", "t5", "never fetched"),
        TrickySong("缺失", "t6", ""),
        TrickySong("大写", "t7", "upper"),
        TrickySong("本地", "t8", "local"),
        TrickySong("nul.x", "t9", "device"),
    };
    // The indices follow the list above: t5's play page has no link, t7's has an upper-case one,
    // and t8 links to a local file.
    tricky.songs[5].play = fake::PlayPage::NoLink;
    tricky.songs[7].play = fake::PlayPage::UpperCaseLink;
    tricky.songs[8].link = "file:///etc/passwd";
    service_->AddUser(kTricky, std::move(tricky));
}

void AppFixture::TearDownTestSuite() { service_.reset(); }

void AppFixture::SetUp() {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the new directory's path;
    // the test stops when none could be made.
    std::string pattern = (std::filesystem::temp_directory_path() / "app-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    programDirectory_ = pattern;

    window_ = std::make_unique<ui::MainWindow>();
    // Messages the application would show are collected instead, so tests can check them.
    Ops().SetMessagePresenter([this](const Text& text) { messages_.push_back(text); });
    auto* bar = window_->findChild<QStatusBar*>(QStringLiteral("状态条1"));
    ASSERT_NE(bar, nullptr);
    QObject::connect(bar, &QStatusBar::messageChanged, [this](const QString& text) {
        // Empty texts, which the status bar signals when its message is cleared, are not recorded.
        if (!text.isEmpty()) statusTexts_.push_back(text);
    });
    UseConfig(DefaultConfig());
}

app::ApplicationConfig AppFixture::DefaultConfig() const {
    // No cover.png beside the songs, which the tests of the folder's cover ask for themselves.
    return app::ApplicationConfig{.serviceHost = service_->Host(),
                                  .programDirectory = programDirectory_,
                                  .requests = QuickRequests(),
                                  .writeCover = false};
}

void AppFixture::UseConfig(app::ApplicationConfig config) {
    if (app_) {
        // The avatar's fetch shows its picture through the window and waits until it is shown:
        // served here first, or Shutdown, which holds the window's thread, would wait for it
        // in vain and the old application's end would never come.
        ServeWindowUntil([this] { return !App().IsBusy() && !App().AvatarPending(); });
        EXPECT_TRUE(app_->Shutdown());
    }
    app_ = std::make_unique<app::Application>(Ops(), std::move(config));
    // Handlers are rebound to the new application; workersEnded_ goes to HandlersFor, and tests
    // read it after closing the window.
    window_->SetHandlers(app::HandlersFor(*app_, &workersEnded_));
}

void AppFixture::TearDown() {
    // The window operations are closed before Shutdown, the same order the closing tests use.
    Ops().Close();
    EXPECT_TRUE(app_->Shutdown());
    app_.reset();
    window_.reset();
    // The temporary directory is removed last, after the application and window are gone.
    std::filesystem::remove_all(programDirectory_);
}

void AppFixture::TypeUid(const std::string& uid) {
    Ops().SetEditText("编辑框1_uid", codepage::GbkFromUtf8(uid));
}

void AppFixture::LookUp(const std::string& uid) {
    TypeUid(uid);
    App().OnQueryUserClicked();
    WaitUntilIdle();
}

void AppFixture::ServeWindowUntil(const std::function<bool()>& done) {
    // A guard against a hang only; the workers get there long before it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    QTimer wake;  // wakes the loop to look at `done` again
    wake.start(5);
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never got there";
        // WaitForMoreEvents blocks until an event comes; the 5 ms timer makes sure one comes, so
        // done is checked again at least that often.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void AppFixture::WaitUntilIdle() {
    ServeWindowUntil([this] { return !App().IsBusy(); });
    // One more pass handles events queued during the workers' last steps, so the window is current
    // before the test reads it.
    QCoreApplication::processEvents();
}

void AppFixture::WaitForAvatar() {
    ServeWindowUntil([this] { return !App().AvatarPending(); });
    QCoreApplication::processEvents();
}

void AppFixture::LookUpAndWalk(const std::string& uid) {
    LookUp(uid);
    statusTexts_.clear();  // the walk's from here
    App().OnParseSongsClicked();
    WaitUntilIdle();
}

std::vector<std::string> AppFixture::FeedRequestsSince(std::size_t before) {
    const auto all = service_->FeedRequests();
    // before must not exceed the number of requests; the rest are sorted so the result does not
    // depend on the order they came in.
    std::vector<std::string> since(all.begin() + static_cast<long>(before), all.end());
    std::sort(since.begin(), since.end());
    return since;
}

std::vector<std::vector<std::string>> AppFixture::Rows() {
    std::vector<std::vector<std::string>> rows;
    const int count = Ops().RowCount("超级列表框1");
    for (int row = 0; row < count; ++row) {
        std::vector<std::string> cells;
        // Four columns are read per row; tests read the status text at index 3.
        for (int column = 0; column < 4; ++column) {
            cells.push_back(Utf8(Ops().CellText("超级列表框1", row, column)));
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

std::string AppFixture::Status() {
    auto* bar = window_->findChild<QStatusBar*>(QStringLiteral("状态条1"));
    return bar->currentMessage().toStdString();
}

std::vector<std::string> AppFixture::StatusTexts() const {
    std::vector<std::string> texts;
    for (const QString& text : statusTexts_) texts.push_back(text.toStdString());
    return texts;
}

std::vector<std::string> AppFixture::Messages() const {
    std::vector<std::string> texts;
    for (const Text& text : messages_) texts.push_back(Utf8(text));
    return texts;
}

bool AppFixture::ButtonEnabled(const char* name) {
    auto* button = window_->findChild<QPushButton*>(QString::fromUtf8(name));
    // A button that is not found counts as disabled, as ButtonText gives an empty text for it.
    return button && button->isEnabled();
}

std::string AppFixture::ButtonText(const char* name) {
    auto* button = window_->findChild<QPushButton*>(QString::fromUtf8(name));
    return button ? button->text().toStdString() : std::string();
}

QLineEdit* AppFixture::UidBox() {
    return window_->findChild<QLineEdit*>(QStringLiteral("编辑框1_uid"));
}

}  // namespace apptest
