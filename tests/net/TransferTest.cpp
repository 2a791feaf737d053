/*
 * Exercises net::Transfer, which carries out one HTTP exchange described by a TransferRequest.
 * Send connects and writes the request, and ReceiveResponse waits for the status line and headers.
 * The body is then drawn through Available and Read, or all at once through TakeRest, while Failed
 * reports an exchange that broke off. A fixture starts a local HTTP server with fixed routes for
 * bodies, delays, redirects and cookies. RawServer handles replies that must be exact bytes,
 * stalls or early closes, and records the last request it got. Further tests cover header writing,
 * proxies, TLS checks, size and speed limits, the name validators and per-thread phase observers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/net/Transfer.h"
#include "platform/net/TransferPhase.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RawServer.h"

using namespace std::chrono_literals;
using net::Transfer;
using net::TransferRequest;
using testsupport::HttpServer;
using testsupport::RawConnection;
using testsupport::RawServer;

namespace {

// Copies the bytes into a string so that EXPECT_EQ can compare and print them.
std::string AsString(const ByteSet& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every test starts from this request. The 300 ms stall timeout is what ends the stalling-server
// tests quickly, and it is also why /slow waits only 100 ms.
TransferRequest Get(std::string url) {
    TransferRequest request;
    request.url = std::move(url);
    request.connectTimeout = 2000ms;
    request.stallTimeout = 300ms;
    return request;
}

// Reads the body in pieces through Available and Read, as the WinHTTP style does.
std::string ReadInPieces(Transfer& transfer) {
    std::string body;
    // The loop stops when Available reports zero, which happens both at the end of the body and
    // after a failure. Each pass appends only the count Read returns, which may be less than n.
    while (std::size_t n = transfer.Available()) {
        std::vector<std::uint8_t> piece(n);
        body.append(reinterpret_cast<const char*>(piece.data()), transfer.Read(piece));
    }
    return body;
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = HttpServer::Plain();
        auto& routes = server_->routes();
        routes.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        // The 100 ms delay keeps the answer from arriving together with the connection, so a
        // transfer to this route has an AwaitingAnswer phase to report.
        routes.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(100ms);
            res.set_content("late", "text/plain");
        });
        routes.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(300000, 'x'), "application/octet-stream");
        });
        routes.Get("/to-page", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/page");
        });
        // The first hop is plain HTTP, but this and the next route point the transfer at schemes
        // it must not follow.
        routes.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ftp://127.0.0.1/file");
        });
        routes.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        // Redirects to itself without end, so only the transfer's own redirect handling can stop
        // it.
        routes.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/loop");
        });
        // The cookie is set on the redirect response itself. /show-cookie echoes the Cookie header
        // back, so its body shows whether the cookie was carried along.
        routes.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "sid=42; Path=/");
            res.set_redirect("/show-cookie");
        });
        routes.Get("/show-cookie", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Cookie"), "text/plain");
        });
        // Start comes after every route is registered.
        server_->Start();
    }

    std::unique_ptr<HttpServer> server_;
};

}  // namespace

TEST_F(TransferTest, ReadsStatusHeadersAndBodyInPieces) {
    Transfer transfer(Get(server_->Url("/big")));
    ASSERT_TRUE(transfer.Send());
    ASSERT_TRUE(transfer.ReceiveResponse());
    EXPECT_EQ(transfer.StatusCode(), 200);
    EXPECT_EQ(transfer.Reason(), "OK");
    // ResponseHeaders is the raw head, running from the status line through the blank line that
    // ends it.
    EXPECT_TRUE(transfer.ResponseHeaders().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(transfer.ResponseHeaders().ends_with("\r\n\r\n"));
    EXPECT_EQ(ReadInPieces(transfer), std::string(300000, 'x'));
    EXPECT_FALSE(transfer.Failed());
}

TEST_F(TransferTest, FollowsRedirectsUnlessTold) {
    Transfer followed(Get(server_->Url("/to-page")));
    ASSERT_TRUE(followed.Send() && followed.ReceiveResponse());
    EXPECT_EQ(followed.StatusCode(), 200);
    EXPECT_EQ(AsString(followed.TakeRest()), "hello");

    TransferRequest request = Get(server_->Url("/to-page"));
    // Following redirects is the default; turning it off hands back the 302 itself, with its
    // Location intact.
    request.followRedirects = false;
    Transfer stopped(std::move(request));
    ASSERT_TRUE(stopped.Send() && stopped.ReceiveResponse());
    EXPECT_EQ(stopped.StatusCode(), 302);
    EXPECT_NE(stopped.ResponseHeaders().find("Location: /page\r\n"), std::string::npos);
}

TEST_F(TransferTest, RedirectsToOtherSchemesOrInCirclesGiveNoResponse) {
    for (const char* path : {"/to-ftp", "/to-file", "/loop"}) {
        Transfer transfer(Get(server_->Url(path)));
        EXPECT_TRUE(transfer.Send()) << path;
        // Send succeeds because the first address is HTTP. The refusal shows only at
        // ReceiveResponse, and it leaves no status, no headers and no body from the redirect
        // behind.
        EXPECT_FALSE(transfer.ReceiveResponse()) << path;
        EXPECT_EQ(transfer.StatusCode(), 0) << path;
        EXPECT_EQ(transfer.ResponseHeaders(), "") << path;
        EXPECT_TRUE(transfer.TakeRest().empty()) << path;
    }
}

TEST_F(TransferTest, RefusesAddressesOfOtherSchemes) {
    // An address without a scheme, or an empty one, is refused just like ftp and file addresses,
    // and already at Send.
    for (const char* url : {"ftp://127.0.0.1/", "file:///etc/passwd", "127.0.0.1/page", ""}) {
        Transfer transfer(Get(url));
        EXPECT_FALSE(transfer.Send()) << url;
        EXPECT_FALSE(transfer.ReceiveResponse()) << url;
    }
}

TEST_F(TransferTest, CookieJarCarriesCookiesAcrossRedirects) {
    TransferRequest withJar = Get(server_->Url("/set-cookie"));
    // Without a jar, the cookie set during the redirect is not sent on, so /show-cookie echoes an
    // empty value.
    withJar.cookies = net::CookieJar::Create();
    Transfer kept(std::move(withJar));
    ASSERT_TRUE(kept.Send() && kept.ReceiveResponse());
    EXPECT_EQ(AsString(kept.TakeRest()), "sid=42");

    Transfer without(Get(server_->Url("/set-cookie")));
    ASSERT_TRUE(without.Send() && without.ReceiveResponse());
    EXPECT_EQ(AsString(without.TakeRest()), "");
}

TEST(TransferFailureTest, RefusedConnectionCannotBeSent) {
    testsupport::RefusingPort refusing;
    Transfer transfer(Get(refusing.Url("/")));
    EXPECT_FALSE(transfer.Send());
    EXPECT_FALSE(transfer.ReceiveResponse());
    // A refused connection counts as a failure, not merely as a missing response.
    EXPECT_TRUE(transfer.Failed());
}

TEST(TransferFailureTest, ServerThatClosesOrTalksNonsenseGivesNoResponse) {
    // The three answers are: a close with no bytes, a line that is no status line, and a head cut
    // off inside a header name. Each connection is accepted, so Send still succeeds.
    for (const char* answer : {"", "hello there\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Le"}) {
        RawServer server(RawServer::Reply(answer));
        Transfer transfer(Get(server.Url("/")));
        EXPECT_TRUE(transfer.Send()) << answer;
        EXPECT_FALSE(transfer.ReceiveResponse()) << answer;
    }
}

TEST(TransferFailureTest, StallBeforeTheAnswerEndsAtTheStallTimeOut) {
    // The server never answers and holds the connection open until the client closes it. Only the
    // 300 ms stall timeout from Get ends the wait.
    RawServer server([](RawConnection& connection) { connection.WaitForClientClose(); });
    Transfer transfer(Get(server.Url("/")));
    ASSERT_TRUE(transfer.Send());
    EXPECT_FALSE(transfer.ReceiveResponse());
    EXPECT_TRUE(transfer.Failed());
}

TEST(TransferFailureTest, BodyThatBreaksOffKeepsWhatCame) {
    // The head promises 1000 bytes but only 400 come. One server then closes, and the other stalls
    // until the stall timeout. In both cases the 400 bytes stay readable and the transfer counts
    // as failed.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    RawServer closing(
        [&](RawConnection& connection) { connection.Send(head + std::string(400, 'a')); });
    RawServer stalling([&](RawConnection& connection) {
        connection.Send(head + std::string(400, 'a'));
        connection.WaitForClientClose();
    });
    for (RawServer* server : {&closing, &stalling}) {
        Transfer transfer(Get(server->Url("/")));
        ASSERT_TRUE(transfer.Send() && transfer.ReceiveResponse());
        EXPECT_EQ(transfer.StatusCode(), 200);
        EXPECT_EQ(ReadInPieces(transfer), std::string(400, 'a'));
        EXPECT_TRUE(transfer.Failed());
    }
}

TEST(TransferFailureTest, StopRequestEndsAStalledTransferPromptly) {
    RawServer server([](RawConnection& connection) { connection.WaitForClientClose(); });
    std::stop_source stop;
    TransferRequest request = Get(server.Url("/"));
    // At 60 s the stall timeout cannot end the wait within the test, so only the stop token, fired
    // after 100 ms, can.
    request.stallTimeout = 60s;
    request.stop = stop.get_token();
    Transfer transfer(std::move(request));
    ASSERT_TRUE(transfer.Send());
    std::jthread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    EXPECT_FALSE(transfer.ReceiveResponse());
    EXPECT_TRUE(transfer.Failed());
}

TEST(TransferRequestTest, SendsOnlyTheHeadersAskedFor) {
    RawServer server(RawServer::Reply(RawServer::Ok("ok")));
    TransferRequest request = Get(server.Url("/p?q=1"));
    request.method = "POST";
    // "X-Empty:" goes out exactly as written. A POST without a body still gets "Content-Length:
    // 0", and no default Accept, Content-Type, Expect or User-Agent header is added.
    request.headers = {"X-One: 1", "X-Empty:", "Cookie: a=1"};
    Transfer transfer(std::move(request));
    ASSERT_TRUE(transfer.Send() && transfer.ReceiveResponse());
    const std::string sent = server.LastRequest();
    EXPECT_TRUE(sent.starts_with("POST /p?q=1 HTTP/1.1\r\n")) << sent;
    EXPECT_NE(sent.find("\r\nX-One: 1\r\nX-Empty:\r\nCookie: a=1\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\r\nContent-Length: 0\r\n"), std::string::npos) << sent;
    for (const char* absent : {"Accept:", "Content-Type:", "Expect:", "User-Agent:"}) {
        EXPECT_EQ(sent.find(absent), std::string::npos) << absent << " in " << sent;
    }
}

TEST(TransferRequestTest, MethodsAndBodies) {
    struct Case {
        const char* method;
        std::string body;
        const char* requestLine;
        bool hasLength;
    };
    // Content-Length is sent for GET only when a body is given, and for PUT even when the body is
    // empty. DELETE without a body gets none, and HEAD drops its body entirely. Where a length is
    // sent, the body ends the request.
    const std::vector<Case> cases = {
        {"GET", "", "GET / HTTP/1.1", false},         {"GET", "abc", "GET / HTTP/1.1", true},
        {"PUT", "", "PUT / HTTP/1.1", true},          {"DELETE", "", "DELETE / HTTP/1.1", false},
        {"OPTIONS", "x", "OPTIONS / HTTP/1.1", true}, {"HEAD", "ignored", "HEAD / HTTP/1.1", false},
    };
    for (const Case& c : cases) {
        RawServer server(RawServer::Reply("HTTP/1.1 204 No Content\r\n\r\n"));
        TransferRequest request = Get(server.Url("/"));
        request.method = c.method;
        request.body.assign(c.body.begin(), c.body.end());
        Transfer transfer(std::move(request));
        ASSERT_TRUE(transfer.Send() && transfer.ReceiveResponse()) << c.method;
        const std::string sent = server.LastRequest();
        EXPECT_TRUE(sent.starts_with(std::string(c.requestLine) + "\r\n")) << sent;
        EXPECT_EQ(sent.find("Content-Length:") != std::string::npos, c.hasLength) << sent;
        if (c.hasLength) {
            EXPECT_TRUE(sent.ends_with(c.body)) << sent;
        }
    }
}

TEST(TransferRequestTest, ProxyAuthorizationGoesToTheProxyOnly) {
    RawServer proxy(RawServer::Reply(RawServer::Ok("via proxy")));
    // A .invalid name never resolves, so a response can only come by way of the proxy.
    TransferRequest request = Get("http://karaoke.invalid/x");
    request.proxy = "127.0.0.1:" + std::to_string(proxy.port());
    request.headers = {"Proxy-Authorization: Basic dTpw"};
    Transfer transfer(std::move(request));
    ASSERT_TRUE(transfer.Send() && transfer.ReceiveResponse());
    EXPECT_EQ(AsString(transfer.TakeRest()), "via proxy");
    const std::string sent = proxy.LastRequest();
    // Through a proxy, the request line carries the absolute address and Proxy-Authorization is
    // passed on. Without a proxy, the same header is dropped.
    EXPECT_TRUE(sent.starts_with("GET http://karaoke.invalid/x HTTP/1.1\r\n")) << sent;
    EXPECT_NE(sent.find("\r\nProxy-Authorization: Basic dTpw\r\n"), std::string::npos) << sent;

    RawServer direct(RawServer::Reply(RawServer::Ok("direct")));
    TransferRequest plain = Get(direct.Url("/"));
    plain.headers = {"Proxy-Authorization: Basic dTpw"};
    Transfer withoutProxy(std::move(plain));
    ASSERT_TRUE(withoutProxy.Send() && withoutProxy.ReceiveResponse());
    EXPECT_EQ(direct.LastRequest().find("Proxy-Authorization"), std::string::npos);
}

TEST(TransferTlsTest, CertificateChecksCanBeTurnedOff) {
    const testsupport::SelfSignedCertificate selfSigned;
    const testsupport::SelfSignedCertificate expired({.expired = true});
    for (const auto* certificate : {&selfSigned, &expired}) {
        auto server = HttpServer::Secure(*certificate);
        server->routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secret", "text/plain");
        });
        server->Start();

        Transfer checked(Get(server->Url("/")));
        // Both the self-signed and the expired certificate are refused at Send by default. Only
        // with peer and host checks both off does the body come through.
        EXPECT_FALSE(checked.Send());

        TransferRequest request = Get(server->Url("/"));
        request.verifyPeer = false;
        request.verifyHost = false;
        Transfer unchecked(std::move(request));
        ASSERT_TRUE(unchecked.Send() && unchecked.ReceiveResponse());
        EXPECT_EQ(AsString(unchecked.TakeRest()), "secret");
    }
}

TEST(NameRulesTest, HostsHeadersAndProxies) {
    EXPECT_TRUE(net::IsHostName("img.example-cdn.com"));
    EXPECT_TRUE(net::IsHostName("[::1]"));
    // These rejects cover an empty name, a query, userinfo, a space, a path, empty brackets and
    // brackets without a valid address.
    for (const char* bad : {"", "host?x=1", "user@host", "a b", "h/x", "[]", "[zz]"}) {
        EXPECT_FALSE(net::IsHostName(bad)) << bad;
    }
    EXPECT_TRUE(net::IsHeaderName("X-Requested-With"));
    EXPECT_FALSE(net::IsHeaderName("Bad Name"));
    EXPECT_FALSE(net::IsHeaderName(""));
    // Tabs and bytes above 0x7F pass as header value characters, but CR and LF do not.
    EXPECT_TRUE(net::IsHeaderValue("a\tb \xB0\xA1"));
    EXPECT_FALSE(net::IsHeaderValue("a\rb"));
    EXPECT_FALSE(net::IsHeaderValue("a\nb"));
    EXPECT_TRUE(net::IsProxyAddress("127.0.0.1:8080"));
    // A proxy address needs a host and a digit-only port: port 0 and port 65536 are both refused.
    for (const char* bad : {"127.0.0.1", "host:0", "host:65536", ":80", "host:8o", "a b:1"}) {
        EXPECT_FALSE(net::IsProxyAddress(bad)) << bad;
    }
    // Only bytes above 0x7F are percent-encoded; the space is left as it is.
    EXPECT_EQ(net::EscapeHighBytes("/a\xB0\xA1 b"), "/a%B0%A1 b");
}

TEST(TransferLimitTest, BodyBeyondTheLimitFailsKeepingWhatCame) {
    RawServer server(RawServer::Reply(RawServer::Ok(std::string(5000, 'z'))));
    TransferRequest request = Get(server.Url("/"));
    // The server sends 5000 bytes. Reading stops at or below the 1000-byte limit, and the transfer
    // is marked failed.
    request.maxBodyBytes = 1000;
    Transfer transfer(std::move(request));
    ASSERT_TRUE(transfer.Send() && transfer.ReceiveResponse());
    EXPECT_LE(ReadInPieces(transfer).size(), 1000u);
    EXPECT_TRUE(transfer.Failed());
}

TEST(TransferLimitTest, TrickleBelowTheLowSpeedLimitEnds) {
    RawServer server([](RawConnection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
        // One byte every 50 ms is about 20 B/s, far under the 1000 B/s floor, so the transfer ends
        // well before all 100 bytes, which would take about 5 s. The loop also stops once Send
        // fails after the client closes.
        for (int i = 0; i < 100 && connection.Send("t"); ++i) {
            std::this_thread::sleep_for(50ms);
        }
    });
    TransferRequest request = Get(server.Url("/"));
    request.stallTimeout = 1000ms;  // never reached: a byte comes every 50 ms
    request.lowSpeedBytesPerSecond = 1000;
    Transfer transfer(std::move(request));
    ASSERT_TRUE(transfer.Send() && transfer.ReceiveResponse());
    EXPECT_LT(ReadInPieces(transfer).size(), 100u);
    EXPECT_TRUE(transfer.Failed());
}

TEST_F(TransferTest, TheCallingThreadsObserverHearsWhatEachTransferWaitsFor) {
    std::vector<net::TransferPhase> heard;
    std::vector<net::TransferPhase> outerHeard;
    {
        const net::ScopedPhaseObserver outer(
            [&outerHeard](net::TransferPhase phase) { outerHeard.push_back(phase); });
        {
            // Only the innermost observer on the calling thread hears phases. For /slow it hears
            // Connecting and then AwaitingAnswer.
            const net::ScopedPhaseObserver inner(
                [&heard](net::TransferPhase phase) { heard.push_back(phase); });
            // An answer that keeps the caller waiting: it cannot come with the connection.
            Transfer transfer(Get(server_->Url("/slow")));
            ASSERT_TRUE(transfer.Send());
            ASSERT_TRUE(transfer.ReceiveResponse());
            // Another thread's transfers are not this thread's to hear of.
            std::thread([this] {
                Transfer other(Get(server_->Url("/page")));
                other.Send();
                other.ReceiveResponse();
            }).join();
        }
        EXPECT_EQ(heard, (std::vector<net::TransferPhase>{net::TransferPhase::Connecting,
                                                          net::TransferPhase::AwaitingAnswer}));
        EXPECT_TRUE(outerHeard.empty()) << "the inner observer hides the outer one";
        // The inner one gone, the outer one hears again.
        Transfer transfer(Get(server_->Url("/slow")));
        ASSERT_TRUE(transfer.Send());
        ASSERT_TRUE(transfer.ReceiveResponse());
    }
    // With the inner observer gone, the second /slow transfer's two phases reach the outer one.
    EXPECT_EQ(outerHeard.size(), 2u);
}
