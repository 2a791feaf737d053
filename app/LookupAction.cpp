// The user lookup behind "查询用户".
#include <utility>

#include "app/Application.h"
#include "app/Controls.h"
#include "backup/AvatarFetch.h"
#include "backup/UidInput.h"
#include "backup/UserLookup.h"
#include "imaging/ScalePicture.h"
#include "platform/codepage/CodePage.h"
#include "text/core/TextOps.h"

namespace app {
namespace {

constexpr int kAvatarSide = 56;

// Every avatar is scaled to a kAvatarSide square. The same call with empty bytes is used wherever
// an earlier avatar must leave the box.
ByteSet ScaledAvatar(const ByteSet& avatar) {
    return imaging::ScalePicture(
        {.image = avatar, .width = kAvatarSide, .height = kAvatarSide, .average = false});
}

}  // namespace

bool Application::TakeUidFromBox() {
    const Text typed = window_.EditText(controls::kUidBox);
    // ReadUidInput works on UTF-8. It finds the UID in a bare UID, or in an address or share text
    // that holds "uid=".
    const backup::UidInput read = backup::ReadUidInput(codepage::Utf8FromGbk(typed));
    if (!read.problem.empty()) {
        window_.ShowMessage(codepage::GbkFromUtf8(read.problem));
        return false;
    }
    const Text uid = codepage::GbkFromUtf8(read.uid);
    // The box is rewritten only when it held more than the UID.
    if (uid != typed) window_.SetEditText(controls::kUidBox, uid);
    return true;
}

void Application::OnQueryUserClicked() {
    if (StopIfRunning(Action::Lookup) || IsBusy()) return;
    if (!TakeUidFromBox()) return;
    // The last outcome is cleared before the refusal check, so a refused UID does not report an
    // earlier lookup.
    lookup_ = backup::LookupOutcome::NotRun;
    const Text refusal = backup::UidRefusal(window_.EditText(controls::kUidBox));
    if (refusal.empty()) {
        StartWorker(Action::Lookup, {.lookUp = true});
    } else {
        window_.ShowMessage(refusal);
    }
}

void Application::LookUpUser(std::stop_token stop) {
    // The last lookup's avatar is not this user's.
    EndAvatarFetch();
    lookup_ = backup::LookupOutcome::NotRun;
    // These are cleared before the request. A lookup that is stopped or fails then leaves no found
    // UID, so NeedsLookup holds for the next click.
    foundUid_ = Text();
    walkedThrough_ = false;
    caughtUp_ = false;
    recorded_ = 0;
    lookupProblem_ = Text();
    lookupCertificateFailed_ = false;
    lookupPage_.reset();
    ShowSubscription(std::string());
    // The walk after a lookup starts at page 1.
    state_.PageCursor = 1;
    state_.UnreadPages.clear();
    state_.FeedEnded = false;
    const backup::UserLookup found = backup::LookUpUser(
        client_, config_.serviceHost, window_.EditText(controls::kUidBox), stop, state_.PageText,
        *state_.FeedDocument,
        [this](const Text& waiting) { window_.SetStatusText(controls::kStatusBar, waiting); });
    // After a stop, lookup_ stays NotRun and foundUid_ stays empty.
    if (stop.stop_requested()) {
        window_.SetStatusText(controls::kStatusBar, "查询已停止"_gbk);
        return;
    }
    lookupCertificateFailed_ = found.certificateFailed;
    if (found.outcome == backup::LookupOutcome::Unreachable) {
        lookup_ = backup::LookupOutcome::Unreachable;
        lookupProblem_ = found.problem;
        state_.SongCount = 0;
        state_.LastPage = 0;
        // No earlier user's name and picture stay beside this UID.
        window_.SetEditText(controls::kNicknameBox, Text());
        window_.SetPicture(controls::kAvatarBox, ScaledAvatar(ByteSet()));
        // The first of the lookup's messages goes to the status bar, and all of them are shown.
        window_.SetStatusText(controls::kStatusBar, found.messages.front());
        for (const Text& message : found.messages) window_.ShowMessage(message);
        return;
    }
    // ShowUserInfo sets lookup_ and SongCount from the result, so the test below sees this
    // lookup's outcome.
    ShowUserInfo(found);
    state_.LastPage = found.lastPage;
    if (lookup_ != backup::LookupOutcome::Found) {
        window_.SetStatusText(controls::kStatusBar, "查询完成：没有这个用户"_gbk);
    } else {
        // The found UID is kept as the box holds it, in GBK.
        foundUid_ = window_.EditText(controls::kUidBox);
        const std::string uid = codepage::Utf8FromGbk(foundUid_);
        window_.SetStatusText(controls::kStatusBar,
                              "查询完成：歌曲 "_gbk + text::FromInt(found.songCount) +
                                  " 首，共 "_gbk + text::FromInt(found.lastPage) + " 页；"_gbk +
                                  LastBackupText(uid));
        ShowSubscription(uid);
        // The list is one user's: another user's songs leave it; this user's stay for the
        // walk to update.
        if (foundUid_ != listUid_) {
            state_.Songs->Clear();
            listUid_ = foundUid_;
        }
        // Page 1's songs are kept, tagged with the UID, for the walk that follows.
        lookupPage_ = LookupPage{
            .uid = foundUid_, .songs = {.songs = backup::SongsOfFeed(*state_.FeedDocument, stop)}};
    }
    // One request at a time: nothing else may go to the service while the avatar is fetched.
    if (config_.jobs <= 1 && !AwaitAvatar(stop)) EndAvatarFetch();
}

void Application::ShowUserInfo(const backup::UserLookup& found) {
    state_.SongCount = found.songCount;
    lookup_ = found.outcome;
    if (lookup_ == backup::LookupOutcome::Found && config_.userFound) {
        config_.userFound(codepage::Utf8FromGbk(window_.EditText(controls::kUidBox)));
    }
    for (const Text& message : found.messages) window_.ShowMessage(message);
    // A new SongUser is made for each lookup. The avatar's fetch receives this one, so it writes
    // this user's avatar.
    user_ = std::make_shared<backup::SongUser>(
        backup::SongUser{.uid = codepage::Utf8FromGbk(window_.EditText(controls::kUidBox)),
                         .nickname = found.nickname});
    // No earlier user's avatar stays beside this user's name while this one's is fetched.
    window_.SetPicture(controls::kAvatarBox, ScaledAvatar(ByteSet()));
    window_.SetEditText(controls::kNicknameBox, found.nickname);
    if (!found.avatarAddress.empty()) StartAvatarFetch(found.avatarAddress, found.avatarDeadline);
}

void Application::StartAvatarFetch(Text address, backup::Retrier::Clock::time_point until) {
    std::lock_guard lock(mutex_);
    // Once Shutdown has begun, no fetch starts, and avatarPending_ stays as it is.
    if (shuttingDown_) return;
    // Pending is set under the lock before the fetch exists, so AwaitAvatar and Shutdown already
    // wait for it.
    avatarPending_ = true;
    avatarFetch_ = std::make_unique<backup::AvatarFetch>(
        client_, std::move(address), until, user_,
        [this](const ByteSet& avatar) {
            window_.SetPicture(controls::kAvatarBox, ScaledAvatar(avatar));
            // Whoever sees the fetch ended sees the avatar in the window.
            window_.Settle();
        },
        [this] {
            {
                std::lock_guard ended(mutex_);
                // Clearing the flag and notifying idle_ wakes AwaitAvatar and Shutdown, which wait
                // on the same condition.
                avatarPending_ = false;
            }
            idle_.notify_all();
        });
}

}  // namespace app
