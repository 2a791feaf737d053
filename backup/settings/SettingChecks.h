#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// The checks behind each setting's value. Every function is pure apart from the file-system
// reads it names, and safe to call from any thread. A returned reason is UTF-8 Chinese, short,
// without the setting's name or value (the caller's message adds them).
namespace settings {

// True when `text` is a web host the program may talk to: "host" or "host:port". The host is a
// DNS name (labels of ASCII letters, digits and '-', not starting or ending with '-', at most
// 63 bytes each, 253 in all), an IPv4 address ("127.0.0.1"), or an IPv6 address in brackets
// ("[::1]"); a name whose last label is all digits must be an IPv4 address. The port is 1 to
// 65535 in decimal digits. No scheme, path, user, space or trailing dot.
bool IsServiceHost(std::string_view text);

// Why `text` is not a service host (IsServiceHost false); nullopt when it is one.
std::optional<std::string> ServiceHostFault(std::string_view text);

// The whole number `text` holds (decimal digits only, surrounding ASCII spaces allowed) when it
// lies in [low, high]; nullopt otherwise.
std::optional<int> ParseCount(std::string_view text, int low, int high);

// true for "true" or "1"; false for "false" or "0" (any letter case, surrounding ASCII spaces
// allowed); nullopt for anything else, "yes" and "on" too, which are named as bad values.
std::optional<bool> ParseSwitch(std::string_view text);

// A window's size in pixels, as the window program remembers it.
struct WindowSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
inline constexpr int kMinWindowSide = 100, kMaxWindowSide = 16384;

// The size "WIDTHxHEIGHT" gives ("1024x600": decimal digits, each side within kMinWindowSide..
// kMaxWindowSide, surrounding ASCII spaces allowed); nullopt for anything else.
std::optional<WindowSize> ParseWindowSize(std::string_view text);
// The text ParseWindowSize reads back as `size`.
std::string WindowSizeText(WindowSize size);

// True when `uid` may be remembered as the last UID: 1 to 64 printable ASCII characters, no
// space. (The program checks a UID itself before looking it up; this only keeps junk out of the
// UID box.)
bool IsRememberedUid(std::string_view uid);

// Why `file` cannot serve as the CA file (missing, not a regular file, unreadable, or without a
// PEM "-----BEGIN CERTIFICATE-----" ... "-----END CERTIFICATE-----" block in its first 16 MiB);
// nullopt when it can. Reads the file.
std::optional<std::string> CaFileFault(const std::filesystem::path& file);

// Why songs cannot be downloaded into `folder`: it (or the nearest part of its path that exists)
// is not a folder, is a dangling link, or this process may not create files there; nullopt when
// it can, including a folder that does not exist yet but can be made. A relative path counts
// from the current directory.
std::optional<std::string> DownloadFolderFault(const std::filesystem::path& folder);

// The system's `error` as a reason, in the engine's words for it (backup/ReasonTexts.h), UTF-8:
// "没有访问权限", "系统错误 N".
std::string SystemErrorReason(const std::error_code& error);

// `text` made fit for a one-line UTF-8 message: control characters and, when `text` is not valid
// UTF-8, every byte above 0x7F shown as \xNN; cut after 256 characters with "…"; "“”" when empty.
std::string Shown(std::string_view text);

}  // namespace settings
