/*
 * Exercises a picture object reached through automation calls made by name. Load takes the bytes
 * of an image file, the Type property tells whether a picture is held, and SaveAsFile gives the
 * held picture back as BMP bytes. Each test runs in its own COM apartment, opened in SetUp before
 * the object is created and closed in TearDown after the reference is released.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "automation/Automation.h"
#include "platform/com/Apartment.h"
#include "platform/gdi/BmpReader.h"
#include "tests/imaging/ImageFiles.h"

using automation::CallMethod;
using automation::GetProperty;
using automation::ObjectRef;

namespace {

class PictureObjectTest : public testing::Test {
protected:
    void SetUp() override {
        ComInitialize();
        picture_ = automation::CreateObject(Text("StdPicture"));
        ASSERT_FALSE(picture_.IsEmpty());
    }
    void TearDown() override {
        picture_.Release();
        ComUninitialize();
    }

    ObjectRef picture_;
};

TEST_F(PictureObjectTest, SavesADecodedPictureAsABmpFile) {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgb(1, 2, 3));
    image.setPixel(2, 1, qRgb(200, 100, 50));
    EXPECT_EQ(GetProperty<int>(picture_, "Type"), 0);
    // Type reads 0 before any load and 1 once a picture is decoded.
    EXPECT_TRUE(CallMethod<bool>(picture_, "Load", {imagefiles::Save(image, "PNG")}));
    EXPECT_EQ(GetProperty<int>(picture_, "Type"), 1);

    const ByteSet bmp = CallMethod<ByteSet>(picture_, "SaveAsFile");
    ASSERT_GT(bmp.size(), 54u);
    // Bytes 28 and 29 of a BMP file hold its bits-per-pixel field, so the ARGB source is expected
    // back as a 24-bit file.
    EXPECT_EQ(bmp[28], 24) << "bits per pixel";
    const gdi::BitmapHandle bitmap = gdi::DecodeBmp(bmp);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 3);
    EXPECT_EQ(bitmap->Height(), 2);
    EXPECT_EQ(bitmap->GetPixel(0, 0), gdi::MakeColor(1, 2, 3));
    EXPECT_EQ(bitmap->GetPixel(2, 1), gdi::MakeColor(200, 100, 50));
}

TEST_F(PictureObjectTest, DecodesOnlyJpegPngGifBmpAndWebP) {
    // Black and white, so that every format, XBM included, holds it whole.
    QImage image(5, 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setPixel(1, 2, qRgb(0, 0, 0));
    struct Case {
        const char* name;
        ByteSet file;
        bool decodes;
    } cases[] = {
        {"JPEG", imagefiles::Save(image, "JPEG"), true},
        {"PNG", imagefiles::Save(image, "PNG"), true},
        {"GIF", imagefiles::Gif1x1(0, 0, 0), true},
        {"BMP", imagefiles::Save(image, "BMP"), true},
        {"WebP", imagefiles::Save(image, "WEBP"), true},
        // Formats Qt itself reads, which an avatar is never sent as.
        {"XPM", imagefiles::Save(image, "XPM"), false},
        {"PPM", imagefiles::Save(image, "PPM"), false},
        {"XBM", imagefiles::Save(image, "XBM"), false},
    };
    // Every case loads into the same object in turn, so a refused format must also drop what the
    // previous case loaded: Type returns to 0 and SaveAsFile gives no bytes.
    for (const Case& c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.name << " cannot be written here";
        EXPECT_EQ(CallMethod<bool>(picture_, "Load", {c.file}), c.decodes) << c.name;
        EXPECT_EQ(GetProperty<int>(picture_, "Type"), c.decodes ? 1 : 0) << c.name;
        EXPECT_EQ(CallMethod<ByteSet>(picture_, "SaveAsFile").empty(), !c.decodes) << c.name;
    }
}

TEST_F(PictureObjectTest, FailedLoadDropsTheOldPicture) {
    ASSERT_TRUE(CallMethod<bool>(picture_, "Load", {imagefiles::Gif1x1(9, 9, 9)}));
    EXPECT_FALSE(CallMethod<bool>(picture_, "Load", {ByteSet{1, 2, 3}}));
    EXPECT_EQ(GetProperty<int>(picture_, "Type"), 0);
    EXPECT_TRUE(CallMethod<ByteSet>(picture_, "SaveAsFile").empty());
}

TEST_F(PictureObjectTest, UnusableCallsFail) {
    // Load with no argument or with text instead of bytes, and a call to Render, must give no
    // result at all rather than false.
    EXPECT_FALSE(automation::Invoke(picture_, "Load", com::InvokeKind::Method, {}).has_value());
    EXPECT_FALSE(
        automation::Invoke(picture_, "Load", com::InvokeKind::Method, {Text("abc")}).has_value());
    EXPECT_FALSE(automation::Invoke(picture_, "Render", com::InvokeKind::Method, {}).has_value());
}

}  // namespace
