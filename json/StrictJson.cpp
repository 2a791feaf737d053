#include "json/StrictJson.h"

#include <optional>

namespace json {
namespace {

bool IsJsonSpace(char16_t unit) {
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r';
}

bool IsLineBreak(char16_t unit) {
    return unit == u'\n' || unit == u'\r' || unit == 0x2028 || unit == 0x2029;
}

int HexValue(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    return -1;
}

bool IsOctalDigit(char16_t unit) { return unit >= u'0' && unit <= u'7'; }

// The value of `digits` hex digits at `at`, or nothing when they are not all there.
std::optional<char16_t> HexUnit(std::u16string_view text, std::size_t at, int digits) {
    if (text.size() - at < static_cast<std::size_t>(digits)) return std::nullopt;
    unsigned value = 0;
    for (int k = 0; k < digits; ++k) {
        const int digit = HexValue(text[at + k]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<char16_t>(value);
}

// One character of a string's value, as strict JSON writes it between double quotes.
void AppendJsonCharacter(std::u16string& out, char16_t unit) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    switch (unit) {
        case u'"':
            out += u"\\\"";
            return;
        case u'\\':
            out += u"\\\\";
            return;
        case u'\b':
            out += u"\\b";
            return;
        case u'\f':
            out += u"\\f";
            return;
        case u'\n':
            out += u"\\n";
            return;
        case u'\r':
            out += u"\\r";
            return;
        case u'\t':
            out += u"\\t";
            return;
        default:
            if (unit < 0x20) {
                out += u"\\u00";
                out.push_back(kHex[unit >> 4]);
                out.push_back(kHex[unit & 0xF]);
            } else {
                out.push_back(unit);
            }
    }
}

class Rewriter {
public:
    explicit Rewriter(std::u16string_view text) : text_(text) { out_.reserve(text.size() + 16); }

    std::u16string Run() {
        while (at_ < text_.size()) {
            const char16_t unit = text_[at_++];
            if (IsJsonSpace(unit)) {
                out_.push_back(unit);
                continue;
            }
            if (unit == u']' || unit == u'}') DropPendingComma();
            pendingComma_.reset();
            if (unit == u'"' || unit == u'\'') {
                ReadString(unit);
                afterValue_ = true;
            } else if (unit == u',') {
                // Kept for now; dropped if only a closing bracket follows.
                if (afterValue_) pendingComma_ = out_.size();
                out_.push_back(unit);
                afterValue_ = false;
            } else {
                out_.push_back(unit);
                afterValue_ = !(unit == u'[' || unit == u'{' || unit == u':');
            }
        }
        return std::move(out_);
    }

private:
    void DropPendingComma() {
        if (pendingComma_) out_.erase(*pendingComma_, 1);  // only blanks follow it
    }

    // From after the opening quote to after the closing one (or the end of the text, leaving
    // the string unterminated).
    void ReadString(char16_t quote) {
        out_.push_back(u'"');
        while (at_ < text_.size()) {
            const char16_t unit = text_[at_++];
            if (unit == quote) {
                out_.push_back(u'"');
                return;
            }
            if (unit == u'\\') {
                ReadEscape();
            } else {
                AppendJsonCharacter(out_, unit);
            }
        }
    }

    // From after a backslash inside a string.
    void ReadEscape() {
        if (at_ == text_.size()) return;  // the string stays unterminated
        const char16_t unit = text_[at_++];
        switch (unit) {
            case u'b':
                return AppendJsonCharacter(out_, u'\b');
            case u'f':
                return AppendJsonCharacter(out_, u'\f');
            case u'n':
                return AppendJsonCharacter(out_, u'\n');
            case u'r':
                return AppendJsonCharacter(out_, u'\r');
            case u't':
                return AppendJsonCharacter(out_, u'\t');
            case u'v':
                return AppendJsonCharacter(out_, u'\v');
            case u'x':
            case u'u': {
                const int digits = unit == u'x' ? 2 : 4;
                if (const auto value = HexUnit(text_, at_, digits)) {
                    at_ += static_cast<std::size_t>(digits);
                    return AppendJsonCharacter(out_, *value);
                }
                // Not an escape in either syntax: JSON.parse refuses it where it stands.
                out_.push_back(u'\\');
                out_.push_back(unit);
                return;
            }
            case u'\r':
                if (at_ < text_.size() && text_[at_] == u'\n') ++at_;
                return;
            default:
                break;
        }
        if (IsLineBreak(unit)) return;
        if (IsOctalDigit(unit)) {
            // Up to three digits, as long as the value stays within \377.
            unsigned value = unit - u'0';
            const int more = unit <= u'3' ? 2 : 1;
            for (int k = 0; k < more && at_ < text_.size() && IsOctalDigit(text_[at_]); ++k) {
                value = value * 8 + (text_[at_++] - u'0');
            }
            return AppendJsonCharacter(out_, static_cast<char16_t>(value));
        }
        AppendJsonCharacter(out_, unit);
    }

    std::u16string_view text_;
    std::size_t at_ = 0;
    std::u16string out_;
    std::optional<std::size_t> pendingComma_;  // where in out_ a comma that may trail stands
    bool afterValue_ = false;                  // the last token ended a value
};

}  // namespace

std::u16string StrictJsonFromLiteral(std::u16string_view text) { return Rewriter(text).Run(); }

}  // namespace json
