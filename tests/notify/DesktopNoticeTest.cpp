// The desktop notice against a fake notification service on the test's own session bus: this
// suite runs under dbus-run-session.
#include "platform/notify/DesktopNotice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/notify/NotificationService.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// A service that hangs would hold a caller up for D-Bus's own default of 25 s; a notice gives
// up after kNoticeTimeout. The bound lies well between the two.
constexpr std::chrono::seconds kPrompt(10);

const notify::DesktopNotice kNotice{
    .appName = "karaoke-downloader",
    .icon = "karaoke-downloader",
    .desktopEntry = "karaoke-downloader",
    .title = "新歌 3 首",
    .body = "Tom & <Jerry>：新歌 2 首\n小明：新歌 1 首",
};

class DesktopNoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(environment_.busAddress().empty())
            << "no session bus: run the suite under dbus-run-session";
        folder_ = testsupport::MakeTemporaryFolder("desktop-notice");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    // Sends kNotice; whether it was delivered, and whether that took less than kPrompt.
    static std::pair<bool, bool> SendTimed() {
        const auto start = std::chrono::steady_clock::now();
        const bool delivered = notify::SendDesktopNotice(kNotice);
        return {delivered, std::chrono::steady_clock::now() - start < kPrompt};
    }

    BusEnvironment environment_;
    fs::path folder_;
};

struct MarkupCase {
    const char* name;
    std::vector<std::string> serviceArguments;
    const char* body;  // as the service receives it
};

void PrintTo(const MarkupCase& markupCase, std::ostream* out) { *out << markupCase.name; }

class NoticeBodyTest : public DesktopNoticeTest,
                       public ::testing::WithParamInterface<MarkupCase> {};

TEST_P(NoticeBodyTest, ServiceTakesTheNoticeAsTheProgramsOwn) {
    NotificationService service(GetParam().serviceArguments);
    ASSERT_TRUE(service.ready());
    ASSERT_TRUE(notify::SendDesktopNotice(kNotice));
    const std::optional<ReceivedNotice> call = service.NextNotice();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->appName, "karaoke-downloader");
    EXPECT_EQ(call->icon, "karaoke-downloader");
    EXPECT_EQ(call->title, "新歌 3 首");
    EXPECT_EQ(call->body, GetParam().body);
    EXPECT_EQ(call->desktopEntry, "karaoke-downloader");
    EXPECT_EQ(call->replacesId, 0);
    EXPECT_EQ(call->expireTimeout, -1);
    EXPECT_EQ(call->actions, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Markup, NoticeBodyTest,
    ::testing::Values(
        // A service that reads markup would take "<Jerry>" for a tag.
        MarkupCase{"ServiceReadsMarkup", {}, "Tom &amp; &lt;Jerry&gt;：新歌 2 首\n小明：新歌 1 首"},
        MarkupCase{"ServiceShowsPlainText",
                   {"--capabilities", "body"},
                   "Tom & <Jerry>：新歌 2 首\n小明：新歌 1 首"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopNoticeTest, UserBusSocketServesWhenNoAddressIsSet) {
    NotificationService service;
    ASSERT_TRUE(service.ready());
    const std::string prefix = "unix:path=";
    const std::string& address = environment_.busAddress();
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    const std::string socket = address.substr(prefix.size(), address.find(',') - prefix.size());
    fs::create_symlink(socket, folder_ / "bus");
    BusEnvironment::Set(std::nullopt, folder_.string());

    EXPECT_EQ(notify::SessionBusAddress(), prefix + (folder_ / "bus").string());
    ASSERT_TRUE(notify::SendDesktopNotice(kNotice));
    const std::optional<ReceivedNotice> call = service.NextNotice();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->title, "新歌 3 首");
}

// Where no notice can go, the call returns false at once, prints nothing and starts nothing.
struct NowhereCase {
    const char* name;
    // DBUS_SESSION_BUS_ADDRESS: nullopt unsets it, "bus" keeps the test's bus; "{}" in it
    // stands for the test's folder.
    std::optional<std::string> busAddress;
    bool runtimeDirectory;  // XDG_RUNTIME_DIR: the test's folder (no "bus" in it), or unset
};

void PrintTo(const NowhereCase& nowhereCase, std::ostream* out) { *out << nowhereCase.name; }

class NowhereTest : public DesktopNoticeTest, public ::testing::WithParamInterface<NowhereCase> {};

TEST_P(NowhereTest, NothingIsDeliveredAndNothingWaits) {
    std::optional<std::string> busAddress = GetParam().busAddress;
    if (busAddress == "bus") {
        busAddress = environment_.busAddress();
    } else if (busAddress && busAddress->find("{}") != std::string::npos) {
        busAddress->replace(busAddress->find("{}"), 2, folder_.string());
    }
    BusEnvironment::Set(
        busAddress, GetParam().runtimeDirectory ? std::optional(folder_.string()) : std::nullopt);
    testing::internal::CaptureStderr();
    const auto [delivered, prompt] = SendTimed();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(prompt);
}

INSTANTIATE_TEST_SUITE_P(
    NoService, NowhereTest,
    ::testing::Values(NowhereCase{"NoAddressNoRuntimeDirectory", std::nullopt, false},
                      NowhereCase{"NoAddressNoUserBus", std::nullopt, true},
                      NowhereCase{"EmptyAddress", "", false},
                      NowhereCase{"AddressOfNoSocket", "unix:path={}/gone", true},
                      NowhereCase{"AddressOfNoKnownTransport", "nowhere:{}", false},
                      // The test's own bus, on which no notification service runs.
                      NowhereCase{"BusWithoutTheService", "bus", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopNoticeTest, ServiceThatNeverAnswersHoldsNoOneUp) {
    NotificationService service({"--silent"});
    ASSERT_TRUE(service.ready());
    const auto [delivered, prompt] = SendTimed();
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(prompt);
}

}  // namespace
