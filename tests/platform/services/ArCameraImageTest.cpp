// The camera picture in the backend's own form: which pictures are trusted (every row of every
// plane inside the bytes given), and the renderer's conversion to RGBA8 rows top down.
#include "platform/services/ArCameraImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace flowlens {
namespace {

using Bytes = std::vector<std::uint8_t>;

ArImagePlane plane(const Bytes& bytes, std::size_t rowStride, std::size_t pixelStride = 1) {
    return ArImagePlane{bytes.data(), bytes.size(), rowStride, pixelStride};
}

ArCameraImage yuv(int width, int height, const Bytes& y, const Bytes& u, const Bytes& v,
                  std::size_t chromaStride, std::size_t chromaPixelStride = 1) {
    ArCameraImage image;
    image.width = width;
    image.height = height;
    image.format = CameraImageFormat::Yuv420;
    image.rows = ImageRowOrder::TopDown;
    image.planes = {plane(y, static_cast<std::size_t>(width)),
                    plane(u, chromaStride, chromaPixelStride),
                    plane(v, chromaStride, chromaPixelStride)};
    return image;
}

TEST(ArCameraImageTest, OnlyPicturesWhosePlanesFitTheirBytesHavePixels) {
    const Bytes rgba(4 * 3 * 4);
    const Bytes short_(4 * 3 * 4 - 1);
    const Bytes y(5 * 3);
    const Bytes chroma(3 * 2); // a 5 x 3 picture's chroma is 3 x 2
    const Bytes chromaShort(3 * 2 - 1);
    struct Case {
        std::string what;
        ArCameraImage image;
        bool expected;
    };
    ArCameraImage padded = ArCameraImage::rgba8(4, 3, &rgba, ImageRowOrder::TopDown, 1);
    padded.planes[0].rowStride = 12; // narrower than a row of 4 RGBA pixels
    ArCameraImage hugeStride = ArCameraImage::rgba8(4, 3, &rgba, ImageRowOrder::TopDown, 1);
    hugeStride.planes[0].rowStride = SIZE_MAX / 2;
    ArCameraImage hugePixel = ArCameraImage::rgba8(4, 3, &rgba, ImageRowOrder::TopDown, 1);
    hugePixel.planes[0].pixelStride = SIZE_MAX / 2;
    ArCameraImage texture;
    texture.width = 4;
    texture.height = 3;
    texture.format = CameraImageFormat::GpuTexture;
    texture.texture = 7;
    const std::vector<Case> cases = {
        {"RGBA8 packed", ArCameraImage::rgba8(4, 3, &rgba, ImageRowOrder::BottomUp, 1), true},
        {"RGBA8 a byte short", ArCameraImage::rgba8(4, 3, &short_, ImageRowOrder::BottomUp, 1),
         false},
        {"no pixels", ArCameraImage::rgba8(4, 3, nullptr, ImageRowOrder::BottomUp, 1), false},
        {"no size", ArCameraImage::rgba8(0, 3, &rgba, ImageRowOrder::BottomUp, 1), false},
        {"rows overlapping", padded, false},
        {"a row stride past the bytes", hugeStride, false},
        {"a pixel stride past the bytes", hugePixel, false},
        {"grey in RGBA's bytes", ArCameraImage::gray8(12, 4, &rgba, ImageRowOrder::TopDown, 1),
         true},
        {"YUV, odd sizes, chroma rounded up", yuv(5, 3, y, chroma, chroma, 3), true},
        {"YUV, a chroma plane a byte short", yuv(5, 3, y, chroma, chromaShort, 3), false},
        {"a GPU texture", texture, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.image.hasPixels(), c.expected) << c.what;
    }
}

TEST(ArCameraImageTest, RgbaAndGreyComeOutTopDownHonouringTheStrides) {
    // Two rows of two pixels, bottom row first, with two bytes of padding a row.
    const Bytes bottomUp = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0};
    ArCameraImage rgba = ArCameraImage::rgba8(2, 2, &bottomUp, ImageRowOrder::BottomUp, 1);
    rgba.planes[0].rowStride = 10;
    Bytes out;
    ASSERT_TRUE(toRgbaTopDown(rgba, out));
    EXPECT_EQ(out, (Bytes{11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3, 4, 5, 6, 7, 8}));

    // Grey every second byte (a pixel stride of 2), top row first.
    const Bytes grey = {10, 0, 20, 0, 30, 0, 40, 0};
    ArCameraImage g = ArCameraImage::gray8(2, 2, &grey, ImageRowOrder::TopDown, 1);
    g.planes[0].rowStride = 4;
    g.planes[0].pixelStride = 2;
    ASSERT_TRUE(toRgbaTopDown(g, out));
    EXPECT_EQ(out, (Bytes{10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255}));

    Bytes untouched = {9};
    EXPECT_FALSE(toRgbaTopDown(ArCameraImage{}, untouched));
    EXPECT_EQ(untouched, Bytes{9});
}

// A phone camera's YUV 4:2:0, planar (I420) and with interleaved chroma (NV12: U and V every
// second byte of one plane), gives the same colours: white, black, red and blue (BT.601 video
// range), each chroma sample shared by a 2 x 2 block.
TEST(ArCameraImageTest, YuvPlanarAndInterleavedGiveTheColoursOfBt601) {
    // A 4 x 2 picture, one chroma sample for each 2 x 2 block: the left block neutral (U V 128;
    // white Y 235 on the top row, black Y 16 below), the right block red (Y 81, U 90, V 240).
    const Bytes y = {235, 235, 81, 81, 16, 16, 81, 81};
    const Bytes u = {128, 90};
    const Bytes v = {128, 240};
    const Bytes nv12 = {128, 128, 90, 240};
    ArCameraImage planar = yuv(4, 2, y, u, v, 2);
    ArCameraImage interleaved = yuv(4, 2, y, nv12, nv12, 4, 2);
    interleaved.planes[2].data = nv12.data() + 1;
    interleaved.planes[2].size = nv12.size() - 1;
    const int expected[8][3] = {{255, 255, 255}, {255, 255, 255}, {255, 0, 0}, {255, 0, 0},
                                {0, 0, 0},       {0, 0, 0},       {255, 0, 0}, {255, 0, 0}};
    for (const ArCameraImage* image : {&planar, &interleaved}) {
        Bytes out;
        ASSERT_TRUE(toRgbaTopDown(*image, out));
        ASSERT_EQ(out.size(), 8u * 4u);
        for (int i = 0; i < 8; ++i) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_LE(std::abs(out[i * 4 + c] - expected[i][c]), 2)
                    << (image == &planar ? "I420" : "NV12") << " pixel " << i << " channel " << c;
            }
            EXPECT_EQ(out[i * 4 + 3], 255);
        }
    }
}

} // namespace
} // namespace flowlens
