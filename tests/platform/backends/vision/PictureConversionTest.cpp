// The tracker's one conversion of a camera picture: whatever form the backend hands over, the
// tracker gets the same grey picture, rows top down.
#include "platform/backends/vision/PictureConversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace flowlens {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A small picture with a different grey in every pixel (and a colour that makes RGBA's weights
// matter), as RGBA8 top down.
constexpr int kWidth = 6;
constexpr int kHeight = 4;
Bytes topDownRgba() {
    Bytes rgba;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const auto v = static_cast<std::uint8_t>(10 * (y * kWidth + x));
            rgba.insert(rgba.end(), {v, static_cast<std::uint8_t>(255 - v), 40, 255});
        }
    }
    return rgba;
}

Bytes flipRows(const Bytes& bytes, std::size_t rowBytes) {
    Bytes flipped;
    for (std::size_t row = bytes.size() / rowBytes; row-- > 0;) {
        flipped.insert(flipped.end(), bytes.begin() + static_cast<std::ptrdiff_t>(row * rowBytes),
                       bytes.begin() + static_cast<std::ptrdiff_t>((row + 1) * rowBytes));
    }
    return flipped;
}

Bytes bytesOf(const cv::Mat& gray) {
    Bytes out;
    for (int y = 0; y < gray.rows; ++y) {
        out.insert(out.end(), gray.ptr<std::uint8_t>(y), gray.ptr<std::uint8_t>(y) + gray.cols);
    }
    return out;
}

TEST(PictureConversionTest, EveryFormGivesTheSameGreyPictureTopDown) {
    const Bytes topDown = topDownRgba();
    const Bytes bottomUp = flipRows(topDown, kWidth * 4);
    // The reference: the conversion the tracker has always made of the room's pictures.
    const Bytes expected = bytesOf(grayFromBottomUpRgba(bottomUp.data(), kWidth, kHeight));
    ASSERT_EQ(expected.size(), std::size_t(kWidth * kHeight));

    const ArCameraImage rgbaUp =
        ArCameraImage::rgba8(kWidth, kHeight, &bottomUp, ImageRowOrder::BottomUp, 1);
    const ArCameraImage rgbaDown =
        ArCameraImage::rgba8(kWidth, kHeight, &topDown, ImageRowOrder::TopDown, 1);
    EXPECT_EQ(bytesOf(grayFromCameraImage(rgbaUp)), expected);
    EXPECT_EQ(bytesOf(grayFromCameraImage(rgbaDown)), expected);

    // Grey as a webcam might give it, bottom up with padded rows.
    Bytes padded;
    const Bytes expectedUp = flipRows(expected, kWidth);
    for (int y = 0; y < kHeight; ++y) {
        padded.insert(padded.end(), expectedUp.begin() + y * kWidth,
                      expectedUp.begin() + (y + 1) * kWidth);
        padded.insert(padded.end(), {0, 0});
    }
    ArCameraImage grey = ArCameraImage::gray8(kWidth, kHeight, &padded, ImageRowOrder::BottomUp, 1);
    grey.planes[0].rowStride = kWidth + 2;
    EXPECT_EQ(bytesOf(grayFromCameraImage(grey)), expected);

    // YUV 4:2:0 from a phone: its Y plane is the grey picture; chroma does not change it.
    const Bytes chroma((kWidth / 2) * (kHeight / 2), 200);
    ArCameraImage yuv;
    yuv.width = kWidth;
    yuv.height = kHeight;
    yuv.format = CameraImageFormat::Yuv420;
    yuv.rows = ImageRowOrder::TopDown;
    yuv.planes = {ArImagePlane{expected.data(), expected.size(), kWidth, 1},
                  ArImagePlane{chroma.data(), chroma.size(), kWidth / 2, 1},
                  ArImagePlane{chroma.data(), chroma.size(), kWidth / 2, 1}};
    EXPECT_EQ(bytesOf(grayFromCameraImage(yuv)), expected);
}

TEST(PictureConversionTest, APictureWithoutPixelsOrWithTooFewBytesGivesNothing) {
    const Bytes rgba = topDownRgba();
    const Bytes cut(rgba.begin(), rgba.end() - 1);
    ArCameraImage texture;
    texture.width = kWidth;
    texture.height = kHeight;
    texture.format = CameraImageFormat::GpuTexture;
    EXPECT_TRUE(grayFromCameraImage(ArCameraImage{}).empty());
    EXPECT_TRUE(grayFromCameraImage(texture).empty());
    EXPECT_TRUE(
        grayFromCameraImage(ArCameraImage::rgba8(kWidth, kHeight, &cut, ImageRowOrder::TopDown, 1))
            .empty());
}

} // namespace
} // namespace flowlens
