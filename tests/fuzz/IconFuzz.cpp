// Icons (platform/gdi/Icon.h) made of two pictures read from any bytes and drawn at any size.
// Input: four fields separated by 0x1E (FuzzSupport.h): the draw parameters (bytes: width,
// height, x, y), the picture as a BMP file, its mask as a BMP file, and the target's BITMAPINFO
// (after a 14-byte file header, as a BMP file starts; empty: a 32-bit surface).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/BmpReader.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Icon.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr int kTargetSide = 24;

std::span<const std::uint8_t> Bytes(std::string_view field) {
    return {reinterpret_cast<const std::uint8_t*>(field.data()), field.size()};
}

int Param(std::string_view params, std::size_t i) {
    return i < params.size() ? static_cast<unsigned char>(params[i]) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> fields = fuzz::Fields(fuzz::AsView(data, size), 4);
    const gdi::BitmapHandle color = gdi::DecodeBmp(Bytes(fields[1]));
    const gdi::BitmapHandle mask = gdi::DecodeBmp(Bytes(fields[2]));
    const gdi::IconHandle icon = gdi::Icon::Create({.color = color, .mask = mask});
    if (!color) {
        fuzz::Require(icon == nullptr, "an icon without a picture");
        return 0;
    }
    if (mask && (mask->Width() != color->Width() || mask->Height() != color->Height())) {
        fuzz::Require(icon == nullptr, "an icon whose mask is not its picture's size");
        return 0;
    }
    fuzz::Require(icon != nullptr, "no icon from a picture and a fitting mask");
    fuzz::Require(icon->Width() == color->Width() && icon->Height() == color->Height(),
                  "an icon not of its picture's size");

    gdi::BitmapHandle surface;
    if (fields[3].size() > 14) surface = gdi::Bitmap::CreateDibSection(Bytes(fields[3].substr(14)));
    if (!surface) surface = gdi::Bitmap::CreateCompatible(kTargetSide, kTargetSide);
    const auto screen = gdi::DeviceContext::Screen();
    const auto target = screen->CreateCompatible();
    target->Select(surface);
    // Sides up to 63 (0 takes the icon's own), corners from -32 to 31.
    const int width = Param(fields[0], 0) % 64;
    const int height = Param(fields[0], 1) % 64;
    const int x = Param(fields[0], 2) % 64 - 32;
    const int y = Param(fields[0], 3) % 64 - 32;
    fuzz::Require(gdi::DrawIconEx(*target, x, y, icon, width, height), "DrawIconEx failed");
    fuzz::Require(!gdi::DrawIconEx(*target, x, y, icon, -1, height), "a negative side drawn");
    return 0;
}
