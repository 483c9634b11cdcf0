#include "platform/backends/vision/FocalEstimator.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace flowlens {

namespace {

// The grid: focal lengths of a vertical field of view from 120° to 10°, a step of 1.3 %.
constexpr double kWidestField = 120.0;
constexpr double kNarrowestField = 10.0;
constexpr int kSteps = 240;
// How sharply a corner is placed (pixels): a view's misfit is weighted by its size over this.
constexpr double kCornerNoise = 0.5;
// The pull towards the guess: the misfit of a focal length e times off the guess, in views'
// units (one view of a marker 100 pixels wide at a slant outweighs it by far).
constexpr double kPrior = 1.0;
// Settled when the views place the focal length within this share (one standard deviation).
constexpr double kSettled = 0.02;

double focalOf(double field, int height) {
    return height / (2.0 * std::tan(field * CV_PI / 360.0));
}

} // namespace

void FocalEstimator::reset(double guess, int height) {
    m_height = height;
    m_guess = guess;
    m_focal.resize(kSteps);
    const double low = std::log(focalOf(kWidestField, height));
    const double high = std::log(focalOf(kNarrowestField, height));
    for (int i = 0; i < kSteps; ++i) {
        m_focal[static_cast<std::size_t>(i)] = std::exp(low + (high - low) * i / (kSteps - 1));
    }
    m_total.assign(kSteps, 0.0);
}

std::vector<double> FocalEstimator::misfit(const std::vector<cv::Point2f>& plane,
                                           const std::vector<cv::Point2f>& picture) const {
    if (!started() || plane.size() != 4 || picture.size() != 4) {
        return {};
    }
    // A rectangle in front of a camera shows as a convex quadrilateral.
    if (!cv::isContourConvex(picture) || std::abs(cv::contourArea(picture)) < 1.0) {
        return {};
    }
    const cv::Matx33d h(cv::getPerspectiveTransform(plane, picture));
    if (!std::isfinite(cv::sum(cv::Mat(h))[0])) {
        return {};
    }
    // The two columns through a camera of focal length f: (h11/f, h21/f, h31) and (h12/f,
    // h22/f, h32). Their dot product and squared lengths are linear in 1/f².
    const double p1 = h(0, 0) * h(0, 0) + h(1, 0) * h(1, 0), q1 = h(2, 0) * h(2, 0);
    const double p2 = h(0, 1) * h(0, 1) + h(1, 1) * h(1, 1), q2 = h(2, 1) * h(2, 1);
    const double a = h(0, 0) * h(0, 1) + h(1, 0) * h(1, 1), b = h(2, 0) * h(2, 1);
    double width = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        width += 0.25 * cv::norm(picture[(i + 1) % 4] - picture[i]);
    }
    const double weight = (width / kCornerNoise) * (width / kCornerNoise);
    std::vector<double> out(m_focal.size());
    for (std::size_t i = 0; i < m_focal.size(); ++i) {
        const double w = 1.0 / (m_focal[i] * m_focal[i]);
        const double l1 = p1 * w + q1, l2 = p2 * w + q2;
        if (!(l1 > 0.0) || !(l2 > 0.0)) {
            return {};
        }
        const double cosine = (a * w + b) / std::sqrt(l1 * l2);
        const double lengths = (l1 - l2) / (l1 + l2);
        out[i] = weight * (cosine * cosine + lengths * lengths);
    }
    return out;
}

void FocalEstimator::add(const std::vector<double>& misfit) {
    if (misfit.size() != m_total.size()) {
        return;
    }
    for (std::size_t i = 0; i < m_total.size(); ++i) {
        m_total[i] += misfit[i];
    }
}

double FocalEstimator::best(const std::vector<double>* extra, double* curvature) const {
    if (!started()) {
        return m_guess;
    }
    const bool withExtra = extra && extra->size() == m_total.size();
    const double step = std::log(m_focal[1] / m_focal[0]);
    std::vector<double> total(m_total.size());
    for (std::size_t i = 0; i < total.size(); ++i) {
        const double off = std::log(m_focal[i] / m_guess);
        total[i] = m_total[i] + (withExtra ? (*extra)[i] : 0.0) + kPrior * off * off;
    }
    const std::size_t j =
        static_cast<std::size_t>(std::min_element(total.begin(), total.end()) - total.begin());
    if (j == 0 || j + 1 == total.size()) {
        if (curvature) {
            *curvature = 0.0;
        }
        return m_focal[j];
    }
    // A parabola through the least and its neighbours, in the logarithm of the focal length.
    const double second = total[j - 1] - 2.0 * total[j] + total[j + 1];
    const double shift = second > 0.0 ? 0.5 * (total[j - 1] - total[j + 1]) / second : 0.0;
    if (curvature) {
        *curvature = second / (step * step);
    }
    return m_focal[j] * std::exp(std::clamp(shift, -0.5, 0.5) * step);
}

double FocalEstimator::focalLength() const {
    return best(nullptr, nullptr);
}

double FocalEstimator::focalLengthWith(const std::vector<double>& extra) const {
    return best(&extra, nullptr);
}

bool FocalEstimator::settled() const {
    double curvature = 0.0;
    best(nullptr, &curvature);
    // The total misfit near its least is (x − x0)² / σ² in x = log f: its curvature is 2 / σ².
    return curvature > 2.0 / (kSettled * kSettled);
}

} // namespace flowlens
