/*
 * Tests for gdi bitmaps and device contexts, built on DIB sections that Bitmap::CreateDibSection
 * makes from a packed BITMAPINFO, which Info writes from an InfoSpec. They check row padding, the
 * headers that are refused, the byte and bit each depth's SetPixel writes in either row order, and
 * what happens outside the picture. They also check how memory contexts hand one bitmap between
 * them, how BitBlt converts to each target depth, clips, and moves overlapping blocks within one
 * bitmap. A final death test copies a largest surface onto itself under a limited address space.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/DeviceContext.h"
#include "tests/gdi/AddressSpaceLimit.h"
#include "tests/gdi/BmpBuilder.h"

using bmptest::Bytes;
using gdi::Bitmap;
using gdi::BitmapHandle;
using gdi::ColorRef;
using gdi::DeviceContext;
using gdi::MakeColor;
using gdi::RgbQuad;

namespace {

// The defaults describe a 1 x 1, 24-bit, uncompressed, single-plane header of 40 bytes; each case
// overrides only the fields it tests.
struct InfoSpec {
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bitCount = 24;
    std::vector<RgbQuad> colors{};
    std::uint16_t planes = 1;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t headerSize = 40;
};

// A packed BITMAPINFO: the info header and the colour table.
Bytes Info(const InfoSpec& s) {
    // Fields go in BITMAPINFOHEADER order, little-endian; with the default headerSize the header
    // is 4+4+4+2+2+4+12+4+4 = 40 bytes, and the colour table follows it.
    Bytes out;
    bmptest::Put32(out, s.headerSize);
    // A negative width or height keeps its two's-complement bits through the cast, so a height of
    // -2 is written as 0xFFFFFFFE and reads back as -2, a top-down picture.
    bmptest::Put32(out, static_cast<std::uint32_t>(s.width));
    bmptest::Put32(out, static_cast<std::uint32_t>(s.height));
    bmptest::Put16(out, s.planes);
    bmptest::Put16(out, s.bitCount);
    bmptest::Put32(out, s.compression);
    // Image size and the two resolutions, all left at zero.
    for (int i = 0; i < 3; ++i) bmptest::Put32(out, 0);
    bmptest::Put32(out, s.colorsUsed);
    bmptest::Put32(out, 0);
    for (const RgbQuad& q : s.colors) {
        // Each entry is stored blue, green, red, reserved.
        out.insert(out.end(), {q.blue, q.green, q.red, q.reserved});
    }
    return out;
}

// An even grey ramp from black to white; count must be at least 2, since the step divides by count
// - 1. Count 3 gives 0, 127 and 255; count 256 gives entry i the grey level i.
std::vector<RgbQuad> Table(std::size_t count) {
    std::vector<RgbQuad> table(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / (count - 1));
        table[i] = {v, v, v, 0};
    }
    return table;
}

struct StrideCase {
    int width;
    int bitCount;
    int stride;
};

class DibSectionStride : public testing::TestWithParam<StrideCase> {};

TEST_P(DibSectionStride, RowsArePaddedTo32Bits) {
    const StrideCase c = GetParam();
    // Depths of 8 bits or fewer get a full table of 2^depth entries; deeper ones still carry two
    // trailing entries, because Table needs at least two, and they must still be accepted.
    const std::size_t colors = c.bitCount <= 8 ? std::size_t{1} << c.bitCount : 0;
    const BitmapHandle dib =
        Bitmap::CreateDibSection(Info({.width = c.width,
                                       .height = 3,
                                       .bitCount = std::uint16_t(c.bitCount),
                                       .colors = Table(colors == 0 ? 2 : colors)}));
    ASSERT_NE(dib, nullptr);
    // The expected stride is the row's bits rounded up to a multiple of 32, in bytes. Width 33 at
    // 1 bit is 33 bits, rounded to 64, so 8 bytes; width 10 at 8 bits is 80 bits, rounded to 96,
    // so 12 bytes.
    EXPECT_EQ(dib->Stride(), c.stride);
    EXPECT_EQ(dib->Bits().size(), std::size_t(c.stride) * 3);
    // A new DIB section must start with all its pixel memory zeroed.
    for (std::uint8_t byte : dib->Bits()) ASSERT_EQ(byte, 0);
    EXPECT_TRUE(dib->IsDibSection());
}

INSTANTIATE_TEST_SUITE_P(Depths, DibSectionStride,
                         testing::Values(StrideCase{10, 1, 4}, StrideCase{33, 1, 8},
                                         StrideCase{5, 4, 4}, StrideCase{9, 4, 8},
                                         StrideCase{10, 8, 12}, StrideCase{3, 16, 8},
                                         StrideCase{1, 24, 4}, StrideCase{3, 24, 12},
                                         StrideCase{56, 24, 168}, StrideCase{3, 32, 12}));

TEST(DibSection, RefusesUnusableHeaders) {
    // Each entry breaks one rule. There are 39 bytes, one short of a 40-byte header; header sizes
    // of 12 and 400; two planes; depths 2 and 15; compression 1; zero or negative width; zero
    // height; a height of INT32_MIN, whose magnitude does not fit in int32; pictures beyond the
    // 4096 per side of the largest surface; and tables too short for, or larger than, their depth
    // allows.
    const std::vector<Bytes> refused = {
        Bytes(39, 0),
        Info({.headerSize = 12}),
        Info({.headerSize = 400}),
        Info({.planes = 2}),
        Info({.bitCount = 2, .colors = Table(4)}),
        Info({.bitCount = 15}),
        Info({.compression = 1}),
        Info({.width = 0}),
        Info({.width = -1}),
        Info({.height = 0}),
        Info({.height = INT32_MIN}),
        Info({.width = 5000, .height = 5000}),
        Info({.width = 1 << 21, .height = 1}),
        Info({.bitCount = 8, .colors = Table(255)}),                 // table cut short
        Info({.bitCount = 1, .colors = Table(2), .colorsUsed = 3}),  // more than 2^depth
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(Bitmap::CreateDibSection(refused[i]), nullptr) << "case " << i;
    }
    // With colorsUsed set to 3, an 8-bit picture needs only three table entries, whereas 255
    // entries were refused above when colorsUsed is 0 and all 256 are due.
    EXPECT_NE(Bitmap::CreateDibSection(Info({.bitCount = 8, .colors = Table(3), .colorsUsed = 3})),
              nullptr);
}

// Where SetPixel puts a colour in the pixel memory, per depth and row order.
struct LayoutCase {
    const char* name;
    InfoSpec info;
    int x;
    int y;
    ColorRef color;
    // Byte offset of the first byte the write should change.
    std::size_t offset;  // into the pixel memory
    Bytes bytes;         // what is found there afterwards
    // The colour GetPixel returns afterwards, which differs from color wherever the depth or table
    // cannot hold it exactly.
    ColorRef readBack;
};

class PixelLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(PixelLayout, SetPixelWritesTheDibLayout) {
    const LayoutCase& c = GetParam();
    const BitmapHandle dib = Bitmap::CreateDibSection(Info(c.info));
    ASSERT_NE(dib, nullptr);
    ASSERT_TRUE(dib->SetPixel(c.x, c.y, c.color));
    const auto bits = dib->Bits();
    EXPECT_EQ(Bytes(bits.begin() + std::ptrdiff_t(c.offset),
                    bits.begin() + std::ptrdiff_t(c.offset + c.bytes.size())),
              c.bytes);
    EXPECT_EQ(dib->GetPixel(c.x, c.y), c.readBack);
}

const std::vector<RgbQuad> kSixteen = {
    {0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0}, {128, 128, 128, 0},
    {192, 192, 192, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0}};

INSTANTIATE_TEST_SUITE_P(
    Depths, PixelLayout,
    testing::Values(LayoutCase{"Bgr24BottomUpTopRowIsLast",
                               {.width = 3, .height = 2},
                               1,
                               0,
                               MakeColor(1, 2, 3),
                               12 + 3,
                               {3, 2, 1},
                               MakeColor(1, 2, 3)},
                    LayoutCase{"Bgr24TopDownTopRowIsFirst",
                               {.width = 3, .height = -2},
                               1,
                               0,
                               MakeColor(1, 2, 3),
                               3,
                               {3, 2, 1},
                               MakeColor(1, 2, 3)},
                    LayoutCase{"Bgr32WithZeroFourthByte",
                               {.width = 2, .height = 1, .bitCount = 32},
                               1,
                               0,
                               0xFF112233u,
                               4,
                               {0x11, 0x22, 0x33, 0},
                               0x112233u},
                    LayoutCase{"Rgb555",
                               {.width = 2, .height = 1, .bitCount = 16},
                               1,
                               0,
                               MakeColor(255, 0, 8),
                               2,
                               {0x01, 0x7C},
                               MakeColor(255, 0, 8)},
                    LayoutCase{"OneBitNearestIsWhite",
                               {.width = 10, .height = 2, .bitCount = 1, .colors = Table(2)},
                               9,
                               1,
                               MakeColor(200, 200, 200),
                               1,
                               {0x40},
                               MakeColor(255, 255, 255)},
                    LayoutCase{"FourBitHighNibbleFirst",
                               {.width = 3, .height = 1, .bitCount = 4, .colors = kSixteen},
                               0,
                               0,
                               MakeColor(250, 5, 5),
                               0,
                               {0x90},
                               MakeColor(255, 0, 0)},
                    LayoutCase{"FourBitGreyNearestOf128And192",
                               {.width = 3, .height = 1, .bitCount = 4, .colors = kSixteen},
                               1,
                               0,
                               MakeColor(170, 170, 170),
                               0,
                               {0x08},
                               MakeColor(192, 192, 192)},
                    LayoutCase{"EightBitIndex",
                               {.width = 3, .height = 1, .bitCount = 8, .colors = Table(256)},
                               2,
                               0,
                               MakeColor(10, 10, 10),
                               2,
                               {10},
                               MakeColor(10, 10, 10)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pixels, OutsideThePictureReadsInvalidAndWritesNothing) {
    const BitmapHandle dib = Bitmap::CreateDibSection(Info({.width = 3, .height = 2}));
    ASSERT_NE(dib, nullptr);
    // Each coordinate is checked on its own axis, one step past each edge, and the extreme pair
    // must be refused as well.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {INT32_MIN, INT32_MAX}}) {
        EXPECT_EQ(dib->GetPixel(x, y), gdi::kInvalidColor);
        EXPECT_FALSE(dib->SetPixel(x, y, MakeColor(1, 1, 1)));
    }
    // A refused write must leave every byte untouched.
    for (std::uint8_t byte : dib->Bits()) EXPECT_EQ(byte, 0);
}

TEST(DeviceContextTest, MemoryContextHoldsOneBitmapAtATime) {
    const auto screen = DeviceContext::Screen();
    auto first = screen->CreateCompatible();
    auto second = screen->CreateCompatible();
    const BitmapHandle surface = Bitmap::CreateCompatible(4, 4);

    // Selecting into a fresh memory context hands back the bitmap it held before, which is 1 x 1
    // at 1 bit.
    const BitmapHandle displaced = first->Select(surface);
    ASSERT_NE(displaced, nullptr);
    EXPECT_EQ(gdi::GetBitmapDimensions(displaced)->bitsPerPixel, 1);
    EXPECT_EQ(gdi::GetBitmapDimensions(displaced)->width, 1);

    // A bitmap lives in one context at a time: putting the displaced bitmap back into the first
    // context releases the surface, and destroying the second context releases it again.
    EXPECT_EQ(second->Select(surface), nullptr) << "already in another context";
    EXPECT_EQ(first->Select(displaced), surface);
    EXPECT_NE(second->Select(surface), nullptr) << "free again once put back";
    second.reset();
    EXPECT_NE(first->Select(surface), nullptr) << "free again once its context is gone";
    // Selecting null is refused with a null result and leaves the surface selected.
    EXPECT_EQ(first->Select(nullptr), nullptr);
    EXPECT_EQ(first->Selected(), surface);
}

TEST(DeviceContextTest, ScreenHoldsNoPicture) {
    const auto screen = DeviceContext::Screen();
    auto memory = screen->CreateCompatible();
    memory->Select(Bitmap::CreateCompatible(2, 2));
    // The screen context takes no bitmap, so pixel calls on it fail, and BitBlt fails whether the
    // screen is the source or the target.
    EXPECT_EQ(screen->Select(Bitmap::CreateCompatible(2, 2)), nullptr);
    EXPECT_EQ(screen->GetPixel(0, 0), gdi::kInvalidColor);
    EXPECT_FALSE(screen->SetPixelV(0, 0, 0));
    EXPECT_FALSE(gdi::BitBlt(*memory, 0, 0, 2, 2, *screen, 0, 0));
    EXPECT_FALSE(gdi::BitBlt(*screen, 0, 0, 2, 2, *memory, 0, 0));
}

TEST(DeviceContextTest, PixelAccessGoesToTheSelectedBitmap) {
    auto memory = DeviceContext::Screen()->CreateCompatible();
    const BitmapHandle surface = Bitmap::CreateCompatible(2, 2);
    memory->Select(surface);
    // Pixel calls on a memory context reach its selected bitmap and are bounded by that bitmap's 2
    // x 2 size.
    EXPECT_TRUE(memory->SetPixelV(1, 0, MakeColor(9, 8, 7)));
    EXPECT_EQ(surface->GetPixel(1, 0), MakeColor(9, 8, 7));
    EXPECT_EQ(memory->GetPixel(1, 0), MakeColor(9, 8, 7));
    EXPECT_EQ(memory->GetPixel(2, 0), gdi::kInvalidColor);
    EXPECT_FALSE(memory->SetPixelV(0, 2, 0));
}

// A 4 x 2 true-colour source: red, grey 100, grey 200, white / black, blue, green, yellow.
BitmapHandle Source() {
    // SetPixel writes straight into the bitmap, which no context needs to hold for this.
    const BitmapHandle source = Bitmap::CreateCompatible(4, 2);
    const ColorRef colors[2][4] = {
        {MakeColor(255, 0, 0), MakeColor(100, 100, 100), MakeColor(200, 200, 200),
         MakeColor(255, 255, 255)},
        {MakeColor(0, 0, 0), MakeColor(0, 0, 255), MakeColor(0, 255, 0), MakeColor(255, 255, 0)}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) source->SetPixel(x, y, colors[y][x]);
    }
    return source;
}

struct BlitCase {
    const char* name;
    InfoSpec target;
    std::vector<ColorRef> expected;  // 4 x 2, top row first
};

class BlockCopy : public testing::TestWithParam<BlitCase> {};

TEST_P(BlockCopy, ConvertsToTheTargetDepth) {
    const BlitCase& c = GetParam();
    const auto screen = DeviceContext::Screen();
    auto from = screen->CreateCompatible();
    auto to = screen->CreateCompatible();
    from->Select(Source());
    const BitmapHandle target = Bitmap::CreateDibSection(Info(c.target));
    ASSERT_NE(target, nullptr);
    to->Select(target);
    // Pixels are read back through the target's context, so each one is the colour the target
    // depth kept.
    ASSERT_TRUE(gdi::BitBlt(*to, 0, 0, 4, 2, *from, 0, 0));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(to->GetPixel(i % 4, i / 4), c.expected[i]) << "pixel " << i;
    }
}

// Expected values: at 16 bits grey 100 keeps 12 of 32 steps and reads back as 99, and grey 200
// reads back as 206; with the 16-colour table, 100 goes to 128 and 200 to 192; with black and
// white, grey 100, red, blue and green are nearer black, while grey 200, white and yellow are
// nearer white.
INSTANTIATE_TEST_SUITE_P(
    Depths, BlockCopy,
    testing::Values(
        BlitCase{"To32",
                 {.width = 4, .height = 2, .bitCount = 32},
                 {MakeColor(255, 0, 0), MakeColor(100, 100, 100), MakeColor(200, 200, 200),
                  MakeColor(255, 255, 255), MakeColor(0, 0, 0), MakeColor(0, 0, 255),
                  MakeColor(0, 255, 0), MakeColor(255, 255, 0)}},
        BlitCase{"To24",
                 {.width = 4, .height = 2, .bitCount = 24},
                 {MakeColor(255, 0, 0), MakeColor(100, 100, 100), MakeColor(200, 200, 200),
                  MakeColor(255, 255, 255), MakeColor(0, 0, 0), MakeColor(0, 0, 255),
                  MakeColor(0, 255, 0), MakeColor(255, 255, 0)}},
        BlitCase{"To16KeepsFiveBitsPerChannel",
                 {.width = 4, .height = 2, .bitCount = 16},
                 {MakeColor(255, 0, 0), MakeColor(99, 99, 99), MakeColor(206, 206, 206),
                  MakeColor(255, 255, 255), MakeColor(0, 0, 0), MakeColor(0, 0, 255),
                  MakeColor(0, 255, 0), MakeColor(255, 255, 0)}},
        BlitCase{"To4TakesNearestOfTable",
                 {.width = 4, .height = 2, .bitCount = 4, .colors = kSixteen},
                 {MakeColor(255, 0, 0), MakeColor(128, 128, 128), MakeColor(192, 192, 192),
                  MakeColor(255, 255, 255), MakeColor(0, 0, 0), MakeColor(0, 0, 255),
                  MakeColor(0, 255, 0), MakeColor(255, 255, 0)}},
        BlitCase{"To1TakesBlackOrWhite",
                 {.width = 4, .height = 2, .bitCount = 1, .colors = Table(2)},
                 {MakeColor(0, 0, 0), MakeColor(0, 0, 0), MakeColor(255, 255, 255),
                  MakeColor(255, 255, 255), MakeColor(0, 0, 0), MakeColor(0, 0, 0),
                  MakeColor(0, 0, 0), MakeColor(255, 255, 255)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockCopyClipping, CopiesOnlyWhatLiesInBothBitmaps) {
    const auto screen = DeviceContext::Screen();
    auto from = screen->CreateCompatible();
    auto to = screen->CreateCompatible();
    from->Select(Source());
    // A new 3 x 3 target starts black, so its black pixels after the copy show that nothing
    // outside the source was drawn.
    const BitmapHandle target = Bitmap::CreateCompatible(3, 3);
    to->Select(target);
    // Source block from (-1, 1): its first column and its second row lie outside the source.
    ASSERT_TRUE(gdi::BitBlt(*to, 1, 1, 10, 10, *from, -1, 1));
    EXPECT_EQ(target->GetPixel(1, 1), MakeColor(0, 0, 0));
    EXPECT_EQ(target->GetPixel(2, 1), MakeColor(0, 0, 0)) << "source column 0 of row 1";
    EXPECT_EQ(target->GetPixel(2, 2), MakeColor(0, 0, 0));
    // Far outside: nothing happens.
    ASSERT_TRUE(
        gdi::BitBlt(*to, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, *from, INT32_MIN, INT32_MAX));
}

struct OverlapCase {
    const char* name;
    int bitCount;
    bool topDown;
    int dx;  // where the 5 x 4 block at (2, 2) goes, relative to where it is
    int dy;
};

class OverlappingCopy : public testing::TestWithParam<OverlapCase> {};

// Every pixel of the block lands where it belongs, read before the copy wrote over it.
TEST_P(OverlappingCopy, WithinOneBitmapMovesTheBlockWhole) {
    const OverlapCase& c = GetParam();
    // Depths of 8 bits or fewer get a full grey table, so every level can be matched to some
    // entry.
    const std::size_t entries = c.bitCount <= 8 ? std::size_t{1} << c.bitCount : 0;
    const BitmapHandle surface = Bitmap::CreateDibSection(
        Info({.width = 9,
              .height = c.topDown ? -8 : 8,
              .bitCount = static_cast<std::uint16_t>(c.bitCount),
              .colors = entries ? Table(entries) : std::vector<RgbQuad>{}}));
    ASSERT_NE(surface, nullptr);
    auto memory = DeviceContext::Screen()->CreateCompatible();
    memory->Select(surface);
    ColorRef before[8][9];
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 9; ++x) {
            // Greys varied by position, for example x 1, y 0 gives 119; before keeps what the
            // depth actually stored, so comparisons stay exact after rounding to the table.
            const int level = ((x * 7 + y * 13) * 17) & 0xFF;
            surface->SetPixel(x, y, MakeColor(level, level, level));
            before[y][x] = surface->GetPixel(x, y);
        }
    }
    // Source and destination overlap by all but one or a few pixels, so copying rows or columns in
    // the wrong order would read pixels the copy already overwrote.
    ASSERT_TRUE(gdi::BitBlt(*memory, 2 + c.dx, 2 + c.dy, 5, 4, *memory, 2, 2));
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 9; ++x) {
            // Inside the destination a pixel must hold what stood dx, dy before it: for Right32, x
            // 3 to 7 take the old x - 1. Every other pixel, including the uncovered strip of the
            // source, must keep its own value.
            const bool moved = x >= 2 + c.dx && x < 7 + c.dx && y >= 2 + c.dy && y < 6 + c.dy;
            const ColorRef expected = moved ? before[y - c.dy][x - c.dx] : before[y][x];
            EXPECT_EQ(surface->GetPixel(x, y), expected) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moves, OverlappingCopy,
    testing::Values(
        OverlapCase{"Right32", 32, false, 1, 0}, OverlapCase{"Left32", 32, false, -1, 0},
        OverlapCase{"Down24", 24, false, 0, 1}, OverlapCase{"Up24", 24, false, 0, -1},
        OverlapCase{"DownRightTopDown24", 24, true, 2, 1},
        OverlapCase{"UpLeft16", 16, false, -1, -2}, OverlapCase{"Right8", 8, false, 3, 0},
        OverlapCase{"DownLeft8", 8, true, -2, 1}, OverlapCase{"Right4", 4, false, 1, 0},
        OverlapCase{"Left4", 4, false, -1, 0}, OverlapCase{"Right1", 1, false, 1, 0},
        OverlapCase{"Left1TopDown", 1, true, -3, 0}, OverlapCase{"UpRight1", 1, false, 1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest surface there is (4096 x 4096 at 32 bits, 64 MiB) copied onto itself, one pixel
// down and right, with 16 MiB of address space to spare: the copy needs no second picture.
TEST(OverlappingCopyMemory, ALargestSurfaceCopiedOntoItselfNeedsNoSecondPicture) {
    // Under AddressSanitizer the limit cannot be set, so the test is skipped instead of failing.
    if (!addressspace::CanBeLimited()) GTEST_SKIP() << "the address space cannot be limited here";
    // The threadsafe style starts the child afresh instead of forking the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The limit is set only after the 64 MiB surface exists; 16 MiB of headroom cannot hold a
    // second copy, so the move must happen in place. _Exit ends the child without running
    // destructors or exit handlers, and code 0 means every check passed: (0, 0) lies outside the
    // destination, (1, 1) took (0, 0), (2, 2) took the untouched black of (1, 1), and the copy,
    // clipped to 4095 pixels a side, moved (4094, 4094) to (4095, 4095).
    EXPECT_EXIT(
        {
            auto memory = DeviceContext::Screen()->CreateCompatible();
            const BitmapHandle surface = Bitmap::CreateCompatible(4096, 4096);
            memory->Select(surface);
            surface->SetPixel(0, 0, MakeColor(1, 2, 3));
            surface->SetPixel(4094, 4094, MakeColor(4, 5, 6));
            const bool limited = addressspace::Limit(std::size_t{16} << 20);
            const bool copied = gdi::BitBlt(*memory, 1, 1, 4096, 4096, *memory, 0, 0);
            std::_Exit(limited && copied && surface->GetPixel(0, 0) == MakeColor(1, 2, 3) &&
                               surface->GetPixel(1, 1) == MakeColor(1, 2, 3) &&
                               surface->GetPixel(2, 2) == MakeColor(0, 0, 0) &&
                               surface->GetPixel(4095, 4095) == MakeColor(4, 5, 6)
                           ? 0
                           : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(BitmapDimensionsTest, HeightIsPositiveAndNullHasNone) {
    EXPECT_FALSE(gdi::GetBitmapDimensions(nullptr).has_value());
    // A height of -5 describes a top-down picture; its dimensions report the height as 5.
    const auto dims = gdi::GetBitmapDimensions(Bitmap::CreateDibSection(
        Info({.width = 7, .height = -5, .bitCount = 8, .colors = Table(256)})));
    ASSERT_TRUE(dims.has_value());
    EXPECT_EQ(dims->width, 7);
    EXPECT_EQ(dims->height, 5);
    EXPECT_EQ(dims->bitsPerPixel, 8);
}

}  // namespace
