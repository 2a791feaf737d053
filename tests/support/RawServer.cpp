/*
 * A scripted TCP server on a loopback port, used by HTTP client tests. The constructor binds,
 * listens and starts an accept thread. Each accepted connection gets a worker thread that reads
 * one request (head plus Content-Length body, for up to five seconds), records it, and then hands
 * a RawConnection to the script, which writes whatever bytes it likes before the socket is shut
 * down. The request log is shared under mutex_, and every wait polls stopping_ in short slices so
 * the destructor can end all threads. RefusingPort holds a bound port that never listens, so
 * connections to it are refused.
 */
#include "tests/support/RawServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "text/core/AsciiCase.h"

namespace testsupport {
namespace {

// Every poll waits at most this long, so each loop sees stopping_ or its deadline within about 20
// ms.
constexpr auto kSlice = std::chrono::milliseconds(20);

// Port 0 lets the kernel pick a free port, and getsockname reads back the one it chose into *port.
// Failure to create or bind the socket throws; on a bind failure the socket is closed first.
int BindLoopback(int* port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        throw std::runtime_error("bind");
    }
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return s;
}

// Waits up to one slice for the socket to be readable.
bool Readable(int socket) {
    // A timeout and a poll error both give false, and callers then loop back and recheck their
    // stop conditions.
    pollfd p{socket, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(kSlice.count())) > 0;
}

// The search runs on a lowercased copy so any header case matches, and the leading "\r\n" keeps it
// off the request line. 17 is the length of "\r\ncontent-length:", so strtoul starts right after
// the colon and skips the spaces itself. With no header or no digits, the body counts as 0.
std::size_t ContentLength(const std::string& head) {
    const std::string lower = text::ToLowerAscii(head);
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoul(head.c_str() + at + 17, nullptr, 10);
}

}  // namespace

// Loops because send may take fewer bytes than offered. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE. Gives false on an error or a zero-byte send, and bytes already sent
// stay sent.
bool RawConnection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads and discards whatever the client sends. It returns when the client closes (recv gives 0)
// or fails, when the limit passes, or when the server is stopping.
void RawConnection::WaitForClientClose(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char scratch[4096];
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        if (!Readable(socket_)) continue;
        if (recv(socket_, scratch, sizeof scratch, 0) <= 0) return;
    }
}

// Throws if socket, bind or listen fails. The acceptor thread starts last because it reads
// listener_.
RawServer::RawServer(Script script) : script_(std::move(script)) {
    listener_ = BindLoopback(&port_);
    if (listen(listener_, 16) != 0) {
        close(listener_);
        throw std::runtime_error("listen");
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// stopping_ has to be set before the joins, since the loops end only on it or on their deadlines.
// The acceptor is joined first so workers_ gets no new threads while it is walked, and the
// listener is closed only once nothing polls it.
RawServer::~RawServer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    close(listener_);
}

// accept is called only after poll reports the listener readable, so the thread never blocks past
// one slice. A failed accept is skipped. Workers stay in workers_ until the destructor joins them.
void RawServer::AcceptLoop() {
    while (!stopping_) {
        if (!Readable(listener_)) continue;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, client] { Serve(client); });
    }
}

void RawServer::Serve(int socket) {
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t wanted = std::string::npos;
    char buffer[16384];
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        if (wanted == std::string::npos) {
            const auto headEnd = request.find("\r\n\r\n");
            // wanted stays npos until the blank line ending the head arrives. For example, a head
            // of 60 bytes through "\r\n\r\n" with Content-Length: 5 gives wanted 65, and reading
            // stops once 65 bytes are held.
            if (headEnd != std::string::npos) wanted = headEnd + 4 + ContentLength(request);
        }
        if (wanted != std::string::npos && request.size() >= wanted) break;
        if (!Readable(socket)) continue;
        const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    {
        // The request is recorded and the script runs even when a deadline, a close or stopping_
        // cut the read short.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    RawConnection connection(socket, request, stopping_);
    if (script_) script_(connection);
    // Shutting down before close makes the client see the end of the stream.
    shutdown(socket, SHUT_RDWR);
    close(socket);
}

std::string RawServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Returns a copy under the lock, so a caller can read it while workers keep appending.
std::vector<std::string> RawServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Empty string when no request has been recorded yet.
std::string RawServer::LastRequest() const {
    std::lock_guard lock(mutex_);
    return requests_.empty() ? std::string() : requests_.back();
}

// A script that sends the fixed response once and ignores the request. The lambda owns its copy of
// the string.
RawServer::Script RawServer::Reply(std::string response) {
    return
        [response = std::move(response)](RawConnection& connection) { connection.Send(response); };
}

// Content-Length is the body's byte count. Each header in extraHeaders must end in "\r\n" itself,
// because only the blank line is added after them.
std::string RawServer::Ok(std::string_view body, std::string_view extraHeaders) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + std::string(extraHeaders) + "\r\n" + std::string(body);
}

// The socket is bound but never listens, so a connect to this port is refused for as long as the
// object lives.
RefusingPort::RefusingPort() { socket_ = BindLoopback(&port_); }
RefusingPort::~RefusingPort() { close(socket_); }

std::string RefusingPort::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace testsupport
