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
    //
    // With `cover`, something lying on the marker is left out: the reference is compared in
    // blocks, and a block that differs from the picture far more than a small misalignment or
    // the picture's noise explain (and far more than the typical block) counts as covered, up
    // to half of them; the brightness and the correlation come from the rest. `cover` is a grid
    // of kCoverCells × kCoverCells over the reference (8-bit, nonzero where covered; empty for
    // none known): the cells covered in the last picture are left out of the first step's
    // brightness, and those covered in the last step are written back. Without it, every block
    // counts (a blurred picture's edges differ block by block too, and are better kept).
    // `shown` gets the share of the compared part that was used.
    std::optional<double> align(const std::vector<cv::Mat>& pyramid, int levelStep,
                                cv::Matx33d& homography, int iterations, double minCorrelation,
                                const cv::Rect2f* visible = nullptr, cv::Mat* cover = nullptr,
                                double* shown = nullptr) const;

    static constexpr int kCoverCells = 16;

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
        // The blocks the comparison leaves out when covered: each pixel's block, and per block
        // its share of the Hessian and the energy of the reference's gradients there.
        int blocksX = 0;
        int blocksY = 0;
        std::vector<int> blockOf;
        std::vector<cv::Matx<double, 8, 8>> blockHessian;
        std::vector<double> blockGradient;
    };

    std::vector<Level> m_levels;
    cv::Size m_referenceSize;
};

} // namespace flowlens
