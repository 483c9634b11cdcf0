#pragma once
// A dark square frame that leaves the picture with three of its sides seen, as a marker held
// close shows it: the middle side whole, from corner `a` to corner `b`, and the two sides at its
// ends until they leave the picture (through `towardsA` and `towardsB`, points on those sides'
// lines). The fourth side and its corners lie outside. OutlineFinder finds them.
//
// Thread: plain values, any thread.
#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace flowlens {

using Quad = std::array<cv::Point2f, 4>;

struct OpenFrame {
    cv::Point2f a;
    cv::Point2f b;
    cv::Point2f towardsA;
    cv::Point2f towardsB;

    // The whole frame as a rigid rectangle of `width` × `height` (any unit) would show through
    // a camera of `camera` (pixels of the same picture): the middle side taken as the width and
    // as the height, one quadrilateral each (one for a square), corners in OutlineFinder's
    // order. The sides' lines give the rectangle's directions, the middle side's corners its
    // place; the lens gives how far the unseen side lies. Nothing when the lines do not make a
    // rectangle in front of the camera.
    std::vector<Quad> completions(double width, double height, const cv::Matx33d& camera) const;
};

} // namespace flowlens
