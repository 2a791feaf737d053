#pragma once

#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "backup/RequestRetry.h"
#include "backup/ServiceRequests.h"
#include "json/JsonDocument.h"
#include "text/core/Text.h"

// The user lookup: page 1 of a user's feed, read for the user's name, avatar and song count.
namespace backup {

// How a lookup ended.
enum class LookupOutcome {
    NotRun,       // no lookup yet, the UID was refused before any request, or it was stopped
    Found,        // the service answered with the user
    NoUser,       // the service answered without the user
    Unreachable,  // the service could not be used (no answer, TLS, deadline, not 2xx, an answer
                  // that is no feed)
};

// The message shown for a UID refused before any request: "请输入UID" when empty,
// "uid错误，请重新输入" when not kUidBytes long; empty when it may be looked up.
Text UidRefusal(const Text& uid);

// How one feed page read went.
struct FeedPageRead {
    Text problem;                    // GBK; empty when the page was read and parsed
    bool unreachable = false;        // the page never came (no answer, not 2xx)
    bool certificateFailed = false;  // the service's certificate was refused
};

// Page `page` of `uid`'s feed (UID as typed, GBK), within `retrier`'s tries: unwrapped into
// `pageText` and parsed into `feed`; a stop aborts the request. On any problem `pageText` is
// left empty or unparsed and `feed` empty, so nothing of an earlier page is read as this one's.
FeedPageRead ReadFeedPage(const ServiceClient& client, std::string_view serviceHost, int page,
                          const Text& uid, Retrier& retrier, std::stop_token stop, Text& pageText,
                          JsonDocument& feed);

// What a lookup found.
struct UserLookup {
    LookupOutcome outcome = LookupOutcome::NotRun;
    // Unreachable: why (GBK), the certificate's refusal named with the host.
    Text problem;
    bool certificateFailed = false;
    Text nickname;       // GBK
    Text avatarAddress;  // GBK; empty unless Found
    int songCount = 0;
    int lastPage = 0;  // the last feed page a walk reads
    // The messages the program shows the operator for this outcome (GBK), in order.
    std::vector<Text> messages;
    // When the avatar must have come: the lookup's bound, less a margin for showing it.
    Retrier::Clock::time_point avatarDeadline;
};

// Looks up `uid` (kUidBytes long) on the service: page 1 of its feed into `pageText` and `feed`
// (see ReadFeedPage), within the lookup's deadline of `client`'s settings. Blocks the calling
// thread, which must have a component apartment. After a stop the outcome is NotRun and
// nothing else is set. A UID that cannot stand in an address (IsSendableUid) is not sent: the
// outcome is NoUser, with the messages the service's answer for an unknown user gives.
// `status`, when given, hears on the calling thread what the lookup waits for (GBK): "正在连接…",
// "等待服务器回答…", "第 2 次重试，3 秒后…".
UserLookup LookUpUser(const ServiceClient& client, std::string_view serviceHost, const Text& uid,
                      std::stop_token stop, Text& pageText, JsonDocument& feed,
                      const std::function<void(const Text&)>& status = {});

}  // namespace backup
