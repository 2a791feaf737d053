#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/net/ConnectionPool.h"
#include "platform/net/Transfer.h"
#include "platform/net/TransferPolicy.h"
#include "tests/net/CountingServer.h"

using namespace std::chrono_literals;
using net::ConnectionPool;
using net::Transfer;
using net::TransferRequest;
using net::TransferScope;

namespace {

// An answer of 1000 bytes whose first 400 come at once; what follows depends on the route.
constexpr std::size_t kAnnounced = 1000;
constexpr std::size_t kFirstPart = 400;

TransferRequest Get(std::string url) {
    TransferRequest request;
    request.url = std::move(url);
    request.verifyPeer = false;  // the server's certificate is self-signed
    request.verifyHost = false;
    request.connectTimeout = 2000ms;
    request.stallTimeout = 300ms;
    return request;
}

// The body, or "failed" when no whole answer came.
std::string Fetch(TransferRequest request) {
    Transfer transfer(std::move(request));
    if (!transfer.Send() || !transfer.ReceiveResponse()) return "failed";
    const ByteSet body = transfer.TakeRest();
    return transfer.Failed() ? "failed" : std::string(body.begin(), body.end());
}

// Serves the first part of an answer, then `rest` (which may sleep, send more or fail).
void AnnounceAndSendPart(httplib::Response& res, std::function<bool(httplib::DataSink&)> rest) {
    res.set_content_provider(kAnnounced, "application/octet-stream",
                             [rest](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return rest(sink);
                                 return sink.write(std::string(kFirstPart, 'a').data(), kFirstPart);
                             });
}

class ConnectionPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& routes = server_.routes();
        routes.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        // The rest of the body comes late, on the same connection.
        routes.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            AnnounceAndSendPart(res, [](httplib::DataSink& sink) {
                std::this_thread::sleep_for(300ms);
                return sink.write(std::string(kAnnounced - kFirstPart, 'b').data(),
                                  kAnnounced - kFirstPart);
            });
        });
        // The rest never comes; the server closes the connection.
        routes.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
            AnnounceAndSendPart(res, [](httplib::DataSink&) { return false; });
        });
        // The rest comes after a second, long after the client's stall time-out.
        routes.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
            AnnounceAndSendPart(res, [](httplib::DataSink& sink) {
                std::this_thread::sleep_for(1s);
                return sink.write(std::string(kAnnounced - kFirstPart, 'b').data(),
                                  kAnnounced - kFirstPart);
            });
        });
        routes.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "sid=1; Path=/");
        });
        routes.Get("/show-cookie", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Cookie"), "text/plain");
        });
        server_.Start();
    }

    std::string Page() { return Fetch(Get(server_.Url("/page"))); }

    nettest::CountingServer server_;
};

}  // namespace

TEST_F(ConnectionPoolTest, SequentialTransfersUnderAPoolShareOneConnection) {
    {
        TransferScope scope({.pool = ConnectionPool::Create()});
        for (int i = 0; i < 20; ++i) ASSERT_EQ(Page(), "hello") << i;
    }
    EXPECT_EQ(server_.Connections(), 1u);

    // Without a pool in the scope, or without a scope, each transfer connects afresh.
    {
        TransferScope scope({});
        for (int i = 0; i < 10; ++i) ASSERT_EQ(Page(), "hello") << i;
    }
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Page(), "hello") << i;
    EXPECT_EQ(server_.Connections(), 21u);
}

TEST_F(ConnectionPoolTest, ThreadsSharingAPoolOpenNoMoreConnectionsThanTransfersAtOnce) {
    constexpr int kThreads = 4;
    const auto pool = ConnectionPool::Create();
    std::vector<std::string> failures(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                TransferScope scope({.pool = pool});
                for (int i = 0; i < 10; ++i) {
                    if (Page() != "hello") failures[t] += " request " + std::to_string(i);
                }
            });
        }
    }
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    // The pool makes a new multi handle (and so a new connection) only when every one it has is
    // lent out, so no more connections than threads can be opened, however the threads
    // interleave. At least one; fewer than four when the threads happened not to overlap.
    EXPECT_GE(server_.Connections(), 1u);
    EXPECT_LE(server_.Connections(), static_cast<std::size_t>(kThreads));
}

