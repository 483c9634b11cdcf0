#pragma once
// Conversions between the pictures the app passes around and the tracker's input.
#include "platform/services/ArCameraImage.h"

#include <opencv2/core.hpp>

namespace flowlens {

// The grey picture (rows top to bottom) the tracker reads, from the AR service's camera picture
// in whatever form the backend gave it (RGBA8, grey, YUV 4:2:0: its Y plane; either row order):
// the one conversion a picture goes through on its way to the tracker. An empty matrix when the
// picture has no pixels on the CPU (none, a GPU texture, or planes that do not fit their bytes).
cv::Mat grayFromCameraImage(const ArCameraImage& image);
// The grey picture of an RGBA8 picture stored bottom to top, tightly packed.
cv::Mat grayFromBottomUpRgba(const unsigned char* rgba, int width, int height);

} // namespace flowlens
