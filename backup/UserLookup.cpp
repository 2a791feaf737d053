#include "backup/UserLookup.h"

#include <algorithm>
#include <chrono>

#include "backup/FeedText.h"
#include "backup/UidInput.h"
#include "platform/codepage/CodePage.h"
#include "platform/net/TransferPhase.h"
#include "text/core/TextOps.h"

namespace backup {

Text UidRefusal(const Text& uid) {
    if (uid.empty()) return "请输入UID"_gbk;
    if (uid.size() != kUidBytes) return "uid错误，请重新输入"_gbk;
    return Text();
}

FeedPageRead ReadFeedPage(const ServiceClient& client, std::string_view serviceHost, int page,
                          const Text& uid, Retrier& retrier, std::stop_token stop, Text& pageText,
                          JsonDocument& feed) {
    const PageAnswer answer = client.FeedPage(FeedAddress(serviceHost, page, uid), retrier, stop);
    FeedPageRead read{.unreachable = !answer.ok, .certificateFailed = answer.certificateFailed};
    pageText = answer.ok ? UnwrapFeedBody(answer.body) : Text();
    if (!answer.ok) {
        read.problem = answer.reason;
    } else if (pageText.empty()) {
        read.problem = "回答没有 JSONP 包装"_gbk;
    } else if (!feed.Parse(pageText)) {
        read.problem = "回答不是可读的数据"_gbk;
    }
    // Nothing of an earlier page may be read as this one's.
    if (!read.problem.empty()) feed.Parse(Text());
    return read;
}

UserLookup LookUpUser(const ServiceClient& client, std::string_view serviceHost, const Text& uid,
                      std::stop_token stop, Text& pageText, JsonDocument& feed,
                      const std::function<void(const Text&)>& status) {
    const RequestSettings& settings = client.Settings();
    // The last try ends at its deadline; the avatar's scaling and showing come after it, within
    // the lookup's bound.
    const auto margin = std::min<std::chrono::milliseconds>(settings.lookupDeadline / 20,
                                                            std::chrono::milliseconds(500));
    UserLookup lookup{.avatarDeadline = Retrier::Clock::now() + settings.lookupDeadline - margin};
    if (!IsSendableUid(uid.bytes())) {
        // No user's UID has such characters; sent, they would change or break the address.
        pageText = Text();
        feed.Parse(Text());
        lookup.outcome = LookupOutcome::NoUser;
        lookup.messages = {"uid输入错误，请重新输入！"_gbk, "该用户没有歌曲"_gbk};
        return lookup;
    }
    Retrier retrier(settings, stop, lookup.avatarDeadline);
    // What the lookup waits for, so a slow or failing service is never silent.
    const net::ScopedPhaseObserver phases([&status](net::TransferPhase phase) {
        if (status) {
            status(phase == net::TransferPhase::Connecting ? "正在连接…"_gbk
                                                           : "等待服务器回答…"_gbk);
        }
    });
    retrier.OnWait([&status](int retry, std::chrono::milliseconds wait) {
        if (!status) return;
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        status("第 "_gbk + text::FromInt(retry) + " 次重试，"_gbk +
               text::FromInt(static_cast<int>(seconds)) + " 秒后…"_gbk);
    });
    const FeedPageRead read =
        ReadFeedPage(client, serviceHost, 1, uid, retrier, stop, pageText, feed);
    if (stop.stop_requested()) return UserLookup{};
    lookup.certificateFailed = read.certificateFailed;
    if (read.unreachable || !read.problem.empty()) {
        // A service that cannot be reached, or answers with no feed at all, says nothing about
        // the user.
        lookup.outcome = LookupOutcome::Unreachable;
        lookup.problem = read.certificateFailed
                             ? "证书验证失败（"_gbk + Text(serviceHost) + "）"_gbk
                             : read.problem;
        lookup.messages.push_back("无法连接服务器："_gbk + lookup.problem);
        return lookup;
    }
    JsonDocument data = feed.GetNode(Text("data"));
    lookup.avatarAddress = data.GetText(Text("head_img_url"));
    lookup.nickname = data.GetText(Text("nickname"));
    lookup.songCount = TruncateToInt(data.GetNumber(Text("ugc_total_count")));
    lookup.lastPage = LastPageFor(lookup.songCount);
    lookup.outcome = lookup.avatarAddress.empty() ? LookupOutcome::NoUser : LookupOutcome::Found;
    if (lookup.avatarAddress.empty()) lookup.messages.push_back("uid输入错误，请重新输入！"_gbk);
    if (lookup.songCount == 0) lookup.messages.push_back("该用户没有歌曲"_gbk);
    return lookup;
}

}  // namespace backup
