#pragma once

#include <stop_token>
#include <string>

#include "app/RequestRetry.h"
#include "text/core/Text.h"

// The program's requests to the service, each bounded in time and size and retried while its
// failure is transient. Each blocks the calling thread, which must have a component apartment.
namespace app {

// One page's answer after its tries.
struct PageAnswer {
    bool ok = false;
    ByteSet body;           // the body as received, when ok (feed page, avatar)
    Text page;              // the page as the WinHTTP-style routine reads it, when ok (play page)
    Text reason;            // GBK; why it failed, when not ok
    bool answered = false;  // a 2xx answer came (its content may still be unusable)
    bool certificateFailed = false;
};

// A feed page (8 MiB at most) through the request object.
PageAnswer RequestFeedPage(const std::string& address, const RequestSettings& settings,
                           Retrier& retrier, std::stop_token stop);
// A song's play page (8 MiB at most) through the WinHTTP-style routine.
PageAnswer RequestPlayPage(const std::string& address, const RequestSettings& settings,
                           Retrier& retrier, std::stop_token stop);
// The avatar (16 MiB at most) through the WinInet-style routine.
PageAnswer RequestAvatar(const Text& address, const RequestSettings& settings, Retrier& retrier,
                         std::stop_token stop);

}  // namespace app
