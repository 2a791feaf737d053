#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "http/ComRequest.h"
#include "http/WinHttpApiRequest.h"
#include "http/WinInetRequest.h"
#include "platform/net/ConnectionPool.h"
#include "platform/net/TransferPolicy.h"
#include "tests/http/LoopbackSite.h"
#include "tests/net/CountingServer.h"

using namespace http;
using net::ConnectionPool;
using net::TransferScope;

namespace {

using Routine = std::function<std::string(const std::string& url)>;

// The three request routines as the program calls them for the feed, the play pages and the
// avatar; each accepts the test server's self-signed certificate by itself.
const std::vector<std::pair<const char*, Routine>>& Routines() {
    static const std::vector<std::pair<const char*, Routine>> routines = {
        {"ComRequest",
         [](const std::string& url) { return AsString(ComRequest({.url = Text(url)})); }},
        {"WinHttpApiRequest",
         [](const std::string& url) { return WinHttpApiRequest({.url = Text(url)}).bytes(); }},
        {"WinInetRequest",
         [](const std::string& url) { return AsString(WinInetRequest({.url = Text(url)})); }},
    };
    return routines;
}

// A counting server with one small page.
std::unique_ptr<nettest::CountingServer> PageServer() {
    auto server = std::make_unique<nettest::CountingServer>();
    server->routes().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    server->Start();
    return server;
}

}  // namespace

TEST(PooledRequestsTest, EachRoutineAndAllInTurnKeepToOneConnection) {
    struct Case {
        std::string name;
        std::vector<Routine> routines;  // used in turn
    };
    std::vector<Case> cases;
    Case inTurn{"the three in turn", {}};
    for (const auto& [name, routine] : Routines()) {
        cases.push_back({name, {routine}});
        inTurn.routines.push_back(routine);
    }
    cases.push_back(inTurn);

    for (const Case& c : cases) {
        const auto server = PageServer();
        const std::string url = server->Url("/page");
        {
            TransferScope scope({.pool = ConnectionPool::Create()});
            for (std::size_t i = 0; i < 20; ++i) {
                ASSERT_EQ(c.routines[i % c.routines.size()](url), "hello") << c.name << " " << i;
            }
        }
        EXPECT_EQ(server->Connections(), 1u) << c.name;
        // Without a pool every request connects afresh.
        for (std::size_t i = 0; i < 20; ++i) {
            ASSERT_EQ(c.routines[i % c.routines.size()](url), "hello") << c.name << " " << i;
        }
        EXPECT_EQ(server->Connections(), 21u) << c.name;
    }
}

TEST(PooledRequestsTest, FourThreadsOnOnePoolOpenAtMostFourConnections) {
    constexpr std::size_t kThreads = 4;
    const auto server = PageServer();
    const std::string url = server->Url("/page");
    const auto pool = ConnectionPool::Create();
    std::vector<std::string> failures(kThreads);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                TransferScope scope({.pool = pool});
                for (std::size_t i = 0; i < 10; ++i) {
                    const auto& [name, routine] = Routines()[(t + i) % Routines().size()];
                    if (routine(url) != "hello") failures[t] += std::string(" ") + name;
                }
            });
        }
    }
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    // A connection is opened only when every one the pool holds is busy with another thread's
    // request, so there are never more than there are threads.
    EXPECT_GE(server->Connections(), 1u);
    EXPECT_LE(server->Connections(), kThreads);
}
