#pragma once
// Conversions between the pictures the app passes around and the tracker's input.
#include "platform/services/ArService.h"

#include <opencv2/core.hpp>

namespace flowlens {

// The gray picture (rows top to bottom) of an RGBA8 picture stored bottom to top, as the AR
// service's camera picture is; an empty matrix when there are no pixels.
cv::Mat grayFromCameraImage(const ArCameraImage& image);
cv::Mat grayFromBottomUpRgba(const unsigned char* rgba, int width, int height);

} // namespace flowlens
