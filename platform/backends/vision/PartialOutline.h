#pragma once
// Finds a framed marker whose frame is partly covered (a hand, a cup, the picture's edge): the
// outline OutlineFinder gives for it is then the visible part of the frame, cut off by the
// cover's edge, and no longer the whole frame. Each such quadrilateral is tried as the frame
// cut off on each side by each amount, in each turn; the picture inside tells which one it is.
//
// Thread: stateless; any thread.
#include "platform/backends/vision/MarkerModel.h"
#include "platform/backends/vision/OutlineFinder.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace flowlens {

struct PartialMatch {
    // From reference pixels to the picture's, for the whole marker.
    cv::Matx33d homography;
    // The part of the reference that was seen, in reference pixels.
    cv::Rect2f visible;
};

class PartialOutline {
public:
    // The best match of `model`'s frame among `quads` (OutlineFinder's partial outlines), or
    // nothing when none looks clearly like the reference in one turn only.
    static std::optional<PartialMatch> match(const MarkerModel& model,
                                             const std::vector<Quad>& quads, const cv::Mat& gray);
};

} // namespace flowlens
