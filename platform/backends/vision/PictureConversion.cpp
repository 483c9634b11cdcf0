/*
 * Both functions produce a gray matrix of their own from packed RGBA bytes; the camera overload
 * checks the buffer's length first, while the raw-pointer one relies on its caller for that.
 */
#include "platform/backends/vision/PictureConversion.h"

#include <opencv2/imgproc.hpp>

namespace flowlens {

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
    if (image.pixels == nullptr ||
        image.pixels->size() < static_cast<std::size_t>(image.width) * image.height * 4) {
        return {};
    }
    return grayFromBottomUpRgba(image.pixels->data(), image.width, image.height);
}

} // namespace flowlens
