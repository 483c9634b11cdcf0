#pragma once
// Aligns a marker's reference picture with a camera picture to sub-pixel accuracy, for the
// pictures in which the marker is followed: the homography from the optical flow is already
// within a pixel or two, and what is left to find is small.
//
// The alignment is inverse compositional Gauss-Newton on the homography (Baker and Matthews),
// with the intensities compared after removing their mean and scaling to the reference's
// spread, the criterion of the enhanced correlation that the full detection's refinement uses.
// Everything that depends on the reference only (its gradients, the steepest-descent images,
// their Hessian) is prepared once, at several sizes, so that an alignment costs a few samplings
// of the picture at the reference's size and no work on the picture's own pixels.
//
// Thread: immutable after construction; align() may be called from any thread.
#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace flowlens {

class SurfaceAligner {
public:
    // `reference` is 8-bit gray (the marker's working reference picture). It is prepared at
    // halved sizes down to about `minSide` pixels on its shorter side; sizes above `maxSide` on
    // the longer side are not used (they cost more than they add).
    explicit SurfaceAligner(const cv::Mat& reference, int minSide = 40, int maxSide = 110);

    // Refines `homography` (reference pixels → picture pixels, (0, 0) the centre of the top-left
    // pixel) in `pyramid`: the picture at level 0 and each next level half the size of the one
    // before, taken every `levelStep` entries (2 for an optical-flow pyramid with derivatives).
    // The picture level nearest the marker's size is sampled. At most `iterations` steps.
    // Returns the correlation of the two before the last step (−1 to 1), or nothing, leaving
    // `homography` unchanged, when too little of the marker lies in the picture, when the two
    // correlate by less than `minCorrelation` before the first step, or when the steps
    // diverge. With `visible` (reference pixels), only that part of the marker is compared
    // (the rest is covered).
    std::optional<double> align(const std::vector<cv::Mat>& pyramid, int levelStep,
                                cv::Matx33d& homography, int iterations, double minCorrelation,
                                const cv::Rect2f* visible = nullptr) const;

private:
    struct Level {
        cv::Size size;
        // Reference pixels per pixel of this level.
        double factor = 1.0;
        // From this level's pixels to the reference's.
        cv::Matx33d toReference;
        std::vector<float> intensity;
        // Eight per pixel: the derivatives of the intensity by the warp's eight parameters.
        std::vector<float> steepest;
        cv::Matx<double, 8, 8> hessian;
        double sum = 0.0;
        double sumSquares = 0.0;
    };

    std::vector<Level> m_levels;
    cv::Size m_referenceSize;
};

} // namespace flowlens
