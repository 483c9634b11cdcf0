#include "platform/backends/vision/PictureConversion.h"

#include <opencv2/imgproc.hpp>

namespace flowlens {
namespace {

// OpenCV only reads the pixels through these headers; the const_cast never writes.
cv::Mat planeHeader(const ArImagePlane& plane, int width, int height, int type) {
    const std::size_t step =
        height > 1 ? plane.rowStride : static_cast<std::size_t>(cv::Mat::AUTO_STEP);
    return cv::Mat(height, width, type, const_cast<std::uint8_t*>(plane.data), step);
}

// The plane's samples one to a pixel, `channels` bytes each, whatever its pixel stride.
cv::Mat packedPlane(const ArImagePlane& plane, int width, int height, int channels) {
    const int type = CV_8UC(channels);
    if (plane.pixelStride == static_cast<std::size_t>(channels)) {
        return planeHeader(plane, width, height, type);
    }
    cv::Mat packed(height, width, type);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = plane.data + static_cast<std::size_t>(y) * plane.rowStride;
        std::uint8_t* to = packed.ptr<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                to[x * channels + c] = from[static_cast<std::size_t>(x) * plane.pixelStride + c];
            }
        }
    }
    return packed;
}

} // namespace

cv::Mat grayFromBottomUpRgba(const unsigned char* rgba, int width, int height) {
    if (rgba == nullptr || width <= 0 || height <= 0) {
        return {};
    }
    // OpenCV only reads the pixels through this header; the const_cast never writes.
    const cv::Mat source(height, width, CV_8UC4, const_cast<unsigned char*>(rgba));
    cv::Mat gray;
    cv::cvtColor(source, gray, cv::COLOR_RGBA2GRAY);
    // Flipping in place touches only the new gray matrix, never the caller's pixels.
    cv::flip(gray, gray, 0);
    return gray;
}

cv::Mat grayFromCameraImage(const ArCameraImage& image) {
    if (!image.hasPixels()) {
        return {};
    }
    const ArImagePlane& plane = image.planes[0];
    cv::Mat gray;
    switch (image.format) {
    case CameraImageFormat::Rgba8:
        cv::cvtColor(packedPlane(plane, image.width, image.height, 4), gray, cv::COLOR_RGBA2GRAY);
        break;
    case CameraImageFormat::Gray8:
    case CameraImageFormat::Yuv420: // the luma plane is the grey picture
        packedPlane(plane, image.width, image.height, 1).copyTo(gray);
        break;
    case CameraImageFormat::GpuTexture:
        return {};
    }
    if (image.rows == ImageRowOrder::BottomUp) {
        cv::flip(gray, gray, 0);
    }
    return gray;
}

} // namespace flowlens
