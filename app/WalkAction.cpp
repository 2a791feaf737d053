// The song-list walk behind "解析歌曲".
#include <utility>

#include "app/Application.h"
#include "app/Controls.h"
#include "backup/FeedText.h"
#include "backup/SongWalk.h"
#include "backup/settings/Settings.h"
#include "platform/codepage/CodePage.h"
#include "text/core/TextOps.h"

namespace app {

void Application::OnParseSongsClicked() {
    if (StopIfRunning(Action::Walk) || IsBusy()) return;
    if (!TakeUidFromBox()) return;
    const Text uid = window_.EditText(controls::kUidBox);
    if (uid.empty()) {
        window_.ShowMessage("请输入UID！"_gbk);
    } else if (uid.size() == backup::kUidBytes) {
        StartWorker(Action::Walk, {.lookUp = NeedsLookup(uid), .walk = true});
    } else if (state_.SongCount == 0) {
        window_.ShowMessage("该用户没有歌曲或UID错误！"_gbk);
    }
}

void Application::CollectSongs(std::stop_token stop) {
    const Text uid = window_.EditText(controls::kUidBox);
    walk_ = backup::WalkReport{};
    backup::WalkRequest request{.client = &client_,
                                .serviceHost = config_.serviceHost,
                                .uid = uid,
                                .first = state_.PageCursor,
                                .last = state_.LastPage,
                                .again = state_.UnreadPages,
                                .jobs = settings::ClampJobs(config_.jobs),
                                .user = user_,
                                .status = [this](const Text& status) {
                                    window_.SetStatusText(controls::kStatusBar, status);
                                }};
    // The lookup has read page 1 already.
    if (lookupPage_ && lookupPage_->uid == uid && state_.PageCursor == 1) {
        request.firstPage = std::move(lookupPage_->songs);
    }
    lookupPage_.reset();
    if (config_.linksFromRecord && !config_.fetchAgain) request.recordFolder = DownloadFolder();
    walk_ = backup::WalkSongs(std::move(request), *state_.Songs, stop);
    state_.PageCursor += walk_.pagesPassed;
    state_.UnreadPages = walk_.unread;
    state_.FeedEnded = walk_.ended;
    if (stop.stop_requested()) {
        window_.SetStatusText(
            controls::kStatusBar,
            "解析已停止：列出 "_gbk + text::FromInt(state_.Songs->Size()) + " 首"_gbk);
        return;
    }
    walkedThrough_ = true;
    window_.SetStatusText(controls::kStatusBar, backup::WalkSummary(walk_, state_.SongCount));
}

}  // namespace app
