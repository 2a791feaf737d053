/*
 * Runs an httplib server, plain or TLS, on a loopback port for tests. Start first calls
 * PrepareServerLibraryForThreads, which serves one ranged request through an in-memory stream,
 * once per process. It then binds any free port, runs the listen loop on its own thread and waits
 * until the server reports it is running. The destructor stops the server and then joins that
 * thread. Url builds addresses from the scheme and the bound port.
 */
#include "tests/support/HttpServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace testsupport {
namespace {

// One request to read and the answer's bytes to drop: enough for a server to serve a request
// without a socket.
class OneRequestStream final : public httplib::Stream {
public:
    explicit OneRequestStream(std::string request) : request_(std::move(request)) {}
    // Readable only until every request byte has been handed out.
    bool is_readable() const override { return read_ < request_.size(); }
    bool is_writable() const override { return true; }
    // Hands out at most what remains, so repeated reads walk through the request once and then
    // return 0.
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, request_.size() - read_);
        std::memcpy(ptr, request_.data() + read_, n);
        read_ += n;
        return static_cast<ssize_t>(n);
    }
    // Answer bytes are dropped but reported as written, so the server sees a successful write.
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    // No real socket backs this stream.
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    std::string request_;
    std::size_t read_ = 0;
};

class ServerOnThisThread : public httplib::Server {
public:
    // A ranged GET of a streamed body: the request line, the Range header and the ranged answer.
    void ServeOneRangedRequest() {
        // The body is streamed in one chunk of four bytes, so the ranged answer has to be cut from
        // a streamed body.
        Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(4, "text/plain",
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         return sink.write("abcd", 4);
                                     });
        });
        // Asks for bytes 1 to 2 of the four-byte body "abcd".
        OneRequestStream stream("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=1-2\r\n\r\n");
        bool closed = false;
        // The connection is marked to close after this request. The closed flag and the request
        // hook are not used.
        process_request(stream, true, closed, [](httplib::Request&) {});
    }
};

}  // namespace

void PrepareServerLibraryForThreads() {
    static std::once_flag once;
    // call_once keeps this to a single run even when several servers start at once.
    std::call_once(once, [] { ServerOnThisThread().ServeOneRangedRequest(); });
}

HttpServer::HttpServer(std::unique_ptr<httplib::Server> server, bool secure)
    : server_(std::move(server)), secure_(secure) {}

std::unique_ptr<HttpServer> HttpServer::Plain() {
    return std::unique_ptr<HttpServer>(new HttpServer(std::make_unique<httplib::Server>(), false));
}

std::unique_ptr<HttpServer> HttpServer::Secure(const SelfSignedCertificate& certificate) {
    auto server =
        std::make_unique<httplib::SSLServer>(certificate.certificate(), certificate.key());
    // is_valid is false when the certificate or key is not accepted, so the failure is raised here
    // instead of at Start.
    if (!server->is_valid()) throw std::runtime_error("TLS server not usable");
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(server), true));
}

HttpServer::~HttpServer() {
    // stop must come first; otherwise the listen loop never returns and the join blocks.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void HttpServer::Start() {
    PrepareServerLibraryForThreads();
    // The system picks the port; a value of zero or less means binding failed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waiting until the loop runs keeps a test's first request from racing the start-up. The wait
    // is polled every millisecond and gives up after five seconds.
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("not serving");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string HttpServer::Url(std::string_view path) const {
    return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
}

}  // namespace testsupport
