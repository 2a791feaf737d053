#include "tests/net/CountingServer.h"

#include <openssl/ssl.h>

namespace nettest {

CountingServer::CountingServer(std::size_t requestsPerConnection)
    : server_(testsupport::HttpServer::Secure(certificate_)) {
    httplib::Server& server = server_->routes();
    server.set_keep_alive_max_count(requestsPerConnection);
    // Idle connections still open when the test ends hold the server's stop no longer than this.
    server.set_keep_alive_timeout(1);
    // Head and body leave in separate writes; without this the body waits for the client's
    // delayed acknowledgement (some 40 ms) on every request of a kept connection.
    server.set_tcp_nodelay(true);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        clients_.emplace(req.remote_addr, req.remote_port);
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

std::size_t CountingServer::Connections() const {
    std::lock_guard lock(mutex_);
    return clients_.size();
}

long CountingServer::ResumedSessions() const {
    return SSL_CTX_sess_hits(static_cast<httplib::SSLServer&>(server_->routes()).ssl_context());
}

}  // namespace nettest
