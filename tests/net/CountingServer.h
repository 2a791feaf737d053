#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/Certificate.h"
#include "tests/support/HttpServer.h"

namespace nettest {

// An HTTPS server on loopback (a self-signed certificate of its own, so clients must not verify)
// that counts the connections its requests came on and the TLS handshakes that resumed a
// session. Connections are kept alive for as many requests as the client sends, unless
// `requestsPerConnection` says otherwise. Add routes through routes(), then Start().
class CountingServer {
public:
    explicit CountingServer(std::size_t requestsPerConnection = 1000);

    httplib::Server& routes() { return server_->routes(); }
    void Start() { server_->Start(); }
    std::string Url(std::string_view path) const { return server_->Url(path); }

    // Connections that carried at least one request so far (told apart by the client's port).
    std::size_t Connections() const;
    // Handshakes that resumed an earlier TLS session.
    long ResumedSessions() const;

private:
    testsupport::SelfSignedCertificate certificate_;
    std::unique_ptr<testsupport::HttpServer> server_;
    mutable std::mutex mutex_;
    std::set<std::pair<std::string, int>> clients_;
};

}  // namespace nettest
