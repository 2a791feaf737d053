#include "imaging/ScalePicture.h"

#include <new>

#include "automation/Automation.h"
#include "imaging/BitmapObject.h"
#include "imaging/ImageScaler.h"
#include "platform/com/Apartment.h"

namespace imaging {
namespace {

// The picture decoded and scaled, as a BMP file image; empty when the bytes do not decode, a size
// is refused, or the memory for a step cannot be had (each step says so by failing).
ByteSet Scaled(const ScalePictureArgs& args) {
    BitmapObject bitmap;
    const ImageScaler scaler;
    ByteSet image;
    try {
        image.assign(args.image.begin(), args.image.end());
    } catch (const std::bad_alloc&) {
        return {};
    }
    {
        // The picture object decodes the bytes and hands the picture back as a BMP file. It is
        // released before the apartment is left.
        const com::ApartmentScope apartment;
        automation::ObjectRef picture = automation::CreateObject(Text("StdPicture"));
        automation::CallMethod(picture, "Load", {std::move(image)});
        const ByteSet bmp = automation::CallMethod<ByteSet>(picture, "SaveAsFile");
        picture.Release();
        bitmap.LoadFromBytes(bmp);
    }

    ColorList source;
    ColorList target;
    if (!scaler.ReadPixels(bitmap, &source)) return {};
    const int sw = bitmap.Width();
    const int sh = bitmap.Height();
    const bool resampled =
        args.average.value_or(false)
            ? scaler.ResampleAverage(source, sw, sh, args.width, args.height, &target)
            : scaler.ResampleNearest(source, sw, sh, args.width, args.height, &target);
    if (!resampled) return {};
    // Each list goes as soon as it has served: with the picture and the result, each may take
    // 64 MiB.
    source = ColorList();
    if (!scaler.WritePixels(bitmap, target, args.width, args.height)) return {};
    target = ColorList();
    return bitmap.ToBmpBytes();
}

ByteSet OneBlackPixel() {
    BitmapObject bitmap;
    bitmap.CreateBlank(1, 1, 24);
    return bitmap.ToBmpBytes();
}

}  // namespace

ByteSet ScalePicture(const ScalePictureArgs& args) {
    try {
        ByteSet scaled = Scaled(args);
        return scaled.empty() ? OneBlackPixel() : scaled;
    } catch (const std::bad_alloc&) {
        // The allocations the steps leave to others: the automation layer's copy of the image
        // for the call, and the small objects (contexts, component objects) along the way.
        return {};
    }
}

}  // namespace imaging
