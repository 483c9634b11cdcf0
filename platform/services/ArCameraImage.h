#pragma once
// The camera picture an AR service hands over (ArService::cameraImage()), in the form the
// backend has it: RGBA8, grey, YUV 4:2:0 planes (a phone camera's own form, planar or with
// interleaved chroma), or an opaque GPU texture; rows top to bottom or bottom to top. Nothing is
// converted on the way: each consumer converts once, into what it needs (the renderer into
// RGBA8 rows top down, toRgbaTopDown below; the marker tracker into grey).
//
// Ownership: the planes point into the service's memory and stay valid until the service's next
// update() (or until it is destroyed); a consumer copies what it keeps. Thread: frame thread.
// Failure: the sizes are the backend's word only; hasPixels() checks that every row of every
// plane lies inside the bytes given, and consumers read nothing of a picture that fails it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace flowlens {

enum class CameraImageFormat {
    Rgba8, // one plane, 4 bytes a pixel: R, G, B, A
    Gray8, // one plane, 1 byte a pixel
    // Three planes: Y at full size, U (Cb) and V (Cr) at half the width and height (rounded
    // up), BT.601 video range as phone cameras give it. Interleaved chroma (NV12, NV21) is U and V
    // with a pixel stride of 2 pointing into the same bytes.
    Yuv420,
    // No pixels on the CPU: `texture` names a texture of the backend's GPU context.
    GpuTexture,
};

enum class ImageRowOrder { TopDown, BottomUp };

struct ArImagePlane {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;        // bytes readable from `data`
    std::size_t rowStride = 0;   // bytes from the start of one row to the next
    std::size_t pixelStride = 1; // bytes from one pixel of a row to the next
};

struct ArCameraImage {
    int width = 0;
    int height = 0;
    CameraImageFormat format = CameraImageFormat::Rgba8;
    ImageRowOrder rows = ImageRowOrder::BottomUp;
    // Rgba8 and Gray8: planes[0]; Yuv420: Y, U, V.
    std::array<ArImagePlane, 3> planes{};
    // GpuTexture: the backend's texture (a GL texture name on a phone), for a renderer that
    // knows the backend. The renderer here and the tracker see no picture in it.
    std::uint64_t texture = 0;
    // Bumped whenever the picture changes, so that a consumer converts it again only then.
    unsigned long long version = 0;

    // A tightly packed RGBA8 picture in `pixels` (width × 4 bytes a row); none when `pixels` is
    // null or empty.
    static ArCameraImage rgba8(int width, int height, const std::vector<std::uint8_t>* pixels,
                               ImageRowOrder rows, unsigned long long version);
    // A tightly packed grey picture.
    static ArCameraImage gray8(int width, int height, const std::vector<std::uint8_t>* pixels,
                               ImageRowOrder rows, unsigned long long version);

    // Whether the picture has pixels on the CPU, and every plane's rows lie inside its bytes.
    bool hasPixels() const;
};

// The picture as RGBA8 rows top to bottom, tightly packed, into `out` (resized); false (and
// `out` left alone) when it has no pixels on the CPU. Grey is spread over R, G and B; YUV is
// turned into RGB with the BT.601 video-range matrix.
bool toRgbaTopDown(const ArCameraImage& image, std::vector<std::uint8_t>& out);

} // namespace flowlens
