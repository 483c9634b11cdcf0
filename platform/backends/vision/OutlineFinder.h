#pragma once
// Finds dark convex quadrilaterals in a picture: the printed border of a marker such as the
// generated ones (a black square frame on white paper), seen at any distance and slant. A
// second source of candidates beside the local features, for markers with such a border, whose
// repeated cells give the features little to tell apart.
//
// Thread: stateless; any thread.
#include "platform/backends/vision/OpenFrame.h"

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace flowlens {

class OutlineFinder {
public:
    // The outer outlines of dark regions that are quadrilaterals of at least `minSide` pixels a
    // side, corners refined to sub-pixel, in the order of the picture's corners of a marker seen
    // upright (clockwise on the screen); the largest first, at most `maxCount`.
    //
    // With `partial`, also the outlines that are not quadrilaterals themselves but whose convex
    // hull is one (a frame partly covered: its visible sides and the cover's edge), corners as
    // found, the largest first (those found only by a coarser fit of the hull after the others),
    // at most `maxPartial`.
    //
    // A frame that reaches beyond the picture with all four sides seen comes after the whole
    // ones, its corners where the sides' lines cross (some outside the picture, not refined);
    // with three sides seen it goes to `open` (when given), the longest four.
    static std::vector<Quad> find(const cv::Mat& gray, int minSide = 10, std::size_t maxCount = 24,
                                  std::vector<Quad>* partial = nullptr, std::size_t maxPartial = 6,
                                  std::vector<OpenFrame>* open = nullptr);
};

} // namespace flowlens
