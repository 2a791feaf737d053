/*
 * Runs all three page requests through one retry loop. WithRetries opens a TransferScope that
 * bounds a try in time, speed and size, then calls the request routine inside it. Judge then reads
 * the scope's last report into a verdict and a GBK reason. A Done verdict ends the loop; otherwise
 * the caller's Retrier decides whether to wait and try again. Each public method keeps its result
 * in a local that every try overwrites, and copies it into the answer only when ok.
 */
#include "backup/ServiceRequests.h"

#include <cstddef>
#include <functional>
#include <optional>

#include "backup/ReasonTexts.h"
#include "http/ComRequest.h"
#include "http/WinHttpApiRequest.h"
#include "http/WinInetRequest.h"
#include "platform/codepage/CodePage.h"
#include "platform/net/RetryAfter.h"
#include "platform/net/TransferPolicy.h"
#include "text/core/TextOps.h"

namespace backup {
namespace {

// The body cap for a page: 8 MiB (8 << 20 bytes).
constexpr std::size_t kPageBytes = std::size_t{8} << 20;
// The body cap for an avatar: 16 MiB.
constexpr std::size_t kAvatarBytes = std::size_t{16} << 20;

// What the transport says of one try, and the reason a failed one gives.
TryVerdict Judge(const net::TransferReport& report, PageAnswer& answer) {
    // `answered` and `certificateFailed` are set afresh on each try, so a retried answer carries
    // none of an earlier try's flags.
    answer.answered = false;
    answer.certificateFailed = report.certificateFailed;
    // Lasting causes are checked before transport ones, so a try that was never sent, had its
    // certificate refused, or ran over the size cap is Final even if the transfer also failed.
    if (!report.started) {
        answer.reason = "请求无法发出"_gbk;
        return JudgeFailure(TryFailure::Lasting);
    }
    if (report.certificateFailed) {
        answer.reason = "证书验证失败"_gbk;
        return JudgeFailure(TryFailure::Lasting);
    }
    if (report.tooLarge) {
        answer.reason = "回答过大"_gbk;
        return JudgeFailure(TryFailure::Lasting);
    }
    if (!report.answered || report.failed) {
        // A time-out gets its own reason. Otherwise the text separates an answer that broke off
        // from no answer at all, then adds the transport's failure text.
        answer.reason = report.timedOut ? "超时"_gbk
                                        : (report.answered ? "传输中断："_gbk : "没有回答："_gbk) +
                                              TransportFailureText(report.failure, report.error);
        return JudgeFailure(TryFailure::Transport);
    }
    // A non-2xx status passes its raw Retry-After header on to JudgeFailure. Only 408, 429 and 5xx
    // turn it into a wait.
    if (report.status < 200 || report.status > 299) {
        answer.reason = "服务器回答 HTTP "_gbk + text::FromInt(report.status);
        return JudgeFailure(TryFailure::Status, report.status,
                            net::HeaderValue(report.headers, "Retry-After"));
    }
    answer.answered = true;
    return {TryResult::Done, std::nullopt};
}

// Runs `request` under the bounds of its kind until it is done or no further try is made.
// `request` keeps what it received; it is kept from the try that is done.
PageAnswer WithRetries(const RequestSettings& settings,
                       const std::shared_ptr<const net::ConnectionPool>& pool, Retrier& retrier,
                       std::size_t maxBytes, const std::function<void()>& request) {
    PageAnswer answer;
    for (;;) {
        // The deadline is the smaller of pageDeadline and the time the Retrier has left before
        // `until`, so no try runs past the overall deadline.
        net::TransferScope scope({
            .deadline = retrier.TimeLeft(settings.pageDeadline),
            .lowSpeedBytesPerSecond = settings.slowBytesPerSecond,
            .lowSpeedWindow = settings.slowWindow,
            .maxBodyBytes = maxBytes,
            .pool = pool,
        });
        // With no time left, no try is made and the answer reports a time-out, with `ok` still
        // false.
        if (scope.Limits().deadline.count() == 0) {
            answer.reason = "超时"_gbk;
            return answer;
        }
        // The request runs inside the scope, and the scope's LastReport is then judged as this
        // try's outcome.
        request();
        const TryVerdict outcome = Judge(scope.LastReport(), answer);
        if (outcome.result == TryResult::Done) {
            answer.ok = true;
            // Clears the reason left by an earlier failed try.
            answer.reason = Text();
            return answer;
        }
        // The Retrier comes from the caller, so its retry count and `until` carry over to any
        // further request it is reused for.
        if (!retrier.TryAgain(outcome.result, outcome.retryAfter)) return answer;
    }
}

}  // namespace

ServiceClient::ServiceClient(RequestSettings settings,
                             std::shared_ptr<const net::ConnectionPool> pool)
    : settings_(std::move(settings)), pool_(std::move(pool)) {}

PageAnswer ServiceClient::FeedPage(const std::string& address, Retrier& retrier,
                                   std::stop_token stop) const {
    ByteSet body;
    PageAnswer answer = WithRetries(settings_, pool_, retrier, kPageBytes, [&] {
        body = http::ComRequest({.url = Text(address), .method = 0, .stop = stop});
    });
    // A failed answer keeps an empty body, even if some try received bytes.
    if (answer.ok) answer.body = std::move(body);
    return answer;
}

PageAnswer ServiceClient::PlayPage(const std::string& address, Retrier& retrier,
                                   std::stop_token stop, RegexObject* charsetPattern) const {
    Text page;
    PageAnswer answer = WithRetries(settings_, pool_, retrier, kPageBytes, [&] {
        page = http::WinHttpApiRequest(
            {.url = Text(address), .stop = stop, .charsetPattern = charsetPattern});
    });
    if (answer.ok) answer.page = std::move(page);
    return answer;
}

PageAnswer ServiceClient::Avatar(const Text& address, Retrier& retrier,
                                 std::stop_token stop) const {
    ByteSet body;
    PageAnswer answer = WithRetries(settings_, pool_, retrier, kAvatarBytes, [&] {
        body = http::WinInetRequest({.url = address, .stop = stop});
    });
    if (answer.ok) answer.body = std::move(body);
    return answer;
}

}  // namespace backup
