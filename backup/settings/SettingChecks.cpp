/*
 * Checks and parses setting values and builds the short UTF-8 reasons shown when a value is
 * refused. Each check either answers true/false, returns a parsed value or nullopt, or returns a
 * reason text or nullopt. ServiceHostFault splits a host from its port, then passes each part to
 * the private DNS, IPv6 and port checks. ParseWindowSize builds on ParseCount. CaFileFault and
 * DownloadFolderFault read the file system. SystemErrorReason and Shown format the pieces that
 * other reasons quote.
 */
#include "backup/settings/SettingChecks.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "backup/ReasonTexts.h"
#include "platform/codepage/CodePage.h"
#include "platform/files/Directory.h"
#include "platform/net/IpLiteral.h"
#include "text/core/AsciiCase.h"
#include "text/core/Utf8.h"

namespace settings {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSpaces = " \t";

// Only space and tab are trimmed, so " 12\t" becomes "12". A text made only of blanks gives an
// empty view.
std::string_view TrimSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(kSpaces);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits on each dot. An empty label rejects a leading, trailing or doubled dot, such as "host."
// or "a..b".
bool IsDnsName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    std::string_view lastLabel;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::string_view label = name.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!IsAsciiAlnum(c) && c != '-') return false;
        }
        lastLabel = label;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // No top-level domain is numeric, so "1.2.3.999" is a mistyped address, not a name.
    if (std::all_of(lastLabel.begin(), lastLabel.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        return net::IsIpv4Literal(name);
    }
    return true;
}

bool IsPort(std::string_view text) {
    // The five-byte cap fails long texts before parsing. Leading zeros still pass: "00080" gives
    // 80. A '-' that from_chars accepts leaves a value below 1, which the range check refuses.
    if (text.empty() || text.size() > 5) return false;
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

bool IsEnclosedIpv6(std::string_view text) {
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
    return net::IsIpv6Literal(text.substr(1, text.size() - 2));
}

}  // namespace

bool IsServiceHost(std::string_view text) { return !ServiceHostFault(text); }

std::optional<std::string> ServiceHostFault(std::string_view text) {
    if (text.empty()) return "不能为空";
    for (unsigned char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            return "不能含空白";
        }
    }
    if (text.find("://") != std::string_view::npos) return "不能带协议（如 https://）";
    if (text.find('/') != std::string_view::npos) return "不能带路径";
    std::string_view host = text;
    std::optional<std::string_view> port;
    // If no ']' is found, or it is the last byte, host stays the whole text and the IPv6 check
    // alone decides. For "[::1]:8080", close is 4, host is "[::1]" and port is "8080". For
    // "[::1]:", the port is empty and fails IsPort.
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close != std::string_view::npos && close + 1 < text.size()) {
            if (text[close + 1] != ':') return "应为 主机 或 主机:端口";
            host = text.substr(0, close + 1);
            port = text.substr(close + 2);
        }
        if (!IsEnclosedIpv6(host)) return "不是有效的 IPv6 地址（应为 [地址] 或 [地址]:端口）";
    } else {
        // The split is at the first colon. An unbracketed "::1" leaves an empty host, which
        // IsDnsName refuses.
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
        if (!IsDnsName(host)) {
            return "应为 主机 或 主机:端口（主机名只含字母、数字、连字符和点，或为 IP 地址）";
        }
    }
    if (port && !IsPort(*port)) return "端口应为 1 到 65535";
    return std::nullopt;
}

std::optional<int> ParseCount(std::string_view text, int low, int high) {
    text = TrimSpaces(text);
    // The leading-digit test refuses "-5" and "+5". from_chars would otherwise read the '-'. An
    // out-of-range number such as "99999999999" makes from_chars report an error, which gives
    // nullopt.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<WindowSize> ParseWindowSize(std::string_view text) {
    text = TrimSpaces(text);
    // The split is at the first 'x'. "10x20x30" leaves "20x30" as the height, which fails the
    // end-of-text check in ParseCount.
    const std::size_t by = text.find('x');
    if (by == std::string_view::npos) return std::nullopt;
    const auto side = [](std::string_view digits) -> std::optional<int> {
        // No spaces around the "x": the value is one word.
        if (digits.empty() || digits.front() == ' ' || digits.back() == ' ') return std::nullopt;
        return ParseCount(digits, kMinWindowSide, kMaxWindowSide);
    };
    const std::optional<int> width = side(text.substr(0, by));
    const std::optional<int> height = side(text.substr(by + 1));
    if (!width || !height) return std::nullopt;
    return WindowSize{.width = *width, .height = *height};
}

