#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// A Notify call as the service took it (UTF-8).
struct ReceivedNotice {
    std::string appName;
    std::string icon;
    std::string title;
    std::string body;
    std::string desktopEntry;  // the "desktop-entry" hint
    long long replacesId = -1;
    int expireTimeout = 0;
    long long actions = -1;  // how many action strings
};

// The fake notification service (fake_notification_service) as a child process on the test's
// session bus, from the start of a test to its end.
class NotificationService {
public:
    // Starts the service with `arguments` and waits until it owns its name on the bus; ready()
    // says whether it does.
    explicit NotificationService(const std::vector<std::string>& arguments = {});
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    bool ready() const { return ready_; }

    // The next Notify call the service took; waits for it. Nothing when the service ended first.
    std::optional<ReceivedNotice> NextNotice();

private:
    std::optional<std::string> NextLine();

    pid_t pid_ = -1;
    std::FILE* output_ = nullptr;
    bool ready_ = false;
};

// The environment of the session bus, as a test changes it, set back when it goes.
class BusEnvironment {
public:
    BusEnvironment();
    ~BusEnvironment();
    BusEnvironment(const BusEnvironment&) = delete;
    BusEnvironment& operator=(const BusEnvironment&) = delete;

    // The test's bus (dbus-run-session's) address; empty when the test runs without one.
    const std::string& busAddress() const { return busAddress_; }

    // Sets (or with nullopt removes) DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR.
    static void Set(const std::optional<std::string>& busAddress,
                    const std::optional<std::string>& runtimeDirectory);

private:
    std::string busAddress_;
    std::optional<std::string> runtimeDirectory_;
};
