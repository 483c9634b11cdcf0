#pragma once
// The focal length of a camera nobody told the tracker about, from the markers it sees.
//
// A planar rectangle of known aspect seen through a pinhole camera gives a homography whose
// first two columns, brought back through the camera's matrix, are two rotation columns: at
// right angles and of one length. For a focal length f, how far they are from that (the cosine
// of their angle, and their lengths' relative difference) says how well f explains the view.
// Each view adds that misfit, weighted by how sharply its corners are placed (the marker's
// size in the picture), over a grid of focal lengths from a 10° to a 120° field of view; the
// estimate is the grid's least total misfit, with a weak pull towards the guess it starts
// from. A view face on says nothing about f (every f explains it) and changes nothing; views
// at a slant, as a marker moves about, settle it. The principal point is taken at the
// picture's centre, the pixels square, the lens free of distortion.
//
// Thread: one at a time.
#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace flowlens {

class FocalEstimator {
public:
    // Forgets every view: the estimate is `guess` (pixels) for pictures `height` pixels high.
    void reset(double guess, int height);
    bool started() const { return m_height > 0; }
    int height() const { return m_height; }

    // The misfit of one view at every focal length of the grid: the rectangle's corners in its
    // plane (any unit, its true aspect) and in the picture, relative to the principal point.
    // Empty when the corners are not a view of a rectangle in front of a camera.
    std::vector<double> misfit(const std::vector<cv::Point2f>& plane,
                               const std::vector<cv::Point2f>& picture) const;
    void add(const std::vector<double>& misfit);

    // The estimate from the views added, and from them and `extra` (a view not added).
    double focalLength() const;
    double focalLengthWith(const std::vector<double>& extra) const;
    // Whether the views tell the focal length to within a few percent.
    bool settled() const;

private:
    double best(const std::vector<double>* extra, double* curvature) const;

    int m_height = 0;
    double m_guess = 0.0;
    std::vector<double> m_focal; // the grid, increasing
    std::vector<double> m_total; // the views' misfit summed
};

} // namespace flowlens
