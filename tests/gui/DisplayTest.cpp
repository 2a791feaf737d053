// Whether a window can be shown, judged from the environment before Qt is asked.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/Display.h"

namespace {

// The table feeds ui::DisplayAvailable a lookup over each case's own map instead of the process
// environment, so no real variable leaks into a case. The cases pin the rules down: a variable
// with an empty value counts as unset, and a value for QQT_QPA_PLATFORM is not enough on its own.
// With "xcb", only DISPLAY counts; with "wayland" or "wayland-egl", only WAYLAND_DISPLAY counts.
// With "offscreen" or "vnc" plus options, no display is needed. A semicolon list such as
// "wayland;xcb" passes when any listed platform has its display.
TEST(DisplayTest, DecidesFromPlatformAndDisplayVariables) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        bool available;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, false},
        {"X display", {{"DISPLAY", ":0"}}, true},
        {"Wayland display", {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {"empty values are unset", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
        {"offscreen needs no display", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {"vnc with options", {{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true},
        {"xcb without DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, false},
        {"xcb with DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
        {"wayland without its display", {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, false},
        {"wayland-egl with its display",
         {{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "w"}},
         true},
        {"list falls back to xcb", {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, true},
        {"list with neither display", {{"QT_QPA_PLATFORM", "wayland;xcb"}}, false},
        {"empty platform is unset", {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":0"}}, true},
    };
    for (const Case& c : cases) {
        // Names the failing case in the output, since every case shares the one EXPECT below.
        SCOPED_TRACE(c.name);
        // Returns null for a name the case does not set, as getenv does, and otherwise a pointer
        // into the case's map, which outlives the call.
        const auto lookup = [&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(ui::DisplayAvailable(lookup), c.available);
    }
}

}  // namespace
