/*
 * Tests BitmapObject, which keeps a BMP-style record (a 40-byte info header, an optional colour
 * table and bottom-up rows padded to 4 bytes) beside a drawing surface. Pixel writes go to the
 * surface and reach the record only through RefreshRecord or through ToBmpBytes and PixelBytes,
 * which copy the surface and clear the dirty flag. The tests build 24-bit files by hand with
 * Bmp24, check the layout at each depth, pixel access, loading from handles, from bytes and from
 * GBK-named files, and TempFile. Loading from bytes passes through a temporary file under TMPDIR,
 * which must not be left behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "imaging/BitmapObject.h"
#include "platform/codepage/CodePage.h"
#include "platform/files/TempFile.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/DeviceContext.h"
#include "tests/gdi/AddressSpaceLimit.h"
#include "tests/imaging/TempFolder.h"

using gdi::MakeColor;
using imaging::BitmapObject;

namespace {

// Little-endian read. The top byte is widened to uint32 before the 24-bit shift so the shift
// cannot reach the sign bit of an int.
std::uint32_t U32At(const ByteSet& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (std::uint32_t{bytes[at + 3]} << 24);
}

// A 24-bit BMP file of width x height whose pixel (x, y) is `colorOf(x, y)`, written by hand.
template <typename ColorOf>
ByteSet Bmp24(int width, int height, ColorOf colorOf) {
    // Rows are padded to a multiple of 4 bytes: width 3 gives 9 bytes, and (9 + 3) / 4 * 4 = 12.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    // 54 is the 14-byte file header plus the 40-byte info header. A 24-bit file has no colour
    // table.
    ByteSet file(54 + stride * height, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = (v >> (8 * i)) & 0xFF;
    };
    file[0] = 'B';
    file[1] = 'M';
    // Header fields by offset: 2 file size, 10 pixel offset, 14 info header size, 18 width, 22
    // height (positive, so rows run bottom-up), 26 planes, 28 bit depth.
    put32(2, static_cast<std::uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const gdi::ColorRef c = colorOf(x, y);
            // Rows are stored bottom-up, so y = 0 lands in the last row, and each pixel's bytes
            // are written in blue, green, red order.
            std::uint8_t* p = &file[54 + (height - 1 - y) * stride + 3 * x];
            p[0] = gdi::BlueOf(c);
            p[1] = gdi::GreenOf(c);
            p[2] = gdi::RedOf(c);
        }
    }
    return file;
}

struct TableEntry {
    const char* table;
    int entry;
    int red;
    int green;
    int blue;
};

class ColorTables : public testing::TestWithParam<TableEntry> {};

TEST_P(ColorTables, HoldTheListedColours) {
    const TableEntry e = GetParam();
    const BitmapObject bitmap;
    const std::string name = e.table;
    // Picks the 2-, 16- or 256-entry table by the case's name, and any other name falls to the 256
    // table.
    const ByteSet& table = name == "2"    ? bitmap.ColorTable2()
                           : name == "16" ? bitmap.ColorTable16()
                                          : bitmap.ColorTable256();
    // Entries are 4 bytes each, stored as blue, green, red and a zero byte.
    const std::size_t at = 4 * static_cast<std::size_t>(e.entry);
    EXPECT_EQ(ByteSet(table.begin() + at, table.begin() + at + 4),
              (ByteSet{std::uint8_t(e.blue), std::uint8_t(e.green), std::uint8_t(e.red), 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ColorTables,
    testing::Values(TableEntry{"2", 0, 0, 0, 0}, TableEntry{"2", 1, 255, 255, 255},
                    TableEntry{"16", 1, 128, 0, 0}, TableEntry{"16", 7, 128, 128, 128},
                    TableEntry{"16", 8, 192, 192, 192}, TableEntry{"16", 9, 255, 0, 0},
                    TableEntry{"16", 12, 0, 0, 255}, TableEntry{"16", 15, 255, 255, 255},
                    TableEntry{"256", 0, 0, 0, 0}, TableEntry{"256", 7, 192, 192, 192},
                    TableEntry{"256", 8, 192, 220, 192}, TableEntry{"256", 9, 166, 202, 240},
                    TableEntry{"256", 10, 64, 32, 0}, TableEntry{"256", 245, 160, 192, 192},
                    TableEntry{"256", 246, 255, 251, 240}, TableEntry{"256", 247, 160, 160, 164},
                    TableEntry{"256", 248, 128, 128, 128}, TableEntry{"256", 255, 255, 255, 255}));

TEST(ColorTablesSize, AreEightSixtyFourAnd1024Bytes) {
    const BitmapObject bitmap;
    // Entry counts times 4 bytes: 2 × 4, 16 × 4 and 256 × 4.
    EXPECT_EQ(bitmap.ColorTable2().size(), 8u);
    EXPECT_EQ(bitmap.ColorTable16().size(), 64u);
    EXPECT_EQ(bitmap.ColorTable256().size(), 1024u);
}

TEST(BmpImage, OneBlackPixelIs58Bytes) {
    BitmapObject bitmap;
    ASSERT_TRUE(bitmap.CreateBlank(1, 1, 24));
    // 58 = 54 header bytes + one row, in which 3 bytes of black pixel are padded to 4.
    const ByteSet expected = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                              40,  0,   0,  0, 1, 0, 0, 0, 1, 0, 0,  0, 1, 0,
                              24,  0,  // size, width, height, planes, depth
                              0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0,
                              0,   0,                       // compression ... y resolution
                              0,   0,   0,  0, 0, 0, 0, 0,  // colours used, important
                              0,   0,   0,  0};             // one row: pixel and padding
    EXPECT_EQ(bitmap.ToBmpBytes(), expected);
}

// The file image and the rows of the largest picture (4096 x 4096 at 32 bits) each take 64 MiB:
// with 16 MiB of address space to spare, both come back empty, and nothing is thrown.
TEST(BmpImage, WithoutTheMemoryForItIsEmpty) {
    if (!addressspace::CanBeLimited()) GTEST_SKIP() << "the address space cannot be limited here";
    // The threadsafe style runs the block in a freshly started child process. The limit is applied
    // only after the picture exists, so just the 64 MiB copies meet it, and std::_Exit reports the
    // result without running destructors.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            BitmapObject bitmap;
            const bool made = bitmap.CreateBlank(4096, 4096, 32);
            const bool limited = addressspace::Limit(std::size_t{16} << 20);
            const bool empty = bitmap.ToBmpBytes().empty() && bitmap.PixelBytes().empty();
            std::_Exit(made && limited && empty ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

struct LayoutCase {
    int width;
    int height;
    int bitCount;
    // Expected stride, colour table bytes, pixel offset in the file, and file size.
    int stride;
    int tableBytes;
    std::uint32_t offBits;
    std::uint32_t fileSize;
};

class RecordLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(RecordLayout, StrideTableAndOffsets) {
    const LayoutCase c = GetParam();
    BitmapObject bitmap;
    ASSERT_TRUE(bitmap.CreateBlank(c.width, c.height, c.bitCount));
    EXPECT_EQ(bitmap.Width(), c.width);
    EXPECT_EQ(bitmap.Height(), c.height);
    EXPECT_EQ(bitmap.BitCount(), c.bitCount);
    EXPECT_EQ(bitmap.RowStride(), c.stride);
    EXPECT_EQ(bitmap.ColorTableByteCount(), c.tableBytes);
    EXPECT_EQ(bitmap.PixelByteCount(), c.stride * c.height);
    // Pixel data follows the 40-byte record header and the colour table, and when there is no
    // table its address is null.
    EXPECT_EQ(bitmap.PixelAddress() - bitmap.RecordAddress(), 40 + c.tableBytes);
    if (c.tableBytes == 0) {
        EXPECT_EQ(bitmap.ColorTableAddress(), nullptr);
    } else {
        EXPECT_EQ(bitmap.ColorTableAddress() - bitmap.RecordAddress(), 40);
    }
    EXPECT_EQ(bitmap.SurfaceWidth(), c.width);
    EXPECT_EQ(bitmap.SurfaceHeight(), c.height);
    EXPECT_EQ(bitmap.SurfaceBitCount(), c.bitCount);

    const ByteSet image = bitmap.ToBmpBytes();
    ASSERT_EQ(image.size(), c.fileSize);
    EXPECT_EQ(U32At(image, 2), c.fileSize);
    EXPECT_EQ(U32At(image, 10), c.offBits);
    const ByteSet* table = c.bitCount == 1   ? &bitmap.ColorTable2()
                           : c.bitCount == 4 ? &bitmap.ColorTable16()
                           : c.bitCount == 8 ? &bitmap.ColorTable256()
                                             : nullptr;
    if (table) {
        EXPECT_EQ(ByteSet(image.begin() + 54, image.begin() + c.offBits), *table);
    }
    EXPECT_EQ(bitmap.PixelBytes(), ByteSet(image.begin() + c.offBits, image.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Depths, RecordLayout,
    testing::Values(LayoutCase{10, 2, 1, 4, 8, 62, 70}, LayoutCase{10, 2, 4, 8, 64, 118, 134},
                    LayoutCase{10, 2, 8, 12, 1024, 1078, 1102}, LayoutCase{3, 2, 16, 8, 0, 54, 70},
                    LayoutCase{3, 1, 24, 12, 0, 54, 66}, LayoutCase{56, 56, 24, 168, 0, 54, 9462},
                    LayoutCase{3, 2, 32, 12, 0, 54, 78}));

TEST(BuildRecord, RefusesOtherDepthsAndImpossibleSizesLeavingTheRecord) {
    BitmapObject bitmap;
    ASSERT_TRUE(bitmap.CreateBlank(2, 2, 8));
    const ByteSet before = bitmap.ToBmpBytes();
    // Rejects depths 2, 15 and 0, a zero width, a negative height and a picture larger than 4096
    // on a side. Each refusal must leave the earlier 2 × 2 record byte for byte as it was.
    for (auto [w, h, bits] :
         {std::tuple{2, 2, 2}, {2, 2, 15}, {2, 2, 0}, {0, 2, 24}, {2, -2, 24}, {5000, 5000, 24}}) {
        EXPECT_FALSE(bitmap.BuildRecord(w, h, bits)) << w << "x" << h << "@" << bits;
    }
    EXPECT_EQ(bitmap.ToBmpBytes(), before);
}

TEST(CreateBlank, RefusedDepthLeavesTheObjectEmpty) {
    BitmapObject bitmap;
    ASSERT_TRUE(bitmap.CreateBlank(2, 2, 24));
    // Unlike BuildRecord, a refused CreateBlank also throws away the picture it had before.
    EXPECT_FALSE(bitmap.CreateBlank(2, 2, 2));
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.GetDib(), nullptr);
    EXPECT_EQ(bitmap.SurfaceWidth(), 0);
    EXPECT_EQ(bitmap.ReadPixel(0, 0), gdi::kInvalidColor);
}

TEST(Pixels, WriteShowsInTheRecordRowCountedFromTheBottom) {
    BitmapObject bitmap;
    ASSERT_TRUE(bitmap.CreateBlank(3, 4, 24));
    ASSERT_TRUE(bitmap.WritePixel(2, 1, MakeColor(0x11, 0x22, 0x33)));
    EXPECT_TRUE(bitmap.IsDirty());
    const ByteSet image = bitmap.ToBmpBytes();
    EXPECT_FALSE(bitmap.IsDirty());
    // Row y = 1 of a 4-row picture is stored as row 4 − 1 − 1 = 2, so the offset is 54 + 2 × 12 +
    // 2 × 3 = 84, where the bytes appear in blue, green, red order.
    const std::size_t at = 54 + (4 - 1 - 1) * 12 + 2 * 3;
    EXPECT_EQ(ByteSet(image.begin() + at, image.begin() + at + 3), (ByteSet{0x33, 0x22, 0x11}));
    EXPECT_EQ(bitmap.ReadPixel(2, 1), MakeColor(0x11, 0x22, 0x33));
}

TEST(Pixels, OutsideReadsInvalidAndWritingClearsDirty) {
    BitmapObject bitmap;
    ASSERT_TRUE(bitmap.CreateBlank(3, 4, 24));
    for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, 4}, {0, -1}}) {
        EXPECT_EQ(bitmap.ReadPixel(x, y), 0xFFFFFFFFu);
        ASSERT_TRUE(bitmap.WritePixel(0, 0, MakeColor(1, 2, 3)));
        // The successful write just before sets the dirty flag, and a refused write outside the
        // picture clears it again.
        EXPECT_FALSE(bitmap.WritePixel(x, y, MakeColor(1, 2, 3)));
        EXPECT_FALSE(bitmap.IsDirty());
    }
    BitmapObject empty;
    EXPECT_EQ(empty.ReadPixel(0, 0), 0xFFFFFFFFu);
    EXPECT_FALSE(empty.WritePixel(0, 0, 0));
}

TEST(Pixels, RecordFollowsTheSurfaceOnlyWhenRefreshed) {
    BitmapObject bitmap;
    ASSERT_TRUE(bitmap.CreateBlank(1, 1, 32));
    ASSERT_TRUE(bitmap.WritePixel(0, 0, MakeColor(9, 8, 7)));
    // 32-bit pixels are stored blue, green, red, zero, so index 2 holds the red value 9 once it
    // has been copied.
    EXPECT_EQ(bitmap.PixelAddress()[2], 0) << "not yet copied";
    bitmap.RefreshRecord();
    EXPECT_EQ(bitmap.PixelAddress()[2], 9);
    EXPECT_TRUE(bitmap.IsDirty()) << "a refresh leaves Dirty alone";
    EXPECT_EQ(bitmap.PixelBytes(), (ByteSet{7, 8, 9, 0}));
    EXPECT_FALSE(bitmap.IsDirty());
}

TEST(LoadFromHandle, CopiesAtTheAskedDepthAndLeavesTheBitmap) {
    const gdi::BitmapHandle source = gdi::Bitmap::CreateCompatible(2, 1);
    source->SetPixel(0, 0, MakeColor(250, 250, 250));
    source->SetPixel(1, 0, MakeColor(130, 125, 128));
    BitmapObject bitmap;
    ASSERT_TRUE(bitmap.LoadFromHandle(source, 8));
    EXPECT_EQ(bitmap.BitCount(), 8);
    // Converting to 8 bits maps each colour to its nearest table entry, taking the lower index on
    // a tie, so the two pixels become entries 255 and 164 and the row pads to 4 bytes.
    EXPECT_EQ(bitmap.PixelBytes(), (ByteSet{255, 164, 0, 0})) << "nearest entries, lowest first";
    // With no depth given the copy is 32-bit and keeps the exact colour, and the source bitmap is
    // left unchanged.
    ASSERT_TRUE(bitmap.LoadFromHandle(source));
    EXPECT_EQ(bitmap.BitCount(), 32);
    EXPECT_EQ(bitmap.ReadPixel(1, 0), MakeColor(130, 125, 128));
    EXPECT_EQ(source->GetPixel(1, 0), MakeColor(130, 125, 128));
}

TEST(LoadFromHandle, RefusesNoBitmapOrOneInUseAndEndsEmpty) {
    BitmapObject bitmap;
    ASSERT_TRUE(bitmap.CreateBlank(2, 2, 24));
    EXPECT_FALSE(bitmap.LoadFromHandle(nullptr));
    EXPECT_EQ(bitmap.Width(), 0);

    const gdi::BitmapHandle inUse = gdi::Bitmap::CreateCompatible(2, 2);
    auto context = gdi::DeviceContext::Screen()->CreateCompatible();
    context->Select(inUse);
    ASSERT_TRUE(bitmap.CreateBlank(2, 2, 24));
    // A bitmap selected into a device context is refused, as are a null handle and depth 7, and
    // each refusal leaves the object empty.
    EXPECT_FALSE(bitmap.LoadFromHandle(inUse));
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_FALSE(bitmap.LoadFromHandle(gdi::Bitmap::CreateCompatible(2, 2), 7));
    EXPECT_EQ(bitmap.Width(), 0);
}

class LoadTest : public testing::Test {
protected:
    // temp_ is declared first, so it exists before tmpdir_ reads its path and outlives the
    // restored TMPDIR. Pointing TMPDIR at it lets tests see any temporary file left behind.
    TempFolder temp_;
    ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
};

TEST_F(LoadTest, BytesOfABmpLoadAtTheDisplayDepth) {
    BitmapObject bitmap;
    const ByteSet file = Bmp24(3, 2, [](int x, int y) { return MakeColor(x * 50, y * 100, 7); });
    ASSERT_TRUE(bitmap.LoadFromBytes(file));
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.BitCount(), 32);
    // The pixel at (2, 1) was written as (2 × 50, 1 × 100, 7). The load comes back at 32 bits.
    EXPECT_EQ(bitmap.ReadPixel(2, 1), MakeColor(100, 100, 7));
    EXPECT_EQ(bitmap.ReadPixel(0, 0), MakeColor(0, 0, 7));
    EXPECT_TRUE(temp_.Names().empty());
}

TEST_F(LoadTest, BytesThatAreNotABmpLeaveTheObjectEmpty) {
    BitmapObject bitmap;
    ASSERT_TRUE(bitmap.CreateBlank(4, 4, 24));
    // Empty bytes, a bare signature and 100 bytes of filler all fail, empty the object, and leave
    // no temporary file.
    for (const ByteSet& bytes : {ByteSet{}, ByteSet{'B', 'M'}, ByteSet(100, 0xAB)}) {
        EXPECT_FALSE(bitmap.LoadFromBytes(bytes));
        EXPECT_EQ(bitmap.Width(), 0);
        EXPECT_EQ(bitmap.Height(), 0);
        EXPECT_TRUE(temp_.Names().empty());
    }
}

TEST_F(LoadTest, UnwritableTemporaryFolderFailsTheLoad) {
    // A TMPDIR that names a missing folder means no temporary file can be made, so the load fails.
    ScopedEnv elsewhere("TMPDIR", (temp_.path() / "missing").string());
    BitmapObject bitmap;
    EXPECT_FALSE(bitmap.LoadFromBytes(Bmp24(1, 1, [](int, int) { return 0u; })));
    EXPECT_EQ(bitmap.Width(), 0);
}

TEST_F(LoadTest, FileOnDiskByGbkPath) {
    const std::string utf8 = (temp_.path() / "头像.bmp").string();
    const ByteSet file = Bmp24(2, 2, [](int x, int) { return MakeColor(x * 200, 0, 0); });
    std::FILE* out = std::fopen(utf8.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    BitmapObject bitmap;
    // The file is created under its UTF-8 name and loaded through the GBK form of the same path.
    // Pixel (1, 1) holds 1 × 200 red.
    ASSERT_TRUE(bitmap.LoadFromFile(codepage::GbkFromUtf8(utf8)));
    EXPECT_EQ(bitmap.ReadPixel(1, 1), MakeColor(200, 0, 0));
    EXPECT_FALSE(bitmap.LoadFromFile(codepage::GbkFromUtf8(utf8 + ".missing")));
    EXPECT_EQ(bitmap.Width(), 0);
}

// Loads that overlap in time each get their own file and their own picture.
TEST_F(LoadTest, OverlappingLoadsDoNotShareAFile) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            BitmapObject bitmap;
            // Each thread uses its own colour, so reading another thread's file would show a wrong
            // colour at (15, 15).
            const gdi::ColorRef color = MakeColor(t * 60, 255 - t * 60, 1);
            const ByteSet file = Bmp24(16, 16, [&](int, int) { return color; });
            for (int i = 0; i < kRounds; ++i) {
                if (!bitmap.LoadFromBytes(file) || bitmap.ReadPixel(15, 15) != color) ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_TRUE(temp_.Names().empty());
}

TEST(TempFileTest, ExclusiveOwnerOnlyUniqueAndGoneAfterwards) {
    TempFolder folder;
    const std::string prefix = "新位图操作类_载入位图";
    std::string firstPath;
    {
        files::TempFile first(folder.path().string() + "/", prefix, ".bmp");
        files::TempFile second(folder.path().string() + "/", prefix, ".bmp");
        ASSERT_TRUE(first.IsOpen());
        ASSERT_TRUE(second.IsOpen());
        EXPECT_NE(first.Path(), second.Path());
        firstPath = first.Path();
        const std::string name = std::filesystem::path(firstPath).filename().string();
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".bmp");
        // The name is the prefix, 6 more characters and ".bmp". The file is readable and writable
        // by its owner only, and is removed when the TempFile goes out of scope.
        EXPECT_EQ(name.size(), prefix.size() + 6 + 4);
        struct stat info {};
        ASSERT_EQ(::stat(firstPath.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(first.WriteAll("abc", 3));
        EXPECT_EQ(std::filesystem::file_size(firstPath), 3u);
    }
    EXPECT_FALSE(std::filesystem::exists(firstPath));
    EXPECT_TRUE(folder.Names().empty());

    // A missing folder gives a TempFile that is not open, has an empty path and refuses writes.
    files::TempFile nowhere((folder.path() / "missing").string() + "/", prefix, ".bmp");
    EXPECT_FALSE(nowhere.IsOpen());
    EXPECT_TRUE(nowhere.Path().empty());
    EXPECT_FALSE(nowhere.WriteAll("abc", 3));
}

}  // namespace
