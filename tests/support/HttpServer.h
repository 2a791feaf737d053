#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "tests/support/Certificate.h"

namespace testsupport {

// Has cpp-httplib build, on the calling thread, the function-local statics its server workers
// use (the method table of the request-line parser, the Range parser's pattern). Built lazily by
// the first worker to need one, they would be read by later workers through a guard check
// inside the library that ThreadSanitizer cannot see, which it reports as a race. Call before
// a server's thread starts; HttpServer::Start does.
void PrepareServerLibraryForThreads();

// A cpp-httplib server, plain or TLS, on 127.0.0.1 and a port of its own. Add routes through
// routes(), then Start(); it serves on a thread of its own until destroyed.
class HttpServer {
public:
    static std::unique_ptr<HttpServer> Plain();
    // The certificate must outlive the server.
    static std::unique_ptr<HttpServer> Secure(const SelfSignedCertificate& certificate);
    ~HttpServer();

    httplib::Server& routes() { return *server_; }
    // Binds and starts serving; returns once connections are accepted.
    void Start();
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https) followed by `path`.
    std::string Url(std::string_view path) const;

private:
    HttpServer(std::unique_ptr<httplib::Server> server, bool secure);
    std::unique_ptr<httplib::Server> server_;
    bool secure_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace testsupport
