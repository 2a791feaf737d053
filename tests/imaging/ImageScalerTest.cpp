/*
 * Checks ImageScaler's two resamplers, its conversion between colour lists and bitmaps, and its
 * one-based pixel accessors. Source images are built so that each pixel's value names its own row
 * or column, which lets a test read off which source pixels a destination pixel came from. Refused
 * calls must return false and leave the output list or bitmap as it was, including when memory
 * runs out. Those memory cases run in a child process with its address space capped, and are
 * skipped where no cap can be set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "imaging/BitmapObject.h"
#include "imaging/ImageScaler.h"
#include "tests/gdi/AddressSpaceLimit.h"

using imaging::ColorList;
using imaging::ImageScaler;

namespace {

// One row whose red channel at column c (from 1) is c * step.
ColorList Row(int width, int step = 1) {
    ColorList row(width);
    // Values start at step rather than 0, so a 0 in the output always means nothing was read. With
    // width 4 and step 3 the row is 3, 6, 9, 12.
    for (int c = 1; c <= width; ++c) row[c - 1] = static_cast<std::uint32_t>(c * step);
    return row;
}

// Expected output columns at both ends of a one-row resample from `from` to `to` columns. Row uses
// step 1 here, so each output value is the source column number it was taken from.
struct NearestCase {
    int from;
    int to;
    std::vector<std::uint32_t> first;  // the columns taken first
    std::vector<std::uint32_t> last;   // and last
};

class NearestColumns : public testing::TestWithParam<NearestCase> {};

TEST_P(NearestColumns, TakeTheEndOfEachSpan) {
    const NearestCase c = GetParam();
    ColorList out;
    ASSERT_TRUE(ImageScaler().ResampleNearest(Row(c.from), c.from, 1, c.to, 1, &out));
    ASSERT_EQ(out.size(), std::size_t(c.to));
    EXPECT_EQ(ColorList(out.begin(), out.begin() + c.first.size()), c.first);
    EXPECT_EQ(ColorList(out.end() - c.last.size(), out.end()), c.last);
    // Every output must be a real column number, so nothing is read before column 1 or past the
    // source width.
    for (std::uint32_t column : out) {
        EXPECT_GE(column, 1u);
        EXPECT_LE(column, std::uint32_t(c.from));
    }
}

// Shrinking 112 to 56 takes every second column. Shrinking 100 to 56 mixes spans of one and two
// columns, so 7 is followed by 8 and the last output is 99, not 100. Enlarging 28 to 56 gives
// column 1 three times and the next columns twice. A single column fills all 56 outputs.
INSTANTIATE_TEST_SUITE_P(Examples, NearestColumns,
                         testing::Values(NearestCase{112, 56, {2, 4, 6, 8}, {108, 110, 112}},
                                         NearestCase{100, 56, {1, 3, 5, 7, 8, 10}, {96, 98, 99}},
                                         NearestCase{56, 56, {1, 2, 3}, {54, 55, 56}},
                                         NearestCase{28, 56, {1, 1, 1, 2, 2, 3, 3}, {27, 27, 28}},
                                         NearestCase{1, 56, {1, 1, 1}, {1, 1, 1}}));

// A pixel's value r * 1000 + c encodes its one-based row and column. Output (i, j) holding 2i *
// 1000 + 2j shows that both axes take the even source lines.
TEST(ResampleNearest, HalvingKeepsEvenRowsAndColumns) {
    ColorList source(112 * 112);
    for (int r = 1; r <= 112; ++r) {
        for (int c = 1; c <= 112; ++c) source[(r - 1) * 112 + (c - 1)] = r * 1000 + c;
    }
    ColorList out;
    ASSERT_TRUE(ImageScaler().ResampleNearest(source, 112, 112, 56, 56, &out));
    for (int i = 1; i <= 56; ++i) {
        for (int j = 1; j <= 56; ++j) {
            ASSERT_EQ(out[(i - 1) * 56 + (j - 1)], std::uint32_t(2 * i * 1000 + 2 * j));
        }
    }
}

// A same-size resample must be an exact copy. A single source pixel must be spread over all 3136 =
// 56 * 56 outputs by either resampler.
TEST(ResampleNearest, SameSizeCopiesAndOnePixelFillsEverything) {
    ColorList source(56 * 56);
    std::iota(source.begin(), source.end(), 7u);
    ColorList out;
    ASSERT_TRUE(ImageScaler().ResampleNearest(source, 56, 56, 56, 56, &out));
    EXPECT_EQ(out, source);
    for (auto resample : {&ImageScaler::ResampleNearest, &ImageScaler::ResampleAverage}) {
        ASSERT_TRUE((ImageScaler().*resample)(ColorList{0x123456}, 1, 1, 56, 56, &out));
        EXPECT_EQ(out, ColorList(3136, 0x123456));
    }
}

// Only the last column and the last row are white. An all-black result shows that neither
// resampler reads index 99 on either axis when shrinking 100 to 56.
TEST(Resample, HundredToFiftySixNeverReadsColumnOrRowHundred) {
    ColorList source(100 * 100, 0);
    for (int k = 0; k < 100; ++k) {
        source[k * 100 + 99] = 0xFFFFFF;  // column 100
        source[99 * 100 + k] = 0xFFFFFF;  // row 100
    }
    for (auto resample : {&ImageScaler::ResampleNearest, &ImageScaler::ResampleAverage}) {
        ColorList out;
        ASSERT_TRUE((ImageScaler().*resample)(source, 100, 100, 56, 56, &out));
        EXPECT_EQ(out, ColorList(56 * 56, 0));
    }
}

// The 4 x 4 source repeats one 2 x 2 block. In each output pixel's average the top-left counts
// once, its right and lower neighbours twice and the bottom-right four times, nine shares in all.
// Each channel is averaged on its own, and the output's top byte is zero.
TEST(ResampleAverage, FourByFourToTwoByTwoWeighsTheLastColumnAndRowDouble) {
    // Each 2 x 2 block: red 0, 30 / 60, 90; green and blue the same values reversed and halved;
    // a top byte that must be ignored.
    const std::uint32_t tl = 0xFF000000 | 0 | (90 << 8) | (45 << 16);
    const std::uint32_t tr = 0xFF000000 | 30 | (60 << 8) | (30 << 16);
    const std::uint32_t bl = 0xFF000000 | 60 | (30 << 8) | (15 << 16);
    const std::uint32_t br = 0xFF000000 | 90 | (0 << 8) | (0 << 16);
    ColorList source;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            source.push_back(r % 2 == 0 ? (c % 2 == 0 ? tl : tr) : (c % 2 == 0 ? bl : br));
    }
    ColorList out;
    ASSERT_TRUE(ImageScaler().ResampleAverage(source, 4, 4, 2, 2, &out));
    // red (0 + 2*30 + 2*60 + 4*90) / 9 = 60; green (90 + 120 + 60 + 0) / 9 = 30;
    // blue (45 + 60 + 30 + 0) / 9 = 15.
    EXPECT_EQ(out, ColorList(4, 60 | (30 << 8) | (15 << 16)));
}

// Expected first, second and last outputs of a one-row average. step scales the source values so
// that the integer division of each average shows in the result.
struct AverageCase {
    int from;
    int to;
    int step;  // red of source column c is c * step
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t last;
};

class AverageColumns : public testing::TestWithParam<AverageCase> {};

TEST_P(AverageColumns, SumTheSpanWithItsEndRepeated) {
    const AverageCase c = GetParam();
    ColorList out;
    ASSERT_TRUE(ImageScaler().ResampleAverage(Row(c.from, c.step), c.from, 1, c.to, 1, &out));
    ASSERT_EQ(out.size(), std::size_t(c.to));
    EXPECT_EQ(out[0], c.first);
    EXPECT_EQ(out[1], c.second);
    EXPECT_EQ(out.back(), c.last);
}

// For 4 to 2 with step 3 the row is 3, 6, 9, 12, and the first output counts column 2 twice: (3 +
// 6 + 6) / 3 = 5. The 100 to 56 case ends in 99, so column 100 stays unread here too.
INSTANTIATE_TEST_SUITE_P(
    Examples, AverageColumns,
    testing::Values(AverageCase{4, 2, 3, (3 + 6 + 6) / 3, (9 + 12 + 12) / 3, (9 + 12 + 12) / 3},
                    AverageCase{3, 2, 3, (3 + 3) / 2, (6 + 9) / 2, (6 + 9) / 2},
                    AverageCase{5, 2, 3, (3 + 6 + 6) / 3, (9 + 12 + 15) / 3, (9 + 12 + 15) / 3},
                    AverageCase{100, 56, 1, 1, (2 + 3) / 2, 99}, AverageCase{28, 56, 1, 1, 1, 28}));

// The resamplers are required to agree exactly when enlarging. 7 x 5 to 30 x 11 makes the ratios
// uneven on both axes.
TEST(ResampleAverage, EnlargingEqualsNearest) {
    ColorList source(7 * 5);
    std::iota(source.begin(), source.end(), 1u);
    ColorList nearest, average;
    ASSERT_TRUE(ImageScaler().ResampleNearest(source, 7, 5, 30, 11, &nearest));
    ASSERT_TRUE(ImageScaler().ResampleAverage(source, 7, 5, 30, 11, &average));
    EXPECT_EQ(average, nearest);
}

// Inputs both resamplers must refuse: a source shorter than sw * sh, a zero or negative side, and
// a 5000 x 5000 target named as past the picture limit.
struct FailureCase {
    const char* name;
    std::size_t entries;
    int sw, sh, dw, dh;
};

class ResampleFailure : public testing::TestWithParam<FailureCase> {};

// The destination starts with two entries, so a refused call that cleared or resized it would
// show.
TEST_P(ResampleFailure, LeavesTheDestinationAsItWas) {
    const FailureCase c = GetParam();
    const ColorList source(c.entries, 0x010203);
    for (auto resample : {&ImageScaler::ResampleNearest, &ImageScaler::ResampleAverage}) {
        ColorList out = {42, 43};
        EXPECT_FALSE((ImageScaler().*resample)(source, c.sw, c.sh, c.dw, c.dh, &out));
        EXPECT_EQ(out, (ColorList{42, 43}));
    }
}

// The last argument turns each case's name into the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Cases, ResampleFailure,
                         testing::Values(FailureCase{"ShortSource", 15, 4, 4, 2, 2},
                                         FailureCase{"EmptySource", 0, 1, 1, 2, 2},
                                         FailureCase{"SourceWidthZero", 16, 0, 4, 2, 2},
                                         FailureCase{"SourceHeightZero", 16, 4, 0, 2, 2},
                                         FailureCase{"TargetWidthZero", 16, 4, 4, 0, 2},
                                         FailureCase{"TargetHeightZero", 16, 4, 4, 2, 0},
                                         FailureCase{"BothSourceSidesNegative", 16, -2, -2, 2, 2},
                                         FailureCase{"BothTargetSidesNegative", 16, 4, 4, -2, -2},
                                         FailureCase{"TargetPastThePictureLimit", 16, 4, 4, 5000,
                                                     5000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WritePixels, MakesA24BitPictureTopRowFirst) {
    imaging::BitmapObject bitmap;
    // Seven entries for a 3 x 2 picture: the seventh lies past width * height and does not come
    // back from ReadPixels. ReadPixel(2, 0) giving 3 and (0, 1) giving 4 show that the list fills
    // the top row first, left to right.
    ASSERT_TRUE(ImageScaler().WritePixels(bitmap, {1, 2, 3, 4, 5, 6, 99}, 3, 2));
    EXPECT_EQ(bitmap.BitCount(), 24);
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.ReadPixel(2, 0), 3u);
    EXPECT_EQ(bitmap.ReadPixel(0, 1), 4u);
    ColorList back;
    ASSERT_TRUE(ImageScaler().ReadPixels(bitmap, &back));
    EXPECT_EQ(back, (ColorList{1, 2, 3, 4, 5, 6}));
}

// 3135 is one short of 56 * 56. Equal BMP bytes before and after show that refused writes neither
// resize nor repaint the 2 x 2 bitmap.
TEST(WritePixels, RefusesShortListsAndEmptySizesLeavingTheBitmap) {
    imaging::BitmapObject bitmap;
    ASSERT_TRUE(bitmap.CreateBlank(2, 2, 24));
    ASSERT_TRUE(bitmap.WritePixel(1, 1, 0x0000FF));
    const ByteSet before = bitmap.ToBmpBytes();
    EXPECT_FALSE(ImageScaler().WritePixels(bitmap, ColorList(3135, 5), 56, 56));
    EXPECT_FALSE(ImageScaler().WritePixels(bitmap, ColorList(10, 5), 0, 3));
    EXPECT_FALSE(ImageScaler().WritePixels(bitmap, ColorList(10, 5), -2, -2));
    EXPECT_EQ(bitmap.ToBmpBytes(), before);
}

// A bitmap that was never created has no pixels, so ReadPixels gives false and the list keeps its
// old entry.
TEST(ReadPixels, EmptyBitmapLeavesTheList) {
    imaging::BitmapObject bitmap;
    ColorList list = {7};
    EXPECT_FALSE(ImageScaler().ReadPixels(bitmap, &list));
    EXPECT_EQ(list, ColorList{7});
}

// A routine to run under the memory cap, given a prepared 4096 x 4096 picture and a one-pixel
// source. Each lambda uses only the argument it needs.
struct LargestListCase {
    const char* name;
    // Runs the routine on a 4096 x 4096 picture or, for resampling, from one pixel to that size.
    bool (*run)(imaging::BitmapObject& picture, const ColorList& onePixel, ColorList* list);
};

class LargestList : public testing::TestWithParam<LargestListCase> {};

// A list of the largest picture takes 64 MiB: with 16 MiB of address space to spare, the routine
// gives false and leaves the list, and nothing is thrown.
TEST_P(LargestList, WithoutTheMemoryFailsAndLeavesTheList) {
    if (!addressspace::CanBeLimited()) GTEST_SKIP() << "the address space cannot be limited here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, and the threadsafe style has that child run the test
    // afresh rather than fork. The picture and the one-pixel list are made before the cap, so only
    // the routine's own list meets it. Exit code 0 requires all four conditions.
    EXPECT_EXIT(
        {
            imaging::BitmapObject picture;
            const bool made = picture.CreateBlank(4096, 4096, 32);
            const ColorList onePixel = {0x123456};
            ColorList list = {7};
            const bool limited = addressspace::Limit(std::size_t{16} << 20);
            const bool done = GetParam().run(picture, onePixel, &list);
            std::_Exit(made && limited && !done && list == ColorList{7} ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Routines, LargestList,
    testing::Values(
        LargestListCase{"ReadPixels",
                        [](imaging::BitmapObject& picture, const ColorList&, ColorList* list) {
                            return ImageScaler().ReadPixels(picture, list);
                        }},
        LargestListCase{"ResampleNearest",
                        [](imaging::BitmapObject&, const ColorList& onePixel, ColorList* list) {
                            return ImageScaler().ResampleNearest(onePixel, 1, 1, 4096, 4096, list);
                        }},
        LargestListCase{"ResampleAverage",
                        [](imaging::BitmapObject&, const ColorList& onePixel, ColorList* list) {
                            return ImageScaler().ResampleAverage(onePixel, 1, 1, 4096, 4096, list);
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions are one-based (x, y) in a list of the given width. With width 3, (3, 2) is index (2 -
// 1) * 3 + (3 - 1) = 5, which holds 6. A zero coordinate or a position past the list's end reads
// 0.
TEST(ColorAtTest, InsideAndPastTheEnds) {
    const ImageScaler scaler;
    ColorList list = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(scaler.ColorAt(list, 3, 3, 2), 6u);
    EXPECT_EQ(scaler.ColorAt(list, 3, 1, 3), 0u);
    EXPECT_EQ(scaler.ColorAt(list, 3, 0, 1), 0u);
    EXPECT_EQ(scaler.ColorAt({}, 3, 1, 1), 0u);
    // Writes land only inside the list: (2, 1) replaces index 1. Row 3 of a two-row list and
    // position (0, 0) are ignored, and the list does not grow.
    scaler.SetColorAt(&list, 3, 2, 1, 20);
    scaler.SetColorAt(&list, 3, 1, 3, 30);
    scaler.SetColorAt(&list, 3, 0, 0, 40);
    EXPECT_EQ(list, (ColorList{1, 20, 3, 4, 5, 6}));
}

}  // namespace