TEST_F(ConnectionPoolTest, TransfersCutShortLeaveNoConnectionBehind) {
    struct Case {
        const char* name;
        std::function<void()> cutShort;  // runs on the pool's one open connection
    };
    const Case cases[] = {
        {"the caller leaves before the body ended",
         [&] {
             Transfer transfer(Get(server_.Url("/slow")));
             ASSERT_TRUE(transfer.Send() && transfer.ReceiveResponse());
             std::vector<std::uint8_t> piece(100);
             EXPECT_EQ(transfer.Read(piece), piece.size());
         }},
        {"the body stalls past the stall time-out",
         [&] { EXPECT_EQ(Fetch(Get(server_.Url("/stall"))), "failed"); }},
        {"the server cuts the body", [&] { EXPECT_EQ(Fetch(Get(server_.Url("/cut"))), "failed"); }},
        {"a stop request ends the transfer",
         [&] {
             std::stop_source stop;
             TransferRequest request = Get(server_.Url("/slow"));
             request.stop = stop.get_token();
             Transfer transfer(std::move(request));
             ASSERT_TRUE(transfer.Send() && transfer.ReceiveResponse());
             stop.request_stop();
             transfer.TakeRest();
             EXPECT_TRUE(transfer.Failed());
         }},
        {"the body passes the size cap",
         [&] {
             TransferRequest request = Get(server_.Url("/slow"));
             request.maxBodyBytes = kFirstPart + 10;
             request.stallTimeout = 2s;  // the cap, not the pause, ends it
             EXPECT_EQ(Fetch(std::move(request)), "failed");
         }},
    };
    for (const Case& c : cases) {
        const std::size_t before = server_.Connections();
        TransferScope scope({.pool = ConnectionPool::Create()});
        ASSERT_EQ(Page(), "hello") << c.name;
        c.cutShort();
        EXPECT_EQ(server_.Connections() - before, 1u) << c.name << ": not on the open connection";
        // A connection with the rest of an old answer still on it would give that rest as the
        // next answer; the pool must have dropped it and connected afresh.
        EXPECT_EQ(Page(), "hello") << c.name;
        EXPECT_EQ(server_.Connections() - before, 2u) << c.name;
    }
}

TEST_F(ConnectionPoolTest, PooledConnectionsKeepJarsAndCertificateChecksApart) {
    TransferScope scope({.pool = ConnectionPool::Create()});
    const auto jar = net::CookieJar::Create();
    auto withJar = [&](std::string path, std::shared_ptr<net::CookieJar> cookies) {
        TransferRequest request = Get(server_.Url(path));
        request.cookies = std::move(cookies);
        return Fetch(std::move(request));
    };
    ASSERT_EQ(withJar("/set-cookie", jar), "");
    EXPECT_EQ(withJar("/show-cookie", net::CookieJar::Create()), "");
    EXPECT_EQ(withJar("/show-cookie", nullptr), "");
    EXPECT_EQ(withJar("/show-cookie", jar), "sid=1");
    EXPECT_EQ(server_.Connections(), 1u);

    // The open connection was made without checking the certificate; a transfer that checks it
    // must not ride on it.
    Transfer checked([&] {
        TransferRequest request = Get(server_.Url("/page"));
        request.verifyPeer = true;
        request.verifyHost = true;
        return request;
    }());
    EXPECT_FALSE(checked.Send());
}

TEST(ConnectionPoolTlsTest, NewConnectionsResumeThePoolsTlsSessions) {
    // One request per connection: every transfer needs a handshake of its own.
    nettest::CountingServer server(1);
    server.routes().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    server.Start();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Fetch(Get(server.Url("/page"))), "hello");
    EXPECT_EQ(server.ResumedSessions(), 0);

    TransferScope scope({.pool = ConnectionPool::Create()});
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Fetch(Get(server.Url("/page"))), "hello");
    EXPECT_EQ(server.Connections(), 10u);
    EXPECT_EQ(server.ResumedSessions(), 4);
}

TEST(ConnectionPoolOriginTest, SchemeHostAndPortInLowerCase) {
    struct Case {
        const char* url;
        const char* origin;
    };
    const Case cases[] = {
        {"https://Img.Example.COM/a?b=1", "https://img.example.com:443"},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
        {"HTTP://host", "http://host:80"},
        {"http://[::1]:81/", "http://[::1]:81"},
        {"http://user:pass@host:82/p", "http://host:82"},
        {"127.0.0.1/no-scheme", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ConnectionPool::Origin(c.url), c.origin) << c.url;
}
