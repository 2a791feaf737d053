#include "backup/settings/IniText.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "text/core/AsciiCase.h"
#include "text/core/Utf8.h"

namespace settings {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// QSettings skips spaces and tabs before a line and around a value, but trims a key and a
// section name of form feeds and vertical tabs too: "\f[General]" is a key, "a=\fb" reads "\fb".
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kNameBlanks = " \t\f\v";
constexpr const char* kExpected = "（应为 键=值、[节名] 或以 ; 或 # 开头的注释）";

enum class Kind { Blank, Comment, Section, Entry, NotUnderstood };

// One line of the text, as offsets into it.
struct Line {
    std::size_t begin = 0;  // the first byte, after a byte order mark
    std::size_t end = 0;    // the line end's first byte, or the text's end
    std::size_t next = 0;   // the next line's first byte
    Kind kind = Kind::Blank;
    bool hidden = false;  // left out of what QSettings reads: a '#' comment, a line not understood
    std::string_view name;  // Section: its name; Entry: its key; both without kNameBlanks around
    // Entry: the value, without kBlanks around it, and where a trailing comment starts (`end`
    // when there is none).
    std::size_t valueBegin = 0, valueEnd = 0, contentEnd = 0;
};

struct Scan {
    std::vector<Line> lines;
    std::optional<std::string> fault;
    std::vector<std::string> lineFaults;
};

std::string_view Trimmed(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Reads one line that holds more than blanks, from its first byte that is not a blank; false,
// with `*fault` set, when it is not INI as the program understands it.
bool Classify(std::string_view text, std::size_t first, Line* line, std::string* fault) {
    const char lead = text[first];
    if (lead == ';' || lead == '#') {
        line->kind = Kind::Comment;
        // QSettings would take "# a = b" for a key, and a quote in it would join lines.
        line->hidden = lead == '#';
        return true;
    }
    // As QSettings scans a line: quotes hide ';' and '=', '\' takes the byte after it along.
    bool quoted = false;
    std::size_t equals = std::string_view::npos;
    std::size_t stop = line->end;
    for (std::size_t at = first; at < line->end; ++at) {
        const char byte = text[at];
        if (byte == '\\') {
            // Also at the text's end: a line added after it would be joined to it.
            if (at + 1 == line->end) {
                *fault = "（行尾的 \\ 会把下一行接上）";
                return false;
            }
            ++at;
        } else if (byte == '"') {
            quoted = !quoted;
        } else if (!quoted && byte == '=' && equals == std::string_view::npos) {
            equals = at;
        } else if (!quoted && byte == ';') {
            stop = at;
            break;
        }
    }
    if (quoted) {
        *fault = "（双引号未闭合）";
        return false;
    }
    if (lead == '[') {
        const std::size_t close = text.find(']', first);
        if (close >= stop) {
            *fault = kExpected;
            return false;
        }
        line->kind = Kind::Section;
        line->name = Trimmed(text.substr(first + 1, close - first - 1), kNameBlanks);
        return true;
    }
    if (equals == std::string_view::npos) {
        *fault = kExpected;
        return false;
    }
    line->kind = Kind::Entry;
    line->name = Trimmed(text.substr(first, equals - first), kNameBlanks);
    // QSettings decodes the key as UTF-8 on its own, which drops a byte order mark before it.
    if (line->name.starts_with(kByteOrderMark)) line->name.remove_prefix(kByteOrderMark.size());
    const std::string_view value = Trimmed(text.substr(equals + 1, stop - equals - 1), kBlanks);
    // An empty value stands right after '=', so that the blanks after it count as the gap before
    // a comment.
    line->valueBegin =
        value.empty() ? equals + 1 : static_cast<std::size_t>(value.data() - text.data());
    line->valueEnd = line->valueBegin + value.size();
    line->contentEnd = stop;
    return true;
}

// Each line is read on its own: one not understood costs only itself.
Scan ScanLines(std::string_view text) {
    Scan scan;
    if (text.find('\0') != std::string_view::npos || !text::IsUtf8(text)) {
        scan.fault = "不是文本文件（含零字节或无效的 UTF-8）";
        return scan;
    }
    std::size_t start = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    while (start < text.size()) {
        Line line{.begin = start};
        line.end = std::min(text.find_first_of("\r\n", start), text.size());
        line.next = text.substr(line.end).starts_with("\r\n") ? line.end + 2
                                                              : std::min(line.end + 1, text.size());
        const std::size_t first = text.find_first_not_of(kBlanks, start);
        // A line of blanks, form feeds and vertical tabs holds nothing for QSettings either.
        const bool blank = text.find_first_not_of(kNameBlanks, start) >= line.end;
        std::string fault;
        if (!blank && !Classify(text, first, &line, &fault)) {
            line.kind = Kind::NotUnderstood;
            line.hidden = true;
            scan.lineFaults.push_back("第 " + std::to_string(scan.lines.size() + 1) +
                                      " 行不是 INI 格式" + fault);
        }
        scan.lines.push_back(line);
        start = line.next;
    }
    return scan;
}

bool IsGeneral(std::string_view name) { return text::EqualsIgnoringAsciiCase(name, "general"); }

// Characters (not bytes) in UTF-8 `text`, to keep a comment's column.
std::size_t Width(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char byte) { return (byte & 0xC0) != 0x80; }));
}

