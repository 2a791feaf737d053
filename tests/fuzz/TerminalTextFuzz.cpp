// The command line's texts for terminals and scripts (cli/TerminalText.h) from any bytes: one
// line without control characters, a JSON string literal that a JSON reader takes, widths and
// cuts on character boundaries. Input: the first byte is the width in columns, the rest the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/TerminalText.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Whether `literal` is exactly one JSON string (RFC 8259): quotes, escapes, no raw control
// characters, UTF-8.
bool IsJsonString(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
    if (!fuzz::IsUtf8(literal)) return false;
    const std::string_view inside = literal.substr(1, literal.size() - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
        const auto c = static_cast<unsigned char>(inside[i]);
        if (c < 0x20 || c == '"') return false;
        if (c != '\\') continue;
        if (++i == inside.size()) return false;
        const char e = inside[i];
        if (e == 'u') {
            if (i + 4 >= inside.size()) return false;
            for (std::size_t k = 1; k <= 4; ++k) {
                if (std::string_view("0123456789abcdefABCDEF").find(inside[i + k]) ==
                    std::string_view::npos) {
                    return false;
                }
            }
            i += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Whether `utf8` holds a C0 or C1 control character or DEL.
bool HasControl(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int columns = static_cast<int>(data[0]) - 16;  // from -16 to 239
    const std::string_view text = fuzz::AsView(data + 1, size - 1);

    const std::string line = cli::OneLine(text);
    fuzz::Require(fuzz::IsUtf8(line), "OneLine made bad UTF-8");
    fuzz::Require(!HasControl(line), "OneLine kept a control character");
    fuzz::Require(IsJsonString(cli::JsonString(text)), "JsonString made no JSON string");

    const int width = cli::DisplayWidth(text);
    fuzz::Require(width >= 0 && static_cast<std::size_t>(width) <= 2 * text.size(),
                  "DisplayWidth out of range");
    const std::string fitted = cli::FitWidth(text, columns);
    fuzz::Require(text.starts_with(fitted), "FitWidth is not a start of the text");
    fuzz::Require(columns > 0 || fitted.empty(), "FitWidth kept text in no columns");
    fuzz::Require(cli::DisplayWidth(fitted) <= std::max(columns, 0), "FitWidth too wide");
    const int lineWidth = cli::DisplayWidth(line);
    const std::string fittedLine = cli::FitWidth(line, columns);
    fuzz::Require(fuzz::IsUtf8(fittedLine), "FitWidth cut a character");
    fuzz::Require(columns < lineWidth || fittedLine == line, "FitWidth cut a line that fits");
    return 0;
}
