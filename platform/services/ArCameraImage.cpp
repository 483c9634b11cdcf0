/*
 * Wraps a service's pixel bytes as a picture description without copying them, and converts such a
 * picture to top-down RGBA8. The factories fill in plane 0 and its strides but do not compare the
 * buffer with the height. That check is left to hasPixels(), which tests each plane the format
 * uses against its byte count. toRgbaTopDown() runs it first, so its row loops can index the
 * planes with no further bounds tests.
 */
#include "platform/services/ArCameraImage.h"

#include <algorithm>
#include <cstring>

namespace flowlens {
namespace {

// With no usable pixels, plane 0 keeps its null data pointer, which is what later makes
// hasPixels() false; size, format and version are still recorded. The plane points into the
// caller's vector, so resizing or destroying that vector invalidates the image.
ArCameraImage packed(CameraImageFormat format, std::size_t bytesPerPixel, int width, int height,
                     const std::vector<std::uint8_t>* pixels, ImageRowOrder rows,
                     unsigned long long version) {
    ArCameraImage image;
    image.width = width;
    image.height = height;
    image.format = format;
    image.rows = rows;
    image.version = version;
    if (pixels != nullptr && !pixels->empty() && width > 0) {
        image.planes[0] =
            ArImagePlane{pixels->data(), pixels->size(),
                         static_cast<std::size_t>(width) * bytesPerPixel, bytesPerPixel};
    }
    return image;
}

// Whether a plane of `width` × `height` pixels of `sampleBytes` each lies inside its bytes. The
// strides are the backend's word: every product is checked by division before it is formed.
bool planeFits(const ArImagePlane& plane, int width, int height, std::size_t sampleBytes) {
    // These tests also protect the arithmetic below: both strides are non-zero before they divide,
    // and size - sampleBytes cannot wrap.
    if (plane.data == nullptr || width <= 0 || height <= 0 || plane.pixelStride < sampleBytes ||
        plane.rowStride == 0 || plane.size < sampleBytes) {
        return false;
    }
    const auto lastX = static_cast<std::size_t>(width) - 1;
    const auto lastY = static_cast<std::size_t>(height) - 1;
    if (lastX > (plane.size - sampleBytes) / plane.pixelStride) {
        return false;
    }
    const std::size_t rowBytes = lastX * plane.pixelStride + sampleBytes;
    // Rows never overlap: a row ends before the next one starts.
    if (lastY > 0 && rowBytes > plane.rowStride) {
        return false;
    }
    // The last row needs only its own bytes, not a full stride. With 3 one-byte pixels a row, 2
    // rows and a stride of 4, 7 bytes are enough: (7 - 3) / 4 = 1, which equals lastY.
    return lastY <= (plane.size - rowBytes) / plane.rowStride;
}

// Rounding up gives an odd last column or row its own chroma sample: for width 5 the size is 3,
// and pixel 4 reads sample 4 / 2 = 2.
int chromaSize(int size) {
    return (size + 1) / 2;
}

std::uint8_t clampByte(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

} // namespace

ArCameraImage ArCameraImage::rgba8(int width, int height, const std::vector<std::uint8_t>* pixels,
                                   ImageRowOrder rows, unsigned long long version) {
    return packed(CameraImageFormat::Rgba8, 4, width, height, pixels, rows, version);
}

ArCameraImage ArCameraImage::gray8(int width, int height, const std::vector<std::uint8_t>* pixels,
                                   ImageRowOrder rows, unsigned long long version) {
    return packed(CameraImageFormat::Gray8, 1, width, height, pixels, rows, version);
}

bool ArCameraImage::hasPixels() const {
    switch (format) {
    case CameraImageFormat::Rgba8:
        return planeFits(planes[0], width, height, 4);
    case CameraImageFormat::Gray8:
        return planeFits(planes[0], width, height, 1);
    case CameraImageFormat::Yuv420:
        // With interleaved chroma, a row ends at its last sample, not after a full pixel stride,
        // so a V plane that starts one byte into the shared bytes still fits.
        return planeFits(planes[0], width, height, 1) &&
               planeFits(planes[1], chromaSize(width), chromaSize(height), 1) &&
               planeFits(planes[2], chromaSize(width), chromaSize(height), 1);
    case CameraImageFormat::GpuTexture:
        return false;
    }
    return false;
}

bool toRgbaTopDown(const ArCameraImage& image, std::vector<std::uint8_t>& out) {
    // Must precede the resize: it leaves `out` untouched on failure and guarantees positive sizes,
    // so the casts and height - 1 - y cannot wrap.
    if (!image.hasPixels()) {
        return false;
    }
    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    out.resize(width * height * 4);
    // The source row of output row `y`.
    auto sourceRow = [&](std::size_t y) {
        return image.rows == ImageRowOrder::TopDown ? y : height - 1 - y;
    };
    const ArImagePlane& first = image.planes[0];
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* to = out.data() + y * width * 4;
        const std::size_t row = sourceRow(y);
        const std::uint8_t* from = first.data + row * first.rowStride;
        switch (image.format) {
        case CameraImageFormat::Rgba8:
            // At stride 4 the row's pixels are contiguous and one copy does; a larger stride has
            // gaps that must be skipped.
            if (first.pixelStride == 4) {
                std::memcpy(to, from, width * 4);
            } else {
                for (std::size_t x = 0; x < width; ++x) {
                    std::memcpy(to + x * 4, from + x * first.pixelStride, 4);
                }
            }
            break;
        case CameraImageFormat::Gray8:
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t v = from[x * first.pixelStride];
                to[x * 4 + 0] = v;
                to[x * 4 + 1] = v;
                to[x * 4 + 2] = v;
                to[x * 4 + 3] = 255;
            }
            break;
        case CameraImageFormat::Yuv420: {
            const ArImagePlane& u = image.planes[1];
            const ArImagePlane& v = image.planes[2];
            // Chroma follows the source row, not the output row, so flipped pictures keep luma and
            // chroma paired: at height 5, bottom-up, output row 0 reads luma row 4 and chroma row
            // 2.
            const std::uint8_t* uRow = u.data + (row / 2) * u.rowStride;
            const std::uint8_t* vRow = v.data + (row / 2) * v.rowStride;
            for (std::size_t x = 0; x < width; ++x) {
                // BT.601 video range in fixed point (8 fractional bits).
                const int c = (from[x * first.pixelStride] - 16) * 298;
                const int d = uRow[(x / 2) * u.pixelStride] - 128;
                const int e = vRow[(x / 2) * v.pixelStride] - 128;
                // Adding 128, half of 256, rounds before the shift. With neutral chroma, Y = 235
                // gives (219 * 298 + 128) >> 8 = 255, while Y = 255 gives 278 and needs the clamp.
                to[x * 4 + 0] = clampByte((c + 409 * e + 128) >> 8);
                to[x * 4 + 1] = clampByte((c - 100 * d - 208 * e + 128) >> 8);
                to[x * 4 + 2] = clampByte((c + 516 * d + 128) >> 8);
                to[x * 4 + 3] = 255;
            }
            break;
        }
        case CameraImageFormat::GpuTexture:
            return false;
        }
    }
    return true;
}

} // namespace flowlens
