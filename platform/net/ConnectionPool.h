#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One pool of what a run's transfers can share: DNS answers, TLS sessions and open connections,
// so a run of many requests to one host pays its handshakes once per connection it needs.
//
// libcurl does not support one connection cache used by concurrent threads (its share handle's
// CURL_LOCK_DATA_CONNECT is documented as unsupported there), so open connections are not put
// in the share handle: they stay in the libcurl multi handle whose transfer opened them, and the
// pool lends its idle multi handles out, each to one user at a time, on whatever thread asks.
// DNS answers and TLS sessions go through a share handle, which libcurl supports across threads.
namespace net {

class ConnectionPool {
public:
    class Lease;

    // A new, empty pool; null when libcurl cannot make one (transfers then go unshared).
    static std::shared_ptr<ConnectionPool> Create();

    // Closes the idle connections. Every lease and every attached easy handle must be gone.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Makes a libcurl easy handle (CURL*) use the pool's DNS answers and TLS sessions. Any
    // thread; the pool must outlive the handle. Its connections stay in the multi handle that
    // drives it (the easy handle's own one under curl_easy_perform): drive it in a Lease, or
    // keep the handle between transfers, for them to be reused.
    void Attach(void* easyHandle) const;

    // Lends a multi handle holding the connections that earlier transfers left open, preferring
    // one that was connected to `origin` ("https://host:port", as Origin gives it), else a new
    // one. Any thread, any number at once; the pool must outlive the lease.
    Lease Borrow(std::string_view origin) const;

    // "scheme://host:port" of an absolute address, lower case, the port always written; empty
    // when `url` is not one.
    static std::string Origin(std::string_view url);

    // How many idle multi handles the pool keeps; the least recently used beyond this are
    // closed with their connections.
    static constexpr std::size_t kIdleHandles = 16;

    struct State;

private:
    ConnectionPool();
    void GiveBack(void* multi, std::vector<std::string> origins) const;
    std::unique_ptr<State> state_;
};

// A libcurl multi handle (CURLM*) lent by a ConnectionPool to one user, thread after thread but
// never two at once. Every easy handle must be removed from it before the lease ends; a transfer
// removed before its end closes its connection there (libcurl does), so only connections that
// carried a whole answer are kept. Ending the lease gives the handle back with its connections.
class ConnectionPool::Lease {
public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();

    // The multi handle; null for an empty lease or when libcurl could not make one.
    void* multi() const { return multi_; }
    // Notes an origin (see Origin) the handle is now connected to, for Borrow's preference.
    void Connected(std::string origin);

private:
    friend class ConnectionPool;
    void Return();

    const ConnectionPool* pool_ = nullptr;
    void* multi_ = nullptr;
    std::vector<std::string> origins_;
};

}  // namespace net
