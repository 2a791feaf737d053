/*
 * Implements the pool with two parts. One libcurl share handle carries DNS answers and TLS
 * sessions between easy handles, guarded by one mutex per kind of shared data. Idle multi handles,
 * each listing the origins of its connections, wait in a list under a second mutex. Borrow takes
 * the most recently returned handle that knows the asked origin, or else makes a new one; a Lease
 * hands its handle back through GiveBack when it ends, and GiveBack closes the oldest handle once
 * more than kIdleHandles are waiting.
 */
#include "platform/net/ConnectionPool.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <curl/curl.h>

#include "platform/net/CurlLibrary.h"
#include "text/core/AsciiCase.h"

namespace net {
namespace {

// What libcurl keeps open per multi handle by default (four per easy handle in it); a lent
// handle drives one transfer at a time, so it remembers at most this many origins.
constexpr long kConnectionsPerHandle = 4;

struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

struct ConnectionPool::State {
    struct Idle {
        CURLM* multi;
        std::vector<std::string> origins;  // most recent first
    };

    // One mutex per kind of shared data, indexed by curl_lock_data, so DNS and TLS session locking
    // never block each other.
    std::mutex locks[CURL_LOCK_DATA_LAST];
    std::unique_ptr<CURLSH, ShareDeleter> share;
    std::mutex idleMutex;
    std::vector<Idle> idle;  // least recently given back first

    // Only idle handles are closed here; handles still out on lease are not tracked.
    ~State() {
        for (const Idle& handle : idle) curl_multi_cleanup(handle.multi);
    }
};

namespace {

// The access mode is ignored, so shared and exclusive access both take the same mutex.
void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionPool::State*>(user)->locks[data].lock();
}
void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionPool::State*>(user)->locks[data].unlock();
}

}  // namespace

ConnectionPool::ConnectionPool() : state_(std::make_unique<State>()) {}

ConnectionPool::~ConnectionPool() = default;

std::shared_ptr<ConnectionPool> ConnectionPool::Create() {
    InitialiseCurl();
    // The pool is made before the share handle so the share's user data can point at the State,
    // which stays at one address for the pool's life; if the share handle cannot be made, the pool
    // is dropped.
    std::shared_ptr<ConnectionPool> pool(new ConnectionPool());
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    pool->state_->share.reset(share);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, pool->state_.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return pool;
}

void ConnectionPool::Attach(void* easyHandle) const {
    curl_easy_setopt(static_cast<CURL*>(easyHandle), CURLOPT_SHARE, state_->share.get());
}

ConnectionPool::Lease ConnectionPool::Borrow(std::string_view origin) const {
    Lease lease;
    lease.pool_ = this;
    {
        std::lock_guard lock(state_->idleMutex);
        auto& idle = state_->idle;
        // Searches from the back, so the most recently returned handle that knows the origin wins.
        // An empty origin never reuses a handle.
        const auto found = std::find_if(idle.rbegin(), idle.rend(), [&](const State::Idle& h) {
            return std::find(h.origins.begin(), h.origins.end(), origin) != h.origins.end();
        });
        if (!origin.empty() && found != idle.rend()) {
            lease.multi_ = found->multi;
            lease.origins_ = std::move(found->origins);
            // The base of the next reverse iterator is the forward iterator to the found element.
            idle.erase(std::next(found).base());
            return lease;
        }
    }
    // None connected there: a fresh handle, so the connections other origins keep open in the
    // idle ones stay for their own transfers.
    CURLM* multi = curl_multi_init();
    // Limited to kConnectionsPerHandle, so the handle holds no more connections than Connected
    // remembers origins for.
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kConnectionsPerHandle);
    lease.multi_ = multi;
    return lease;
}

void ConnectionPool::GiveBack(void* multi, std::vector<std::string> origins) const {
    CURLM* closed = nullptr;
    {
        std::lock_guard lock(state_->idleMutex);
        auto& idle = state_->idle;
        idle.push_back({static_cast<CURLM*>(multi), std::move(origins)});
        // Keeps at most kIdleHandles: the 17th handle returned pushes out the one idle longest.
        // That handle is closed after the mutex is released, so closing its connections does not
        // hold up other threads.
        if (idle.size() > kIdleHandles) {
            closed = idle.front().multi;
            idle.erase(idle.begin());
        }
    }
    if (closed) curl_multi_cleanup(closed);
}

std::string ConnectionPool::Origin(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                                CURLU_ALLOW_SPACE) != CURLUE_OK) {
        return {};
    }
    auto part = [&](CURLUPart which, unsigned int flags) {
        char* value = nullptr;
        std::string text;
        if (curl_url_get(parsed.get(), which, &value, flags) == CURLUE_OK && value) text = value;
        curl_free(value);
        return text;
    };
    const std::string scheme = part(CURLUPART_SCHEME, 0);
    const std::string host = part(CURLUPART_HOST, 0);
    const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme.empty() || host.empty() || port.empty()) return {};
    return text::ToLowerAscii(scheme + "://" + host + ":" + port);
}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      multi_(std::exchange(other.multi_, nullptr)),
      origins_(std::move(other.origins_)) {}

ConnectionPool::Lease& ConnectionPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // This lease's own handle goes back to the pool before the other's is taken.
        Return();
        // The moved-from lease is left empty, so ending it gives nothing back.
        pool_ = std::exchange(other.pool_, nullptr);
        multi_ = std::exchange(other.multi_, nullptr);
        origins_ = std::move(other.origins_);
    }
    return *this;
}

ConnectionPool::Lease::~Lease() { Return(); }

void ConnectionPool::Lease::Connected(std::string origin) {
    if (origin.empty()) return;
    // Moves the origin to the front with no duplicate and drops the oldest past four: with a, b,
    // c, d, noting e gives e, a, b, c.
    std::erase(origins_, origin);
    origins_.insert(origins_.begin(), std::move(origin));
    if (origins_.size() > static_cast<std::size_t>(kConnectionsPerHandle)) origins_.pop_back();
}

void ConnectionPool::Lease::Return() {
    // Clearing everything afterwards makes a second call give nothing back; an empty lease or a
    // null handle gives nothing back either.
    if (multi_) pool_->GiveBack(multi_, std::move(origins_));
    pool_ = nullptr;
    multi_ = nullptr;
    origins_.clear();
}

}  // namespace net
