#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace faulttest {

// A TCP server on 127.0.0.1 that speaks no TLS: every connection gets `bytes` at once, before
// the client has said anything, and is closed when the client closes it (or after a few seconds).
// A client that expects HTTPS there meets a peer that answers its handshake with garbage.
// Connections are served on threads of their own; destruction stops accepting and joins them.
class NotTlsPeer {
public:
    explicit NotTlsPeer(std::string bytes);
    ~NotTlsPeer();
    NotTlsPeer(const NotTlsPeer&) = delete;
    NotTlsPeer& operator=(const NotTlsPeer&) = delete;

    // "127.0.0.1:<port>".
    std::string Host() const;
    // The connections accepted so far.
    int Connections() const;

private:
    void AcceptLoop();
    void Serve(int socket);

    const std::string bytes_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    int connections_ = 0;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace faulttest
