#include "app/Application.h"

#include <utility>

#include "app/Controls.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "platform/shell/OpenAddress.h"

namespace app {

Application::Application(ui::WindowOps& window, ApplicationConfig config)
    : window_(window),
      config_(std::move(config)),
      client_(config_.requests, net::ConnectionPool::Create()) {}

Application::~Application() {
    // Nothing a running worker reaches is freed before it has ended: every request it makes is
    // aborted by the stop and bounded by its deadline, so the wait is short.
    Shutdown();
    if (worker_.joinable()) worker_.join();
    EndAvatarFetch();
    ReleaseGlobals();
}

bool Application::StopIfRunning(Action action) {
    std::lock_guard lock(mutex_);
    if (running_ != action) return false;
    worker_.request_stop();
    return true;
}

void Application::EndAction() {
    {
        std::lock_guard lock(mutex_);
        running_ = Action::None;
    }
    idle_.notify_all();
}

bool Application::IsBusy() const {
    std::lock_guard lock(mutex_);
    return running_ != Action::None;
}

bool Application::AvatarPending() const {
    std::lock_guard lock(mutex_);
    return avatarPending_;
}

bool Application::AwaitAvatar(std::stop_token stop) const {
    std::unique_lock lock(mutex_);
    return idle_.wait(lock, stop, [this] { return !avatarPending_; });
}

void Application::EndAvatarFetch() {
    std::unique_ptr<backup::AvatarFetch> fetch;
    {
        std::lock_guard lock(mutex_);
        fetch = std::move(avatarFetch_);
    }
    // Leaving this scope stops the fetch and joins it, outside the lock the fetch ends with.
}

bool Application::WaitUntilIdle(std::stop_token interrupt) const {
    std::unique_lock lock(mutex_);
    return idle_.wait(lock, interrupt, [this] { return running_ == Action::None; });
}

void Application::ShowRunning(Action running) {
    struct Button {
        Action action;
        std::string_view name;
        Text label;
    };
    const Button buttons[] = {
        {Action::Lookup, controls::kQueryButton, "查询用户"_gbk},
        {Action::Walk, controls::kParseButton, "解析歌曲"_gbk},
        {Action::Download, controls::kDownloadButton, "下载歌曲"_gbk},
    };
    for (const Button& button : buttons) {
        const bool isRunning = button.action == running;
        window_.SetButtonText(button.name, isRunning ? "停止"_gbk : button.label);
        window_.SetEnabled(button.name, running == Action::None || isRunning);
    }
    // The walk and the download follow the UID box: it holds still while they run.
    window_.SetReadOnly(controls::kUidBox, running != Action::None);
}

void Application::StartWorker(Action action, Steps steps) {
    {
        std::lock_guard lock(mutex_);
        if (running_ != Action::None || shuttingDown_) return;
        running_ = action;
    }
    ShowRunning(action);
    // The previous worker has ended its action already; at most its last return is left.
    if (worker_.joinable()) worker_.join();
    worker_ = std::jthread([this, steps = std::move(steps)](std::stop_token stop) {
        {
            com::ApartmentScope apartment;
            RunSteps(steps, stop);
        }
        ShowRunning(Action::None);
        // Whoever sees the action ended sees the window as the action left it.
        window_.Settle();
        EndAction();
    });
}

void Application::RunSteps(const Steps& steps, std::stop_token stop) {
    if (steps.lookUp) {
        LookUpUser(stop);
        if (stop.stop_requested() || lookup_ != backup::LookupOutcome::Found) return;
    }
    if (steps.walk) {
        CollectSongs(stop);
        if (stop.stop_requested()) return;
    }
    if (steps.download) DownloadSongs(steps.rows, stop);
}

bool Application::NeedsLookup(const Text& uid) const {
    return foundUid_.empty() || foundUid_ != uid || walkedThrough_;
}

bool Application::Shutdown(std::chrono::milliseconds grace) {
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
        if (avatarFetch_) avatarFetch_->Stop();
    }
    worker_.request_stop();
    std::unique_lock lock(mutex_);
    if (!idle_.wait_for(lock, grace,
                        [this] { return running_ == Action::None && !avatarPending_; })) {
        return false;
    }
    lock.unlock();
    if (worker_.joinable()) worker_.join();
    EndAvatarFetch();
    return true;
}

void Application::ReleaseGlobals() {
    state_.FeedDocument.reset();
    state_.PageText = Text();
}

void Application::OnHowToGetUidClicked() { window_.ShowUidHelp(); }

std::optional<Text> Application::SelectedLink() {
    const int selected = window_.FirstSelectedRow(controls::kSongList);
    if (selected < 0) return std::nullopt;
    const std::optional<backup::SongRow> row = state_.Songs->Row(selected);
    return row ? row->link : Text();
}

void Application::OnOpenMusicLinkSelected() {
    // Links come from the network: only web addresses go to the system's opener.
    if (const std::optional<Text> link = SelectedLink()) shell::OpenWebAddress(link->view());
}

void Application::OnCopyMusicLinkSelected() {
    if (const std::optional<Text> link = SelectedLink()) window_.SetClipboardText(*link);
}

}  // namespace app