void AppendHexEscape(unsigned char byte, std::string* out) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    *out += "\\x";
    *out += kDigits[byte >> 4];
    *out += kDigits[byte & 0xF];
}

bool IsHexDigit(char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') ||
           (byte >= 'A' && byte <= 'F');
}

}  // namespace

IniReading ReadIniText(std::string_view bytes) {
    Scan scan = ScanLines(bytes);
    IniReading reading{.fault = std::move(scan.fault), .lineFaults = std::move(scan.lineFaults)};
    if (reading.fault) return reading;
    std::size_t kept = 0;  // where the bytes not yet copied start
    for (const Line& line : scan.lines) {
        if (!line.hidden) continue;
        reading.readable += bytes.substr(kept, line.begin - kept);
        kept = line.end;
    }
    reading.readable += bytes.substr(kept);
    return reading;
}

std::string IniValue(std::string_view value) {
    std::string out;
    // QSettings reads "@..." as a typed value (a byte array, a rectangle, ...) and "@@" as "@".
    if (value.starts_with('@')) out += '@';
    bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
    // A "\x.." escape goes on over every hex digit after it, so such a digit is escaped too.
    bool afterHexEscape = false;
    for (std::size_t at = 0; at < value.size(); ++at) {
        const char byte = value[at];
        const auto code = static_cast<unsigned char>(byte);
        if (afterHexEscape && IsHexDigit(byte)) {
            AppendHexEscape(code, &out);
            continue;
        }
        // QSettings decodes the value's unescaped runs as one UTF-8 stream, which drops a U+FEFF
        // at its start as a byte order mark.
        if (value.substr(at).starts_with(kByteOrderMark)) {
            out += "\\xfeff";
            afterHexEscape = true;
            at += kByteOrderMark.size() - 1;
            continue;
        }
        afterHexEscape = false;
        switch (byte) {
            case ';':
            case ',':
            case '=':
                quote = true;
                out += byte;
                break;
            case '"':
            case '\\':
                out += '\\';
                out += byte;
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (code < 0x20) {
                    AppendHexEscape(code, &out);
                    afterHexEscape = true;
                } else {
                    out += byte;
                }
        }
    }
    return quote ? '"' + out + '"' : out;
}

std::string WithIniValue(std::string_view bytes, std::string_view key, std::string_view value) {
    const Scan scan = ScanLines(bytes);
    const std::string text = IniValue(value);
    const Line* found = nullptr;
    const Line* anchor = nullptr;  // the line the new one would follow
    bool topLevel = true;
    bool inGeneral = false;
    for (const Line& line : scan.lines) {
        if (line.kind == Kind::Section) {
            topLevel = inGeneral = IsGeneral(line.name);
            if (inGeneral) anchor = &line;
        } else if (line.kind == Kind::Entry && topLevel) {
            if (line.name == key) found = &line;
            if (inGeneral) anchor = &line;
        }
    }
    std::string out;
    if (found) {
        out = bytes.substr(0, found->valueBegin);
        out += text;
        const std::string_view gap =
            bytes.substr(found->valueEnd, found->contentEnd - found->valueEnd);
        if (found->contentEnd < found->end && gap.find_first_not_of(' ') == std::string::npos) {
            const std::size_t column =
                Width(bytes.substr(found->begin, found->contentEnd - found->begin));
            const std::size_t used =
                Width(bytes.substr(found->begin, found->valueBegin - found->begin)) + Width(text);
            out.append(
                std::max(std::min<std::size_t>(gap.size(), 1), column > used ? column - used : 0),
                ' ');
        } else {
            out += gap;
        }
        out += bytes.substr(found->contentEnd);
        return out;
    }
    std::string_view lineEnd = "\n";
    if (const std::size_t end = bytes.find_first_of("\r\n"); end != std::string_view::npos) {
        lineEnd =
            bytes.substr(end).starts_with("\r\n") ? bytes.substr(end, 2) : bytes.substr(end, 1);
    }
    const std::string added = std::string(key) + "=" + text + std::string(lineEnd);
    // The new line goes where `anchor` ends, or at the text's end under a new section.
    const std::size_t at = anchor ? anchor->next : bytes.size();
    out = bytes.substr(0, at);
    const bool unended =
        anchor ? anchor->next == anchor->end
               : !scan.lines.empty() && scan.lines.back().next == scan.lines.back().end;
    if (unended) out += lineEnd;
    if (!anchor) out += "[General]" + std::string(lineEnd);
    out += added;
    out += bytes.substr(at);
    return out;
}

}  // namespace settings
