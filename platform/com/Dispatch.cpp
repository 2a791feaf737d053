/*
 * Helpers that dispatch code uses to match member names and to read typed arguments. Each reader
 * converts the argument with ChangeType and yields nullopt when the argument is missing or does
 * not convert.
 */
#include "platform/com/Dispatch.h"

#include "text/core/AsciiCase.h"

namespace com {
namespace {

template <typename T>
std::optional<T> ArgAs(std::span<const Variant> args, std::size_t index, VariantKind kind) {
    // An index past the end reads as absent, so optional trailing arguments need no size check.
    if (index >= args.size()) return std::nullopt;
    const auto converted = ChangeType(args[index], kind);
    if (!converted) return std::nullopt;
    // ChangeType to String, Number or Boolean returns exactly the alternative that get asks for,
    // so this get does not throw.
    return std::get<T>(*converted);
}

}  // namespace

bool IsMember(std::string_view member, std::string_view name) {
    return text::EqualsIgnoringAsciiCase(member, name);
}

std::optional<std::u16string> StringArg(std::span<const Variant> args, std::size_t index) {
    return ArgAs<std::u16string>(args, index, VariantKind::String);
}

std::optional<double> NumberArg(std::span<const Variant> args, std::size_t index) {
    return ArgAs<double>(args, index, VariantKind::Number);
}

std::optional<bool> BoolArg(std::span<const Variant> args, std::size_t index) {
    return ArgAs<bool>(args, index, VariantKind::Boolean);
}

}  // namespace com
