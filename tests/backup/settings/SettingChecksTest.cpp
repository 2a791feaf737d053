/*
 * Table-driven checks for the pure settings validators: service host syntax with its exact Chinese
 * fault texts, bounded counts and boolean switches, window size strings, the remembered UID's
 * shape, the download folder fault when the working directory is gone, and the one-line display
 * form of arbitrary bytes. Each table pairs an input with its expected result, and SCOPED_TRACE
 * labels any failure with that input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include <unistd.h>

#include "backup/settings/SettingChecks.h"

namespace {

TEST(SettingChecksTest, ServiceHostIsAHostWithAnOptionalPortAndNothingElse) {
    struct Case {
        std::string text;
        // A text that passes leaves this null; a rejected text gives the exact message
        // ServiceHostFault must return.
        const char* fault;  // nullptr: a service host
    } cases[] = {
        {"karaoke.example.invalid", nullptr},
        {"localhost", nullptr},
        {"Node-1.Example.COM", nullptr},
        {"127.0.0.1:8443", nullptr},
        {"x:1", nullptr},
        {"x:65535", nullptr},
        {"x:08080", nullptr},
        {"[::1]", nullptr},
        {"[::1]:443", nullptr},
        {"[2001:db8::7]:65535", nullptr},
        {std::string(63, 'a') + ".b", nullptr},
        {"", "不能为空"},
        {"x y", "不能含空白"},
        {" x", "不能含空白"},
        {"x\t", "不能含空白"},
        {"https://x", "不能带协议（如 https://）"},
        {"x://y/z", "不能带协议（如 https://）"},
        {"x/y", "不能带路径"},
        {"x:80/", "不能带路径"},
        {"x:0", "端口应为 1 到 65535"},
        {"x:70000", "端口应为 1 到 65535"},
        {"x:65536", "端口应为 1 到 65535"},
        {"x:", "端口应为 1 到 65535"},
        {"x:-1", "端口应为 1 到 65535"},
        {"x:+80", "端口应为 1 到 65535"},
        {"x:8a", "端口应为 1 到 65535"},
        {"x:80:81", "端口应为 1 到 65535"},
        {"x:123456", "端口应为 1 到 65535"},
        {"[::1]:0", "端口应为 1 到 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<std::string> fault = settings::ServiceHostFault(c.text);
        // Acceptance is judged through IsServiceHost, while the fault text is compared only for
        // rejected cases, so an accepted host's fault value goes unchecked here.
        EXPECT_EQ(settings::IsServiceHost(c.text), c.fault == nullptr);
        if (c.fault) {
            // ASSERT ends this case before an empty optional could be dereferenced on the next
            // line.
            ASSERT_TRUE(fault);
            EXPECT_EQ(*fault, c.fault);
        }
    }

    // Shapes that are no host name at all, whatever the detail.
    for (const std::string& text : std::initializer_list<std::string>{
             "-x.com", "x-.com", "a..b", ".x", "x.", "a_b.com", "user@x", "1.2.3.999", "1.2.3",
             "::1", "[::1", "[::1]x", "[zz]:1", "[]", "\xE4\xBE\x8B\xE5\xAD\x90.cn",
             std::string(64, 'a') + ".b", std::string(250, 'a') + ".bcd"}) {
        SCOPED_TRACE(text);
        // These cases test only rejection. The length cases mark the bounds: a 63-byte label
        // passed in the first table while a 64-byte one fails here, and 250 a's plus ".bcd" make a
        // 254-byte name that is refused.
        EXPECT_FALSE(settings::IsServiceHost(text));
    }
}

TEST(SettingChecksTest, CountsAndSwitchesReadOnlyWhatTheySay) {
    struct CountCase {
        const char* text;
        // nullopt means ParseCount must refuse the text.
        std::optional<int> expected;
    } counts[] = {
        {"1", 1},
        {"8", 8},
        {" 4 ", 4},
        {"07", 7},
        {"0", std::nullopt},
        {"9", std::nullopt},
        {"-1", std::nullopt},
        {"+4", std::nullopt},
        {"4.5", std::nullopt},
        {"4x", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const CountCase& c : counts) {
        SCOPED_TRACE(c.text);
        // The bounds 1 and 8 are inclusive, so "1" and "8" pass and "0" and "9" fail. Outer spaces
        // and a leading zero are accepted but a sign is not, and a 20-digit number must be refused
        // rather than wrap into range.
        EXPECT_EQ(settings::ParseCount(c.text, 1, 8), c.expected);
    }

    struct SwitchCase {
        const char* text;
        std::optional<bool> expected;
    } switches[] = {
        {"true", true},
        {"TRUE", true},
        {" 1", true},
        {"false", false},
        {"False ", false},
        {"0", false},
        // Other words for yes and no are named, not guessed.
        {"yes", std::nullopt},
        {"on", std::nullopt},
        {"No", std::nullopt},
        {"off", std::nullopt},
        {"", std::nullopt},
        {"2", std::nullopt},
        {"maybe", std::nullopt},
        {"truex", std::nullopt},
        {"t", std::nullopt},
    };
    for (const SwitchCase& c : switches) {
        SCOPED_TRACE(c.text);
        // Only true and false in any letter case, or the digits 1 and 0, are accepted after outer
        // spaces are trimmed; a prefix such as "t" or extra text such as "truex" gives nullopt.
        EXPECT_EQ(settings::ParseSwitch(c.text), c.expected);
    }
}

TEST(SettingChecksTest, WindowSizeIsWidthByHeightWithinBounds) {
    struct Case {
        const char* text;
        // nullopt means the text must be rejected.
        std::optional<settings::WindowSize> expected;
    } cases[] = {
        {"1024x600", settings::WindowSize{1024, 600}},
        {" 800x450 ", settings::WindowSize{800, 450}},
        {"100x16384", settings::WindowSize{100, 16384}},
        {"99x600", std::nullopt},
        {"1024x16385", std::nullopt},
        {"1024 x 600", std::nullopt},
        {"1024X600", std::nullopt},
        {"1024x", std::nullopt},
        {"x600", std::nullopt},
        {"1024x600x2", std::nullopt},
        {"-1024x600", std::nullopt},
        {"1024", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A lowercase x separates exactly two numbers, each 100 to 16384 inclusive, and only outer
        // spaces are trimmed: "99x600" and "1024x16385" each fall one step outside the bounds.
        EXPECT_EQ(settings::ParseWindowSize(c.text), c.expected);
    }
    // WindowSizeText writes the form ParseWindowSize reads, so a saved size parses back to the
    // same pair.
    EXPECT_EQ(settings::WindowSizeText({1024, 600}), "1024x600");
}

TEST(SettingChecksTest, RememberedUidIsShortPrintableAscii) {
    // The length must be 1 to 64 inclusive; spaces, control bytes and non-ASCII bytes are all
    // refused.
    EXPECT_TRUE(settings::IsRememberedUid("0123456789abcdef"));
    EXPECT_TRUE(settings::IsRememberedUid(std::string(64, 'u')));
    EXPECT_FALSE(settings::IsRememberedUid(""));
    EXPECT_FALSE(settings::IsRememberedUid(std::string(65, 'u')));
    EXPECT_FALSE(settings::IsRememberedUid("a b"));
    EXPECT_FALSE(settings::IsRememberedUid("a\nb"));
    EXPECT_FALSE(settings::IsRememberedUid("\xE4\xBE\x8B"));
}

// A relative folder counts from the current directory, which another program may have removed.
TEST(SettingChecksTest, AFolderWhosePlaceCannotBeToldIsNamedInChinese) {
    namespace fs = std::filesystem;
    // The working directory is saved so it can be restored before the expectation, which keeps a
    // failure from leaving later tests inside a removed folder.
    const fs::path before = fs::current_path();
    // The process id keeps concurrent test runs from sharing one folder name.
    const fs::path gone =
        fs::temp_directory_path() / ("setting-checks-gone-" + std::to_string(::getpid()));
    fs::create_directory(gone);
    fs::current_path(gone);
    // Removing the folder while it is the working directory leaves the process in a directory that
    // has no path, so "songs" cannot be resolved against it.
    fs::remove(gone);
    const std::optional<std::string> fault = settings::DownloadFolderFault("songs");
    fs::current_path(before);
    EXPECT_EQ(fault, "无法确定其位置：没有这个文件或目录");
}

TEST(SettingChecksTest, ShownTextFitsOneLineOfUtf8) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", "“”"},
        {"plain", "plain"},
        {"K\xE6\xAD\x8C", "K\xE6\xAD\x8C"},
        {"a\tb\n", "a\\x09b\\x0A"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7F", "\\x7F"},
        {"\xFF\xE6\xAD\x8C", "\\xFF\\xE6\\xAD\\x8C"},  // not UTF-8: every high byte escaped
        {std::string(256, 'x'), std::string(256, 'x')},
        {std::string(257, 'x'), std::string(256, 'x') + "…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Empty text is shown as a pair of quotes, control bytes and DEL become \xHH escapes, and
        // text longer than 256 characters is cut to 256 and followed by an ellipsis.
        EXPECT_EQ(settings::Shown(c.text), c.expected);
    }
    // Cut by characters, never inside one.
    std::string wide;
    // Each three-byte group counts as one character, so 257 of them are 771 bytes; the result
    // keeps the first 256 characters, 768 bytes, plus the ellipsis rather than cutting at 256
    // bytes.
    for (int i = 0; i < 257; ++i) wide += "\xE6\xAD\x8C";
    EXPECT_EQ(settings::Shown(wide), wide.substr(0, 3 * 256) + "…");
}

}  // namespace
