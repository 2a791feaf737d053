// The song-list walk behind "解析歌曲".
#include <utility>

#include "app/Application.h"
#include "app/Controls.h"
#include "backup/CatchUp.h"
#include "backup/DownloadSummary.h"
#include "backup/FeedText.h"
#include "backup/SongWalk.h"
#include "backup/settings/Settings.h"
#include "platform/codepage/CodePage.h"
#include "text/core/TextOps.h"

namespace app {

// When TakeUidFromBox returns false, the click ends before the UID is checked. NeedsLookup decides
// whether the worker looks the user up before walking.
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
        // The page-1 songs are moved out, and lookupPage_ is reset just below either way, so a
        // lookup's page is used at most once.
        request.firstPage = std::move(lookupPage_->songs);
    }
    lookupPage_.reset();
    // Links are taken from the record only when fetching again is off.
    if (config_.linksFromRecord && !config_.fetchAgain) request.recordFolder = DownloadFolder();
    // A folder that holds the user's songs lets the walk stop where nothing is new.
    if (!config_.fullWalk && !config_.fetchAgain && user_) {
        // A full walk, fetching again, or having no looked-up user each keep every page wanted.
        request.known = backup::KnownSongsIn(DownloadFolder(), user_->uid, state_.SongCount);
    }
    walk_ = backup::WalkSongs(std::move(request), *state_.Songs, stop);
    // The cursor advances by the pages the walk passed, whether or not it was stopped.
    state_.PageCursor += walk_.pagesPassed;
    if (walk_.caughtUp) {
        // No page after it is wanted: the record holds the rest.
        caughtUp_ = true;
        recorded_ = walk_.recorded;
        // Putting the cursor past the last page leaves the next walk with no pages to read.
        state_.PageCursor = state_.LastPage + 1;
    }
    state_.UnreadPages = walk_.unread;
    state_.FeedEnded = walk_.ended;
    // A stopped walk reports the rows listed so far and leaves walkedThrough_ unset.
    if (stop.stop_requested()) {
        window_.SetStatusText(
            controls::kStatusBar,
            "解析已停止：列出 "_gbk + text::FromInt(state_.Songs->Size()) + " 首"_gbk);
        return;
    }
    walkedThrough_ = true;
    Text summary = backup::WalkSummary(walk_, state_.SongCount);
    // Only when a walked user is available are the record's entries missing from the walked songs
    // counted into the summary.
    if (const std::optional<backup::WalkedUser> walked = Walked()) {
        const std::vector<backup::DownloadRecord::Entry> gone = backup::GoneAfterWalk(
            DownloadFolder(), *walked, backup::KeysOfUser(state_.Songs->Rows(), walked->uid));
        if (!gone.empty()) {
            summary += "；"_gbk + backup::GoneText(static_cast<int>(gone.size()));
        }
    }
    window_.SetStatusText(controls::kStatusBar, summary);
}

}  // namespace app
