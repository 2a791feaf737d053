/*
 * Wraps component-automation values and calls for the application. A Variant holds a com::Variant
 * and converts it on demand through com::ChangeType; when the conversion fails it gives a neutral
 * value: empty text, 0, false, an empty object or empty bytes. Texts cross the boundary by
 * converting GBK to wide strings and back. CreateObject registers the native components before
 * each creation. Invoke turns an empty object, a failed call or any exception into nullopt, and
 * SetProperty reduces that to a bool.
 */
#include "automation/Automation.h"

#include <cmath>
#include <limits>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/com/ComponentRegistry.h"
#include "platform/com/NativeComponents.h"

namespace automation {
namespace {

// Every As* accessor goes through here; nullopt means the value has no form of `kind`, and the
// caller then gives its neutral value.
std::optional<com::Variant> As(const com::Variant& value, com::VariantKind kind) {
    return com::ChangeType(value, kind);
}

}  // namespace

Variant::Variant(const Text& text) : value_(codepage::WideFromText(text)) {}

Text Variant::AsText() const {
    const auto converted = As(value_, com::VariantKind::String);
    return converted ? codepage::TextFromWide(std::get<std::u16string>(*converted)) : Text();
}

double Variant::AsNumber() const {
    const auto converted = As(value_, com::VariantKind::Number);
    return converted ? std::get<double>(*converted) : 0.0;
}

// Works on the double from AsNumber, so a value with no number gives 0. Example: -2.7 gives -2,
// 3e10 gives INT_MAX and NaN gives 0.
int Variant::AsInt() const {
    const double number = AsNumber();
    if (std::isnan(number)) return 0;
    // Fractions are dropped toward zero; out-of-range values saturate.
    if (number >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (number <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(std::trunc(number));
}

bool Variant::AsBool() const {
    const auto converted = As(value_, com::VariantKind::Boolean);
    return converted && std::get<bool>(*converted);
}

ObjectRef Variant::AsObject() const {
    const auto converted = As(value_, com::VariantKind::Object);
    return converted ? ObjectRef(std::get<com::ObjectPtr>(*converted)) : ObjectRef();
}

ByteSet Variant::AsBytes() const& {
    const auto converted = As(value_, com::VariantKind::Bytes);
    return converted ? std::get<ByteSet>(*converted) : ByteSet();
}

// On a temporary Variant that already holds bytes, they are moved out rather than copied. Any
// other kind falls back to the converting overload.
ByteSet Variant::AsBytes() && {
    if (auto* bytes = std::get_if<ByteSet>(&value_)) return std::move(*bytes);
    return AsBytes();
}

// Registration runs on every call, so the native components are known before `progId` is looked
// up.
ObjectRef CreateObject(const Text& progId) {
    com::RegisterNativeComponents();
    return ObjectRef(com::CreateComponent(progId.view()));
}

// An empty object, a call without a result and any exception all give nullopt, so callers handle a
// single failure case.
std::optional<Variant> Invoke(const ObjectRef& object, std::string_view member,
                              com::InvokeKind kind, std::initializer_list<Variant> args) {
    if (object.IsEmpty()) return std::nullopt;
    // Copying the arguments allocates too (an avatar's bytes): a failure there is a failed call.
    try {
        std::vector<com::Variant> raw;
        raw.reserve(args.size());
        for (const Variant& arg : args) raw.push_back(arg.raw());
        auto result = object.get()->Invoke(member, kind, raw);
        if (!result) return std::nullopt;
        return Variant(std::move(*result));
    } catch (...) {
        return std::nullopt;
    }
}

// A property put with `value` as its only argument; true only when Invoke produced a result.
bool SetProperty(const ObjectRef& object, std::string_view property, const Variant& value) {
    return Invoke(object, property, com::InvokeKind::PropertyPut, {value}).has_value();
}

}  // namespace automation
