#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace net {

// Cookies that the transport keeps and sends by itself (Set-Cookie of one response sent with the
// next request to the same site, redirects included). Thread-safe; shared by reference; any
// number of transfers may use one jar at once, on any threads.
//
// The jar holds the cookies as libcurl's cookie lines (Netscape format: domain, tail match,
// path, secure, expiry, name and value, tab-separated, "#HttpOnly_" before the domain of an
// HttpOnly cookie). A transfer loads them into its own easy handle's cookie engine, which keeps
// the easy handle free for the connection pool's share handle, and gives back what it changed.
class CookieJar {
public:
    // A new, empty jar.
    static std::shared_ptr<CookieJar> Create();
    // The process-wide jar of the WinInet-style sessions.
    static std::shared_ptr<CookieJar> Process();

    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // The unexpired cookies, in the order they were first set (libcurl breaks ties in the
    // Cookie line's order by that).
    std::vector<std::string> Lines() const;
    // Takes over what one transfer did: `loaded` is what Lines gave it, `held` what its cookie
    // engine held last. A cookie it set or changed replaces the jar's one of the same name,
    // domain and path in place, or joins the end; one it dropped, or that has expired, leaves
    // the jar. Cookies it did not touch keep whatever other transfers made of them meanwhile.
    void Update(const std::vector<std::string>& loaded, const std::vector<std::string>& held);

private:
    CookieJar() = default;

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace net
