// The avatar's road: any bytes as an image file through imaging::ScalePicture (the picture
// object's decoders, the bitmap object, the scaler). Input: two fields separated by 0x1E
// (FuzzSupport.h): the parameters (bytes: width, height, averaging when odd) and the image file.
// The result is always a 24-bit BMP that the BMP reader reads at the size asked for, or the one
// black pixel.
//
// Images that declare more than 128 x 128 pixels are skipped: the scaler reads every source pixel,
// so a few bytes of PNG declaring thousands of pixels a side cost a thousand times an avatar's
// time without reaching code a small image does not (the decoders' own limit is tested in the
// picture object's tests).
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "imaging/ScalePicture.h"
#include "platform/gdi/BmpReader.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

int Param(std::string_view params, std::size_t i) {
    return i < params.size() ? static_cast<unsigned char>(params[i]) : 0;
}

// Whether the image declares more pixels than an avatar needs to find faults with; an image whose
// size cannot be read is tried.
bool DeclaresLargeImage(std::string_view image) {
    constexpr qint64 kMaxPixels = 128 * 128;
    QByteArray bytes = QByteArray::fromRawData(image.data(), static_cast<qsizetype>(image.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer).size();
    // A BMP stored top-down declares a negative height.
    return qint64{std::abs(size.width())} * std::abs(size.height()) > kMaxPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> fields = fuzz::Fields(fuzz::AsView(data, size), 2);
    // Sides from 0 (refused) to 64; the avatar is shown at 56 x 56.
    const int width = Param(fields[0], 0) % 65;
    const int height = Param(fields[0], 1) % 65;
    const bool average = Param(fields[0], 2) % 2 == 1;
    if (DeclaresLargeImage(fields[1])) return 0;
    const std::span<const std::uint8_t> image(
        reinterpret_cast<const std::uint8_t*>(fields[1].data()), fields[1].size());

    const ByteSet bmp = imaging::ScalePicture(
        {.image = image, .width = width, .height = height, .average = average});
    constexpr std::size_t kOneBlackPixelBytes = 58;
    const gdi::BitmapHandle read = gdi::DecodeBmp(bmp);
    fuzz::Require(read != nullptr, "ScalePicture's result is no BMP");
    const bool oneBlackPixel = bmp.size() == kOneBlackPixelBytes && read->Width() == 1 &&
                               read->Height() == 1 && read->GetPixel(0, 0) == 0;
    if (width < 1 || height < 1) {
        fuzz::Require(oneBlackPixel, "a refused size did not give the one black pixel");
        return 0;
    }
    if (oneBlackPixel) return 0;  // bytes that do not decode (or a black picture made 1 x 1)
    fuzz::Require(read->Width() == width && read->Height() == height,
                  "ScalePicture's result is not of the size asked for");
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    fuzz::Require(bmp.size() == 54 + rowBytes * static_cast<std::size_t>(height),
                  "ScalePicture's result is not a 24-bit BMP of 54 header bytes");
    return 0;
}