// Nothing is checked here. SaveWindowSize parses this text back before saving it.
std::string WindowSizeText(WindowSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::optional<bool> ParseSwitch(std::string_view text) {
    text = TrimSpaces(text);
    // After folding to lower case, " TRUE " and "False" are accepted.
    const std::string lower = text::ToLowerAscii(text);
    if (lower == "true" || lower == "1") return true;
    if (lower == "false" || lower == "0") return false;
    return std::nullopt;
}

bool IsRememberedUid(std::string_view uid) {
    if (uid.empty() || uid.size() > 64) return false;
    // Only bytes 0x21 to 0x7E pass. Space, control characters and bytes above 0x7F are refused,
    // whether char is signed or not.
    return std::all_of(uid.begin(), uid.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

std::optional<std::string> CaFileFault(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) return "不存在";
    if (!fs::is_regular_file(status)) return "不是普通文件";
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return "无法读取：" + SystemErrorReason(std::error_code(errno, std::generic_category()));
    // 16 << 20 is 16 MiB. Whole 64 KiB chunks divide it evenly, so the loop stops at exactly the
    // limit or at end of file.
    constexpr std::size_t kLimit = 16 << 20;
    std::string bytes;
    char chunk[65536];
    while (bytes.size() < kLimit && in.read(chunk, sizeof chunk).gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    // A short final read sets eof and fail, which are expected here. Only bad() means the read
    // broke.
    if (in.bad()) return "无法读取";
    const std::size_t begin = bytes.find("-----BEGIN CERTIFICATE-----");
    // END is searched only from BEGIN on, so an END line that comes before BEGIN does not count.
    if (begin == std::string::npos ||
        bytes.find("-----END CERTIFICATE-----", begin) == std::string::npos) {
        return "不含 PEM 证书（-----BEGIN CERTIFICATE-----）";
    }
    return std::nullopt;
}

std::optional<std::string> DownloadFolderFault(const fs::path& folder) {
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    if (error) return "无法确定其位置：" + SystemErrorReason(error);
    // symlink_status sees the link itself. A dangling link therefore reaches the status check
    // below, which follows the link and finds nothing there.
    if (fs::exists(fs::symlink_status(absolute, error))) {
        const fs::file_status status = fs::status(absolute, error);
        if (!fs::exists(status)) return "是指向不存在位置的链接";
        if (!fs::is_directory(status)) return "不是文件夹";
        if (!files::IsWritableDirectory(absolute)) return "不可写入";
        return std::nullopt;
    }
    // Not there yet: the downloader makes it, so what counts is the nearest part that exists.
    fs::path existing = absolute.parent_path();
    // The loop climbs until an entry exists or the root is reached. For /home/a/new/songs where
    // only /home/a exists, existing ends as /home/a.
    while (!fs::exists(fs::symlink_status(existing, error)) && existing != existing.root_path()) {
        existing = existing.parent_path();
    }
    const fs::file_status status = fs::status(existing, error);
    if (!fs::is_directory(status)) return "路径中的 " + Shown(existing.string()) + " 不是文件夹";
    if (!files::IsWritableDirectory(existing)) {
        return "无法在 " + Shown(existing.string()) + " 中建立（不可写入）";
    }
    return std::nullopt;
}

std::string SystemErrorReason(const std::error_code& error) {
    // The engine's text is GBK, so it is converted to fit the UTF-8 reasons.
    return codepage::Utf8FromGbk(backup::SystemErrorText(error));
}

std::string Shown(std::string_view text) {
    if (text.empty()) return "“”";
    const bool utf8 = text::IsUtf8(text);
    constexpr int kMaxCharacters = 256;
    std::string shown;
    int characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // In valid UTF-8, continuation bytes (10xxxxxx) do not count, so a multibyte character
        // counts once. Otherwise every byte counts.
        const bool startsCharacter = !utf8 || (c & 0xC0) != 0x80;
        // The 257th character stops the output, with "…" in its place.
        if (startsCharacter && ++characters > kMaxCharacters) {
            shown += "…";
            break;
        }
        // A tab becomes "\x09". In text that is not valid UTF-8, byte 0xE9 becomes "\xE9". The
        // five-byte buffer holds four characters and the NUL.
        if (c < 0x20 || c == 0x7F || (!utf8 && c >= 0x80)) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

}  // namespace settings
