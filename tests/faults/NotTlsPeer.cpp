/*
 * Runs a loopback TCP server that answers each connection with a fixed byte string instead of a
 * TLS handshake, then reads and drops whatever the client sends until it closes. The constructor
 * binds a free port and starts the accepting thread, and each accepted connection gets its own
 * worker thread. All threads poll in short slices so they notice stopping_, which the destructor
 * sets before joining them. Connections counts the accepts under the mutex.
 */
#include "tests/faults/NotTlsPeer.h"

#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace faulttest {
namespace {

// This bounds how long a thread takes to notice stopping_.
constexpr int kSliceMs = 20;

bool Readable(int socket) {
    pollfd p{socket, POLLIN, 0};
    // A timeout (0) and an error (-1) both count as not readable.
    return ::poll(&p, 1, kSliceMs) > 0;
}

}  // namespace

NotTlsPeer::NotTlsPeer(std::string bytes) : bytes_(std::move(bytes)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at zero so the kernel picks a free one, which getsockname then reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Closed here because a constructor that throws never runs the destructor.
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("no loopback port for the peer");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The acceptor is joined first, so no worker is added to workers_ while the loop walks it.
NotTlsPeer::~NotTlsPeer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    ::close(listener_);
}

std::string NotTlsPeer::Host() const { return "127.0.0.1:" + std::to_string(port_); }

int NotTlsPeer::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void NotTlsPeer::AcceptLoop() {
    while (!stopping_) {
        if (!Readable(listener_)) continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        ++connections_;
        workers_.emplace_back([this, client] { Serve(client); });
    }
}

void NotTlsPeer::Serve(int socket) {
    // MSG_NOSIGNAL turns a send to a closed client into an error return instead of SIGPIPE.
    [[maybe_unused]] const ssize_t sent =
        ::send(socket, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
    // Whatever the client sends is read and dropped, so the close is a FIN, not a reset.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char scratch[4096];
    // The loop ends on a stop request, after five seconds, or when recv reports the client's close
    // or an error.
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        if (!Readable(socket)) continue;
        if (::recv(socket, scratch, sizeof scratch, 0) <= 0) break;
    }
    ::close(socket);
}

}  // namespace faulttest
