// The BMP reader (platform/gdi/BmpReader.h) on any bytes, the picture it makes read and copied to
// a surface of every depth; and the same bytes after the 14-byte file header as the packed
// BITMAPINFO of a DIB section (Bitmap::CreateDibSection).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/BmpReader.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Limits.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr int kCopySide = 16;  // copies stay small: the reader is what is tested

void CheckPicture(const gdi::BitmapHandle& picture) {
    fuzz::Require(gdi::SizeAllowed(picture->Width(), picture->Height()),
                  "a picture beyond the limits");
    fuzz::Require(picture->BitCount() == gdi::kDisplayBitsPerPixel,
                  "a picture not in the display's format");
    const int right = picture->Width() - 1;
    const int bottom = picture->Height() - 1;
    for (const auto& [x, y] : {std::pair{0, 0}, {right, 0}, {0, bottom}, {right, bottom}}) {
        fuzz::Require(picture->GetPixel(x, y) != gdi::kInvalidColor, "a corner cannot be read");
    }
    fuzz::Require(picture->GetPixel(right + 1, 0) == gdi::kInvalidColor, "read outside");

    const auto screen = gdi::DeviceContext::Screen();
    const auto source = screen->CreateCompatible();
    source->Select(picture);
    const auto target = screen->CreateCompatible();
    target->Select(gdi::Bitmap::CreateCompatible(kCopySide, kCopySide));
    gdi::BitBlt(*target, -2, -2, kCopySide + 4, kCopySide + 4, *source, right / 2, bottom / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    const gdi::BitmapHandle picture = gdi::DecodeBmp(file);
    if (picture) CheckPicture(picture);

    constexpr std::size_t kFileHeaderBytes = 14;
    if (size <= kFileHeaderBytes) return 0;
    const gdi::BitmapHandle dib = gdi::Bitmap::CreateDibSection(file.subspan(kFileHeaderBytes));
    if (!dib) return 0;
    fuzz::Require(gdi::SizeAllowed(dib->Width(), dib->Height()), "a DIB section beyond the limits");
    fuzz::Require(dib->Bits().size() == static_cast<std::size_t>(dib->Stride()) *
                                            static_cast<std::size_t>(dib->Height()),
                  "a DIB section's memory is not its rows");
    if (picture) dib->CopyBlock(0, 0, kCopySide, kCopySide, *picture, 0, 0);
    dib->Fill(-1, -1, 3, 3, gdi::MakeColor(1, 2, 3));
    dib->GetPixel(dib->Width() - 1, dib->Height() - 1);
    return 0;
}
