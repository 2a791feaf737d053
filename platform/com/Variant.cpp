/*
 * Converts a Variant between its kinds. Numbers format and parse in plain decimal only, and a
 * boolean becomes -1 or 0, or "True" or "False". Empty converts to the zero value of every kind
 * but Bytes. A conversion with no rule, such as a non-numeric text to Number, yields nullopt
 * rather than a default.
 */
#include "platform/com/Variant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/core/AsciiCase.h"

namespace com {
namespace {

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        // The "\x01" survives the trim and then fails the character check, so one non-ASCII
        // character makes the whole text not a number.
        if (c > 0x7F) return std::string("\x01");  // never part of a number
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::optional<double> ParseNumber(const std::u16string& s) {
    std::string ascii = Narrow(s);
    const auto first = ascii.find_first_not_of(" \t");
    // Empty or blank text is not a number, so "" fails to convert to Number even though Empty
    // itself gives 0.
    if (first == std::string::npos) return std::nullopt;
    const auto last = ascii.find_last_not_of(" \t");
    ascii = ascii.substr(first, last - first + 1);
    // Only plain decimal forms: strtod would also take hex, "inf" and "nan".
    for (char c : ascii) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
            return std::nullopt;
        }
    }
    char* end = nullptr;
    const double value = std::strtod(ascii.c_str(), &end);
    // The whole trimmed text must be consumed: " 1.5 " gives 1.5, but "1.5.2" stops at the second
    // dot and fails, and so does "1-2".
    if (end != ascii.c_str() + ascii.size()) return std::nullopt;
    return value;
}

}  // namespace

std::u16string FormatNumber(double value) {
    if (std::isnan(value)) return u"NaN";
    if (std::isinf(value)) return value > 0 ? u"Infinity" : u"-Infinity";
    char buffer[64];
    // Fifteen significant digits, with the exponent form when needed: 0.1 gives "0.1" and 1e20
    // gives "1E+20".
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
    std::u16string out;
    for (const char* p = buffer; *p; ++p) out.push_back(static_cast<char16_t>(*p));
    // Negative zero prints as "-0" and is shown as "0".
    if (out.size() == 2 && out[0] == u'-' && out[1] == u'0') out.assign(1, u'0');
    return out;
}

std::optional<Variant> ChangeType(const Variant& value, VariantKind kind) {
    switch (kind) {
        case VariantKind::Empty:
            return Variant{};
        case VariantKind::String:
            if (std::holds_alternative<std::monostate>(value)) return Variant{std::u16string()};
            if (auto* s = std::get_if<std::u16string>(&value)) return Variant{*s};
            if (auto* d = std::get_if<double>(&value)) return Variant{FormatNumber(*d)};
            if (auto* b = std::get_if<bool>(&value)) {
                return Variant{std::u16string(*b ? u"True" : u"False")};
            }
            return std::nullopt;
        case VariantKind::Number:
            if (std::holds_alternative<std::monostate>(value)) return Variant{0.0};
            if (auto* d = std::get_if<double>(&value)) return Variant{*d};
            // True is -1, not 1; either number converts back to the same boolean.
            if (auto* b = std::get_if<bool>(&value)) return Variant{*b ? -1.0 : 0.0};
            if (auto* s = std::get_if<std::u16string>(&value)) {
                if (auto number = ParseNumber(*s)) return Variant{*number};
            }
            return std::nullopt;
        case VariantKind::Boolean:
            if (std::holds_alternative<std::monostate>(value)) return Variant{false};
            if (auto* b = std::get_if<bool>(&value)) return Variant{*b};
            if (auto* d = std::get_if<double>(&value)) return Variant{*d != 0.0};
            if (auto* s = std::get_if<std::u16string>(&value)) {
                // Words are tried before numbers: "TRUE" is true, "0" is false, "2.5" is true, and
                // any other text fails.
                if (text::EqualsIgnoringAsciiCase(*s, u"true")) return Variant{true};
                if (text::EqualsIgnoringAsciiCase(*s, u"false")) return Variant{false};
                if (auto number = ParseNumber(*s)) return Variant{*number != 0.0};
            }
            return std::nullopt;
        case VariantKind::Object:
            if (std::holds_alternative<std::monostate>(value)) return Variant{ObjectPtr{}};
            if (auto* o = std::get_if<ObjectPtr>(&value)) return Variant{*o};
            return std::nullopt;
        case VariantKind::Bytes:
            // Only an actual byte set converts; even Empty has no Bytes form.
            if (auto* bytes = std::get_if<ByteSet>(&value)) return Variant{*bytes};
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace com
