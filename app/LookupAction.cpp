// The user lookup behind "查询用户", and the feed page request it shares with the walk.
#include <algorithm>
#include <chrono>

#include "app/Application.h"
#include "app/Controls.h"
#include "backup/FeedText.h"
#include "backup/ServiceRequests.h"
#include "imaging/ScalePicture.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"

namespace app {
namespace {

constexpr int kAvatarSide = 56;

ByteSet ScaledAvatar(const ByteSet& avatar) {
    return imaging::ScalePicture(
        {.image = avatar, .width = kAvatarSide, .height = kAvatarSide, .average = false});
}

}  // namespace

Text Application::FetchFeedPage(Retrier& retrier, std::stop_token stop, bool* unreachable,
                                bool* certificateFailed) {
    const Text uid = window_.EditText(controls::kUidBox);
    const std::string address = FeedAddress(config_.serviceHost, state_.PageCursor, uid);
    const PageAnswer answer = client_.FeedPage(address, retrier, stop);
    if (unreachable) *unreachable = !answer.ok;
    if (certificateFailed) *certificateFailed = answer.certificateFailed;
    state_.PageText = answer.ok ? UnwrapFeedBody(answer.body) : Text();
    Text problem;
    if (!answer.ok) {
        problem = answer.reason;
    } else if (state_.PageText.empty()) {
        problem = "回答没有 JSONP 包装"_gbk;
    } else if (!state_.FeedDocument->Parse(state_.PageText)) {
        problem = "回答不是可读的数据"_gbk;
    }
    // Nothing of an earlier page may be read as this one's.
    if (!problem.empty()) state_.FeedDocument->Parse(Text());
    return problem;
}

void Application::OnQueryUserClicked() {
    if (StopIfRunning(Action::Lookup) || IsBusy()) return;
    lookup_ = LookupOutcome::NotRun;
    const Text uid = window_.EditText(controls::kUidBox);
    if (uid.empty()) {
        window_.ShowMessage("请输入UID"_gbk);
    } else if (uid.size() == kUidBytes) {
        StartWorker(Action::Lookup, &Application::LookUpUser);
    } else {
        window_.ShowMessage("uid错误，请重新输入"_gbk);
    }
}

void Application::LookUpUser(std::stop_token stop) {
    // The last lookup's avatar is not this user's.
    EndAvatarFetch();
    lookupProblem_ = Text();
    lookupCertificateFailed_ = false;
    lookupPage_.reset();
    state_.PageCursor = 1;
    // The last try ends at its deadline; the avatar's scaling and the window's update come
    // after it, within the lookup's bound.
    const auto margin = std::min<std::chrono::milliseconds>(config_.requests.lookupDeadline / 20,
                                                            std::chrono::milliseconds(500));
    const auto until = Retrier::Clock::now() + config_.requests.lookupDeadline - margin;
    Retrier feedRetrier(config_.requests, stop, until);
    bool unreachable = false;
    const Text problem = FetchFeedPage(feedRetrier, stop, &unreachable, &lookupCertificateFailed_);
    if (stop.stop_requested()) return;
    if (unreachable) {
        // A service that cannot be reached says nothing about the user.
        lookup_ = LookupOutcome::Unreachable;
        lookupProblem_ = lookupCertificateFailed_
                             ? "证书验证失败（"_gbk + Text(config_.serviceHost) + "）"_gbk
                             : problem;
        state_.SongCount = 0;
        state_.LastPage = 0;
        window_.ShowMessage("无法连接服务器："_gbk + lookupProblem_);
        return;
    }
    ShowUserInfo(until);
    ComputeLastPage();
    if (lookup_ == LookupOutcome::Found) {
        lookupPage_ = LookupPage{.uid = window_.EditText(controls::kUidBox),
                                 .songs = {.songs = SongsOfFeed(*state_.FeedDocument, stop)}};
    }
    // One request at a time: nothing else may go to the service while the avatar is fetched.
    if (config_.jobs <= 1 && !AwaitAvatar(stop)) EndAvatarFetch();
}

void Application::ShowUserInfo(Retrier::Clock::time_point until) {
    JsonDocument& feed = *state_.FeedDocument;
    JsonDocument data = feed.GetNode(Text("data"));
    const Text avatarAddress = data.GetText(Text("head_img_url"));
    const Text nickname = data.GetText(Text("nickname"));
    state_.SongCount = TruncateToInt(data.GetNumber(Text("ugc_total_count")));
    lookup_ = avatarAddress.empty() ? LookupOutcome::NoUser : LookupOutcome::Found;
    if (lookup_ == LookupOutcome::Found && config_.userFound) {
        config_.userFound(codepage::Utf8FromGbk(window_.EditText(controls::kUidBox)));
    }
    if (avatarAddress.empty()) window_.ShowMessage("uid输入错误，请重新输入！"_gbk);
    if (state_.SongCount == 0) window_.ShowMessage("该用户没有歌曲"_gbk);
    user_ = std::make_shared<SongUser>(SongUser{.nickname = nickname});
    // No earlier user's avatar stays beside this user's name while this one's is fetched.
    window_.SetPicture(controls::kAvatarBox, ScaledAvatar(ByteSet()));
    window_.SetEditText(controls::kNicknameBox, nickname);
    if (!avatarAddress.empty()) StartAvatarFetch(avatarAddress, until);
}

void Application::StartAvatarFetch(Text address, Retrier::Clock::time_point until) {
    std::lock_guard lock(mutex_);
    if (shuttingDown_) return;
    avatarPending_ = true;
    avatarFetch_ = std::jthread(
        [this, address = std::move(address), until, user = user_](std::stop_token stop) {
            {
                com::ApartmentScope apartment;
                Retrier retrier(config_.requests, stop, until);
                ByteSet avatar = client_.Avatar(address, retrier, stop).body;
                if (!stop.stop_requested()) {
                    window_.SetPicture(controls::kAvatarBox, ScaledAvatar(avatar));
                    // Whoever sees the fetch ended sees the avatar in the window.
                    window_.Settle();
                    user->avatar = std::move(avatar);
                }
            }
            {
                std::lock_guard lock(mutex_);
                avatarPending_ = false;
            }
            idle_.notify_all();
        });
}

int Application::ComputeLastPage() {
    state_.LastPage = LastPageFor(state_.SongCount);
    return state_.LastPage;
}

}  // namespace app
