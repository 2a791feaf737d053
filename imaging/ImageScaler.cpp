/*
 * Converts a bitmap to a flat colour list and back, and resamples a list to a new size by nearest
 * pixel or by block average. ReadPixels fills a list from a bitmap, a Resample routine builds a
 * new list from it, and WritePixels turns that list into a fresh 24-bit bitmap. Each of these
 * builds its result in a local list and moves it to the out-pointer only on success, so a failed
 * call leaves the caller's list alone. Positions count from 1 throughout, and the bitmap calls get
 * them minus 1.
 */
#include "imaging/ImageScaler.h"

#include <cmath>
#include <new>
#include <optional>

#include "platform/gdi/Limits.h"

namespace imaging {
namespace {

// Products and quotients in double, truncated toward zero.
std::int64_t Trunc(double value) { return static_cast<std::int64_t>(std::trunc(value)); }

// The checks both resampling routines share; the per-mille ratios when they pass.
struct Ratios {
    std::int64_t xr;
    std::int64_t yr;
};

// The ratios are worked out only after three checks pass: the source is at least 1 x 1, the list
// covers sw * sh entries (compared in double so the product cannot overflow int), and the
// destination passes gdi::SizeAllowed. Example: sw 100 and dw 30 give xr = trunc(100000 / 30) =
// 3333.
std::optional<Ratios> CheckResample(const ColorList& source, int sw, int sh, int dw, int dh) {
    if (sw < 1 || sh < 1) return std::nullopt;
    if (static_cast<double>(source.size()) < static_cast<double>(sw) * sh) return std::nullopt;
    if (!gdi::SizeAllowed(dw, dh)) return std::nullopt;
    return Ratios{Trunc(sw * 1000.0 / dw), Trunc(sh * 1000.0 / dh)};
}

// Makes `list` `count` colours long; false when the memory cannot be had (pictures reach 64 MiB).
bool Allocate(ColorList& list, std::size_t count) {
    try {
        list.resize(count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Column and row count from 1, and the 0-based entry (row - 1) * sw + column - 1 is worked out in
// 64 bits. There is no range check, so callers must keep positions inside the source.
std::uint32_t SourceAt(const ColorList& source, int sw, std::int64_t column, std::int64_t row) {
    return source[static_cast<std::size_t>((row - 1) * sw + column - 1)];
}

}  // namespace

// The list is sized as w * h in size_t, so the product cannot overflow int.
bool ImageScaler::ReadPixels(BitmapObject& bitmap, ColorList* list) const {
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (w < 1 || h < 1) return false;
    ColorList pixels;
    if (!Allocate(pixels, static_cast<std::size_t>(w) * static_cast<std::size_t>(h))) return false;
    std::size_t next = 0;
    for (int row = 1; row <= h; ++row) {
        for (int column = 1; column <= w; ++column) {
            pixels[next++] = bitmap.ReadPixel(column - 1, row - 1);
        }
    }
    if (list) *list = std::move(pixels);
    return true;
}

bool ImageScaler::WritePixels(BitmapObject& bitmap, const ColorList& list, int width,
                              int height) const {
    // Both checks come before CreateBlank, so on either failure the bitmap keeps its picture. n is
    // 64-bit, so width * height cannot overflow.
    if (width < 1 || height < 1) return false;
    const std::uint64_t n = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (list.size() < n) return false;
    if (!bitmap.CreateBlank(width, height, 24)) return false;
    std::size_t next = 0;
    for (int row = 1; row <= height; ++row) {
        for (int column = 1; column <= width; ++column) {
            bitmap.WritePixel(column - 1, row - 1, list[next++]);
        }
    }
    return true;
}

// Only the combined index is bounded, not the column against the width. With width 4, column 2 of
// row 3 is entry 10 (list[9]), and column 5 of row 1 is entry 5, the first column of row 2.
std::uint32_t ImageScaler::ColorAt(const ColorList& list, int width, int column, int row) const {
    const std::int64_t index = (std::int64_t{row} - 1) * width + column;
    if (list.empty() || index < 1 || index > static_cast<std::int64_t>(list.size())) return 0;
    return list[static_cast<std::size_t>(index - 1)];
}

void ImageScaler::SetColorAt(ColorList* list, int width, int column, int row,
                             std::uint32_t color) const {
    if (!list) return;
    const std::int64_t index = (std::int64_t{row} - 1) * width + column;
    if (list->empty() || index < 1 || index > static_cast<std::int64_t>(list->size())) return;
    (*list)[static_cast<std::size_t>(index - 1)] = color;
}

bool ImageScaler::ResampleNearest(const ColorList& source, int sw, int sh, int dw, int dh,
                                  ColorList* target) const {
    const std::optional<Ratios> r = CheckResample(source, sw, sh, dw, dh);
    if (!r) return false;
    ColorList out;
    if (!Allocate(out, static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh))) return false;
    for (int i = 1; i <= dh; ++i) {
        for (int j = 1; j <= dw; ++j) {
            // Upscaling sw 2 to dw 5 gives xr 400, so j = 1..5 give 0, 0, 1, 1, 2, and the next
            // lines raise the zeros to 1. Downscaling 100 to 30 (xr 3333) with j = 30 gives 99.
            std::int64_t sx = Trunc(static_cast<double>(j) * r->xr / 1000);
            std::int64_t sy = Trunc(static_cast<double>(i) * r->yr / 1000);
            if (sx <= 0) sx = 1;
            if (sy <= 0) sy = 1;
            out[static_cast<std::size_t>(i - 1) * dw + (j - 1)] = SourceAt(source, sw, sx, sy);
        }
    }
    if (target) *target = std::move(out);
    return true;
}

bool ImageScaler::ResampleAverage(const ColorList& source, int sw, int sh, int dw, int dh,
                                  ColorList* target) const {
    const std::optional<Ratios> r = CheckResample(source, sw, sh, dw, dh);
    if (!r) return false;
    ColorList out;
    if (!Allocate(out, static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh))) return false;
    // bw and bh count the whole source pixels that one destination pixel spans. Both are 0 when
    // enlarging, which leaves only the single position c1, r1.
    const std::int64_t bw = Trunc(r->xr / 1000.0);
    const std::int64_t bh = Trunc(r->yr / 1000.0);
    for (int i = 1; i <= dh; ++i) {
        const std::int64_t r0 = Trunc(static_cast<double>(i - 1) * r->yr / 1000);
        std::int64_t r1 = Trunc(static_cast<double>(i) * r->yr / 1000);
        if (r1 < 1) r1 = 1;
        for (int j = 1; j <= dw; ++j) {
            // With xr 3333 (bw 3), j = 1 reads columns 1, 2, 3, 3, and j = 2 gives c0 3 and c1 6,
            // so it reads columns 4, 5, 6, 6, with column 6 counted twice.
            const std::int64_t c0 = Trunc(static_cast<double>(j - 1) * r->xr / 1000);
            std::int64_t c1 = Trunc(static_cast<double>(j) * r->xr / 1000);
            if (c1 < 1) c1 = 1;
            std::int64_t red = 0, green = 0, blue = 0, count = 0;
            // Columns c0 + 1 .. c0 + bw and then c1; rows likewise. A position listed twice
            // counts twice.
            for (std::int64_t a = 1; a <= bw + 1; ++a) {
                const std::int64_t column = a <= bw ? c0 + a : c1;
                for (std::int64_t b = 1; b <= bh + 1; ++b) {
                    const std::int64_t row = b <= bh ? r0 + b : r1;
                    AddColor(SourceAt(source, sw, column, row), &red, &green, &blue, &count);
                }
            }
            // count is (bw + 1) * (bh + 1), so never 0, and each channel's mean is truncated.
            out[static_cast<std::size_t>(i - 1) * dw + (j - 1)] = PackColor(
                Trunc(static_cast<double>(red) / count), Trunc(static_cast<double>(green) / count),
                Trunc(static_cast<double>(blue) / count));
        }
    }
    if (target) *target = std::move(out);
    return true;
}

void AddColor(std::uint32_t color, std::int64_t* redSum, std::int64_t* greenSum,
              std::int64_t* blueSum, std::int64_t* count) {
    *redSum += color & 0xFF;
    *greenSum += (color >> 8) & 0xFF;
    *blueSum += (color >> 16) & 0xFF;
    *count += 1;
}

std::uint32_t PackColor(std::int64_t red, std::int64_t green, std::int64_t blue) {
    return static_cast<std::uint32_t>(red & 0xFF) |
           (static_cast<std::uint32_t>(green & 0xFF) << 8) |
           (static_cast<std::uint32_t>(blue & 0xFF) << 16);
}

}  // namespace imaging
