#pragma once

#include <chrono>
#include <string>

// One notice on the desktop, through the freedesktop notification service
// (org.freedesktop.Notifications) on the user's session bus.
namespace notify {

// What a notice says, in UTF-8.
struct DesktopNotice {
    std::string appName;  // the program's name, as the desktop lists it
    std::string icon;  // an icon name of the icon theme (as a desktop entry's Icon=); may be empty
    // The program's desktop entry, without ".desktop" (the desktop's settings for the program's
    // notices go by it); may be empty.
    std::string desktopEntry;
    std::string title;  // one line, plain text
    std::string body;   // plain text, lines apart by "\n"; escaped where the service reads markup
};

// How long a notice may hold its caller up at most, once the bus is reached.
inline constexpr std::chrono::milliseconds kNoticeTimeout{2000};

// The session bus's address: DBUS_SESSION_BUS_ADDRESS when set, else the user bus socket
// $XDG_RUNTIME_DIR/bus when it exists; empty when there is none. Never starts a bus (no
// autolaunch of a daemon, as a program run by a timer must not leave one behind).
std::string SessionBusAddress();

// Hands `notice` to the notification service on the session bus (SessionBusAddress) and waits
// for its answer, at most `timeout` in all for the service's two calls (its capabilities, then
// the notice). True when the service took the notice. No session bus, a bus without the
// service, a refusal or a service that does not answer in time: false, and nothing is printed.
// Needs no QCoreApplication; any thread; the bus connection is the call's own and closed on
// return.
bool SendDesktopNotice(const DesktopNotice& notice,
                       std::chrono::milliseconds timeout = kNoticeTimeout);

}  // namespace notify
