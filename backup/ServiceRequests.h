#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "backup/RequestRetry.h"
#include "platform/net/ConnectionPool.h"
#include "text/core/Text.h"

// The program's requests to the service, each bounded in time and size and retried while its
// failure is transient. Each blocks the calling thread, which must have a component apartment.
class RegexObject;

namespace backup {

// One page's answer after its tries.
struct PageAnswer {
    bool ok = false;
    ByteSet body;           // the body as received, when ok (feed page, avatar)
    Text page;              // the page as the WinHTTP-style routine reads it, when ok (play page)
    Text reason;            // GBK; why it failed, when not ok
    bool answered = false;  // a 2xx answer came (its content may still be unusable)
    bool certificateFailed = false;
};

// The three kinds of page request, over one pool of connections. Stateless after construction:
// any number of threads may use one client at once.
class ServiceClient {
public:
    // `pool` may be null: each request then connects anew.
    ServiceClient(RequestSettings settings, std::shared_ptr<const net::ConnectionPool> pool);

    const RequestSettings& Settings() const { return settings_; }
    const std::shared_ptr<const net::ConnectionPool>& Pool() const { return pool_; }

    // A feed page (8 MiB at most) through the request object.
    PageAnswer FeedPage(const std::string& address, Retrier& retrier, std::stop_token stop) const;
    // A song's play page (8 MiB at most) through the WinHTTP-style routine. `charsetPattern`, when
    // given, is kept by the calling thread for its next play pages (see WinHttpApiRequestArgs).
    PageAnswer PlayPage(const std::string& address, Retrier& retrier, std::stop_token stop,
                        RegexObject* charsetPattern = nullptr) const;
    // The avatar (16 MiB at most) through the WinInet-style routine.
    PageAnswer Avatar(const Text& address, Retrier& retrier, std::stop_token stop) const;

private:
    RequestSettings settings_;
    std::shared_ptr<const net::ConnectionPool> pool_;
};

}  // namespace backup
