/*
 * Makes UTF-8 text fit for a terminal line or a JSON string, and measures and trims it by terminal
 * columns. Every function walks the text with NextCharacter, which always advances: a malformed
 * byte moves on by one byte as U+FFFD. Widths count 2 for the IsWide ranges and 1 for every other
 * character, control characters included.
 */
#include "cli/TerminalText.h"

#include <cstdint>
#include <cstdio>

#include "text/core/Utf8.h"

namespace cli {
namespace {

// One UTF-8 character: its code point and its length in bytes. A byte that does not start a
// well-formed character is a character of its own with code point 0xFFFD.
struct Character {
    char32_t codePoint;
    std::size_t length;
};

Character NextCharacter(std::string_view bytes, std::size_t at) {
    const text::Utf8Character c = text::FirstUtf8Character(bytes.substr(at));
    // Length 0 means no well-formed character starts here; returning length 1 keeps every loop
    // below moving forward.
    if (c.length == 0) return {0xFFFD, 1};
    return {c.codePoint, c.length};
}

// C0 controls, DEL, and the C1 controls.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Ranges a terminal draws two columns wide, such as CJK ideographs U+4E00–U+9FFF and Hangul
// syllables U+AC00–U+D7A3.
bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

std::string OneLine(std::string_view utf8) {
    std::string line;
    line.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const Character c = NextCharacter(utf8, at);
        // Each control, including tab and newline, becomes one space, so "a\nb" prints as "a b".
        if (IsControl(c.codePoint)) {
            line += ' ';
        } else if (c.codePoint == 0xFFFD && c.length == 1) {
            line += "\uFFFD";  // a stray byte, which some terminals read as a control
        } else {
            line.append(utf8.substr(at, c.length));
        }
        at += c.length;
    }
    return line;
}

std::string JsonString(std::string_view utf8) {
    std::string json = "\"";
    for (std::size_t at = 0; at < utf8.size();) {
        const Character c = NextCharacter(utf8, at);
        const char32_t code = c.codePoint;
        if (code == '"') {
            json += "\\\"";
        } else if (code == '\\') {
            json += "\\\\";
        } else if (code == '\n') {
            json += "\\n";
        } else if (code == '\r') {
            json += "\\r";
        } else if (code == '\t') {
            json += "\\t";
        } else if (code < 0x20) {
            char escape[8];
            // Six characters plus the terminating NUL fit the eight-byte buffer.
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
            json += escape;
        } else if (code == 0xFFFD && c.length == 1) {
            json += "\\ufffd";  // a byte that is no UTF-8: the output stays valid JSON
        } else {
            json.append(utf8.substr(at, c.length));
        }
        at += c.length;
    }
    return json + "\"";
}

int DisplayWidth(std::string_view utf8) {
    int width = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const Character c = NextCharacter(utf8, at);
        width += IsWide(c.codePoint) ? 2 : 1;
        at += c.length;
    }
    return width;
}

std::string FitWidth(std::string_view utf8, int columns) {
    int width = 0;
    std::size_t at = 0;
    while (at < utf8.size()) {
        const Character c = NextCharacter(utf8, at);
        const int next = width + (IsWide(c.codePoint) ? 2 : 1);
        // Stops before a character that would overshoot, so a character is never split. With 3
        // columns, "a中文" gives "a中" (1+2=3; 文 would make 5). A columns value of 0 or less gives an
        // empty string.
        if (next > columns) break;
        width = next;
        at += c.length;
    }
    return std::string(utf8.substr(0, at));
}

}  // namespace cli
