/*
 * Exercises the cookie jar that transfers share: first how `Update` merges what one transfer
 * changed into the jar's current lines, then how real transfers against a loopback server use one
 * jar. `Update(loaded, held)` compares what a transfer was given with what its engine held at the
 * end, so each transfer applies only its own changes. The transfer tests drive `Fetch` and
 * `Transfer` against `/set`, `/show`, `/together` and `/slow-cookie`. They check that overlapping
 * transfers keep each other's cookies, that failed transfers still keep the cookies their answers
 * set, and that cookies are visible to other transfers as soon as a head arrives.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/CookieJar.h"
#include "platform/net/Transfer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RawServer.h"

using namespace std::chrono_literals;
using net::CookieJar;
using net::Transfer;
using net::TransferRequest;
using testsupport::HttpServer;
using testsupport::RawServer;

namespace {

// A cookie line as libcurl writes it, for host 127.0.0.1.
std::string Line(const std::string& name, const std::string& value, const std::string& path = "/",
                 const std::string& expiry = "0") {
    return "127.0.0.1\tFALSE\t" + path + "\tFALSE\t" + expiry + "\t" + name + "\t" + value;
}

// The short timeouts (2 s to connect, 300 ms without data) keep a test against a refusing or
// silent server from hanging.
TransferRequest Get(std::string url, std::shared_ptr<CookieJar> jar) {
    TransferRequest request;
    request.url = std::move(url);
    request.cookies = std::move(jar);
    request.connectTimeout = 2000ms;
    request.stallTimeout = 300ms;
    return request;
}

// The body, or "failed" when no whole answer came.
std::string Fetch(std::string url, std::shared_ptr<CookieJar> jar) {
    Transfer transfer(Get(std::move(url), std::move(jar)));
    // Either step returning false means no head came, so there is no body to take.
    if (!transfer.Send() || !transfer.ReceiveResponse()) return "failed";
    const ByteSet body = transfer.TakeRest();
    // `Failed()` is read only after `TakeRest`, because a body can break off after a good head, as
    // in the "/cut"-style raw answer below.
    return transfer.Failed() ? "failed" : std::string(body.begin(), body.end());
}

}  // namespace

// Each case fills the jar through an `Update` with nothing loaded, then applies one transfer's
// `Update`; identity goes by name and path, changes keep an entry's place and new entries are
// appended.
TEST(CookieJarUpdateTest, TakesOverWhatOneTransferChanged) {
    struct Case {
        const char* name;
        std::vector<std::string> jar;     // the jar when the transfer ends
        std::vector<std::string> loaded;  // what the transfer was given
        std::vector<std::string> held;    // what its engine held at the end
        std::vector<std::string> expected;
    };
    const std::string a = Line("a", "1");
    const std::string b = Line("b", "2");
    const std::string c = Line("c", "3");
    // For example, in the first case the engine held {c, a, b} but the jar becomes {a, b, c}: a
    // and b are unchanged and keep their slots, and the new c goes after them, not where the
    // engine listed it.
    const Case cases[] = {
        {"a new cookie joins the end", {a, b}, {a, b}, {c, a, b}, {a, b, c}},
        {"a changed cookie keeps its place",
         {a, b},
         {a, b},
         {Line("a", "9"), b},
         {Line("a", "9"), b}},
        {"a dropped cookie leaves", {a, b}, {a, b}, {b}, {b}},
        {"an expired one leaves though the transfer never had it",
         {a, b},
         {a},
         {a, Line("b", "gone", "/", "1")},
         {a}},
        {"what others did meanwhile stays", {Line("a", "9"), c}, {a}, {a}, {Line("a", "9"), c}},
        {"the HttpOnly mark does not make another cookie",
         {a},
         {a},
         {"#HttpOnly_" + Line("a", "5")},
         {"#HttpOnly_" + Line("a", "5")}},
        {"another path makes another cookie",
         {a},
         {a},
         {a, Line("a", "7", "/x")},
         {a, Line("a", "7", "/x")}},
    };
    for (const Case& c : cases) {
        const auto jar = CookieJar::Create();
        // An empty `loaded` list makes every held line count as new, so this seeds the jar in
        // order; the `ASSERT` guards that seeding before the merge under test is judged.
        jar->Update({}, c.jar);
        ASSERT_EQ(jar->Lines(), c.jar) << c.name;
        jar->Update(c.loaded, c.held);
        EXPECT_EQ(jar->Lines(), c.expected) << c.name;
    }
}

class CookieJarTransferTest : public ::testing::Test {
protected:
    // Matches the four paths the overlap test sends, so `/together` answers only once all of them
    // are in flight.
    static constexpr int kTogether = 4;

    void SetUp() override {
        auto& routes = server_->routes();
        routes.Get("/set", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Set-Cookie", req.get_param_value("name") + "=1; Path=/");
        });
        routes.Get("/show", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Cookie"), "text/plain");
        });
        // Answers once kTogether requests have come (or after 5 s), so their transfers overlap:
        // "set=N" sets N=1, "delete=N" deletes N.
        routes.Get("/together", [this](const httplib::Request& req, httplib::Response& res) {
            // `arrived_` is shared by the server's handler threads; each arrival wakes earlier
            // waiters so they recheck the count, and the 5 s bound lets a short test fail instead
            // of hang.
            std::unique_lock lock(mutex_);
            ++arrived_;
            arrivedChanged_.notify_all();
            arrivedChanged_.wait_for(lock, 5s, [&] { return arrived_ >= kTogether; });
            if (req.has_param("set")) {
                res.set_header("Set-Cookie", req.get_param_value("set") + "=1; Path=/");
            } else {
                // An expiry date in the past tells the client to delete the named cookie.
                res.set_header("Set-Cookie",
                               req.get_param_value("delete") +
                                   "=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT");
            }
        });
        // The cookie comes with the head; the body ends 300 ms later.
        routes.Get("/slow-cookie", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "early=1; Path=/");
            // The first call (offset 0) writes the 5 bytes "start"; the next call sleeps 300 ms,
            // then ends the body, so the head with its cookie arrives well before the transfer
            // ends.
            res.set_chunked_content_provider("text/plain",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset > 0) {
                                                     std::this_thread::sleep_for(300ms);
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return sink.write("start", 5);
                                             });
        });
        server_->Start();
    }

    // Created with the fixture; `SetUp` adds every route before `Start`, since routes are not
    // added after the server runs.
    std::unique_ptr<HttpServer> server_ = HttpServer::Plain();
    std::mutex mutex_;
    std::condition_variable arrivedChanged_;
    int arrived_ = 0;
};

TEST_F(CookieJarTransferTest, OverlappingTransfersOnOneJarKeepEachOthersCookies) {
    const auto jar = CookieJar::Create();
    // Seeds the cookie "old" that one overlapping transfer will delete.
    ASSERT_EQ(Fetch(server_->Url("/set?name=old"), jar), "");
    const std::vector<std::string> paths = {"/together?set=t0", "/together?set=t1",
                                            "/together?set=t2", "/together?delete=old"};
    {
        // The `jthread`s join when the block ends, so all four transfers have finished before
        // `/show` is fetched; each thread copies its own path.
        std::vector<std::jthread> threads;
        for (const std::string& path : paths) {
            threads.emplace_back([&, path] { EXPECT_EQ(Fetch(server_->Url(path), jar), ""); });
        }
    }
    // Each transfer was given the jar before the others changed it, so all three new cookies
    // present and "old" gone shows each one merged only its own changes.
    const std::string sent = Fetch(server_->Url("/show"), jar);
    for (const char* cookie : {"t0=1", "t1=1", "t2=1"}) {
        EXPECT_NE(sent.find(cookie), std::string::npos) << cookie << " in " << sent;
    }
    EXPECT_EQ(sent.find("old"), std::string::npos) << sent;
}

TEST_F(CookieJarTransferTest, FailedTransfersKeepTheCookiesTheirAnswersSet) {
    // Gives a URL where connections are refused, so the redirect case below fails after its first
    // answer was read.
    testsupport::RefusingPort refusing;
    struct Case {
        const char* name;
        std::string answer;
        const char* cookie;
    };
    const Case cases[] = {
        {"the body breaks off",
         "HTTP/1.1 200 OK\r\nSet-Cookie: cut=1; Path=/\r\nContent-Length: 100\r\n\r\nabc", "cut=1"},
        {"the redirect leads nowhere",
         "HTTP/1.1 302 Found\r\nSet-Cookie: hop=1; Path=/\r\nLocation: " + refusing.Url("/") +
             "\r\nContent-Length: 0\r\n\r\n",
         "hop=1"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh raw server and jar, so one case's cookie cannot show up in the
        // next.
        RawServer server(RawServer::Reply(c.answer));
        const auto jar = CookieJar::Create();
        EXPECT_EQ(Fetch(server.Url("/"), jar), "failed") << c.name;
        // The `/show` server runs on another port of the same host, and cookies are not told apart
        // by port, so it is sent what the failed transfer stored.
        EXPECT_EQ(Fetch(server_->Url("/show"), jar), c.cookie) << c.name;
    }
}

TEST_F(CookieJarTransferTest, CookiesReachOtherTransfersOnceTheHeadersAreIn) {
    const auto jar = CookieJar::Create();
    TransferRequest request = Get(server_->Url("/slow-cookie"), jar);
    request.stallTimeout = 2s;  // longer than the body's pause
    Transfer slow(std::move(request));
    // `ReceiveResponse` returns once the head is in; the body is still pending when the jar is
    // checked on the next line.
    ASSERT_TRUE(slow.Send() && slow.ReceiveResponse());
    EXPECT_EQ(Fetch(server_->Url("/show"), jar), "early=1");
    // Reading the rest afterwards shows the early look at the jar did not disturb the slow
    // transfer.
    const ByteSet body = slow.TakeRest();
    EXPECT_EQ(std::string(body.begin(), body.end()), "start");
    EXPECT_FALSE(slow.Failed());
}
