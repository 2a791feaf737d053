/*
 * Turns untrusted text into one file name. Sanitize replaces unsafe characters. SafeFileName then
 * cuts the name to fit beside the tail, trims dots and spaces, and checks for reserved device
 * names. A reserved name sends it through one more pass with a "_" prefix.
 */
#include "backup/SafeFileName.h"

#include <array>

#include "text/core/AsciiCase.h"
#include "text/core/Utf8.h"

namespace backup {
namespace {

// The bidirectional controls (marks, embeddings, overrides, isolates) reorder what follows them
// on screen: "song\u202Egpj.exe" shows as "songexe.jpg".
bool IsBidiControl(char32_t c) {
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool IsForbidden(char32_t c) {
    // C0 controls, DEL, the C1 controls and the bidirectional controls are all replaced.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || IsBidiControl(c)) return true;
    for (char forbidden : std::string_view("\\/:*?\"<>|")) {
        if (c == static_cast<char32_t>(forbidden)) return true;
    }
    return false;
}

// Every character kept whole, every unsafe one replaced.
std::string Sanitize(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const text::Utf8Character c = text::FirstUtf8Character(name.substr(at));
        // A byte that starts no valid character becomes a single "_" and the scan moves on by one
        // byte. This way the loop always advances, even on invalid input.
        if (c.length == 0) {
            out += '_';
            ++at;
            continue;
        }
        if (IsForbidden(c.codePoint)) {
            out += '_';
        } else {
            out.append(name.substr(at, c.length));
        }
        at += c.length;
    }
    return out;
}

bool IsReservedDeviceName(std::string_view fileName) {
    // The stem is the text before the first dot, lower-cased, with trailing spaces dropped. So
    // "Con .txt" and "con" both give "con".
    std::string stem = text::ToLowerAscii(fileName.substr(0, fileName.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    for (std::string_view reserved : kPlain) {
        if (stem == reserved) return true;
    }
    // COM and LPT names need a suffix after the three letters, so "com" alone is allowed.
    if (stem.size() < 4) return false;
    const std::string_view head = std::string_view(stem).substr(0, 3);
    if (head != "com" && head != "lpt") return false;
    const std::string_view number = std::string_view(stem).substr(3);
    // A digit, or the superscript digits one, two and three that Windows also reserves.
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

std::string SafeFileName(std::string_view name, std::string_view tail) {
    const std::string clean = Sanitize(name);
    std::string prefix;
    for (;;) {
        // min keeps the subtraction from wrapping when tail plus prefix already reach the limit;
        // the room is then zero and only prefix and tail remain.
        const std::size_t room =
            kMaxFileNameBytes - std::min(kMaxFileNameBytes, tail.size() + prefix.size());
        std::string result = prefix + std::string(text::Utf8Prefix(clean, room));
        if (tail.empty()) {
            // Trailing dots and spaces are stripped only when there is no tail, because a tail
            // supplies the name's last characters itself.
            while (!result.empty() && (result.back() == '.' || result.back() == ' ')) {
                result.pop_back();
            }
        }
        result += tail;
        if (result.empty() || result == "." || result == "..") return "_";
        // A leading dot would hide the file from the user.
        for (std::size_t i = 0; i < result.size() && result[i] == '.'; ++i) result[i] = '_';
        // On the second pass the name starts with "_", so the loop runs at most twice. The prefix
        // takes one byte of room, so that pass may cut the name one byte shorter.
        if (!prefix.empty() || !IsReservedDeviceName(result)) return result;
        prefix = "_";
    }
}

}  // namespace backup
