#include "platform/backends/vision/SurfaceAligner.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace flowlens {

namespace {

// Less of the marker than this share inside the picture leaves too little to align.
constexpr double kMinInside = 0.5;
// The reference is compared at one to two samples per pixel of the marker in the picture (its
// smallest size at least as wide as the marker there). Finer costs more and, in the two steps
// a followed picture gets, settles the perspective less well: on the rendered orbit the tilt's
// 95th percentile rose from 0.5° to 0.9° at two to four samples.
constexpr double kOversampling = 1.0;
// An update that moves no corner of the reference by more than this many of its pixels ends
// the alignment.
constexpr double kSettled = 0.01;
// Blocks of this many pixels a side at the size compared. A block counts as covered when its
// mean squared difference (the picture brought to the reference's brightness) is above all of:
// what a misalignment of kMisalignment pixels gives on its gradients (or of kSlip times the
// step just made, when that is larger), the noise of a picture (kNoise grey levels), kTypical
// times the median block's, and kMinCovered of the reference's spread. At most kMaxCovered of the
// blocks are left out, the most different first.
constexpr int kBlock = 8;
constexpr double kMisalignment = 1.0;
constexpr double kSlip = 1.5;
constexpr double kNoise = 6.0;
constexpr double kTypical = 4.0;
constexpr double kMinCovered = 0.15;
constexpr double kMaxCovered = 0.5;
// Less than this share of the blocks told covered is no thing lying on the marker.
constexpr double kMinThing = 0.08;

// From the pixels of a picture to those of its pyramid level `factor` times smaller: pyrDown's
// pixel x is centred on the larger picture's pixel 2x (its filter's centre), not between two.
cv::Matx33d scaleDown(double factor) {
    return {1.0 / factor, 0.0, 0.0, 0.0, 1.0 / factor, 0.0, 0.0, 0.0, 1.0};
}

double projectedWidth(const cv::Matx33d& h, cv::Size reference) {
    const auto at = [&](double x, double y) {
        const cv::Vec3d p = h * cv::Vec3d(x, y, 1.0);
        return cv::Point2d(p[0] / p[2], p[1] / p[2]);
    };
    const double w = reference.width - 0.5;
    const double v = reference.height - 0.5;
    return 0.5 * (cv::norm(at(w, -0.5) - at(-0.5, -0.5)) + cv::norm(at(w, v) - at(-0.5, v)));
}

// The warp of the parameters `p` (Baker and Matthews' homography parametrisation).
cv::Matx33d warpOf(const cv::Vec<double, 8>& p) {
    return {1.0 + p[0], p[2], p[4], p[1], 1.0 + p[3], p[5], p[6], p[7], 1.0};
}

} // namespace

SurfaceAligner::SurfaceAligner(const cv::Mat& reference, int minSide, int maxSide)
    : m_referenceSize(reference.size()) {
    CV_Assert(reference.type() == CV_8UC1 && !reference.empty());
    cv::Mat picture = reference;
    double factor = 1.0;
    while (true) {
        if (std::max(picture.cols, picture.rows) <= maxSide ||
            std::min(picture.cols, picture.rows) / 2 < minSide) {
            Level level;
            level.size = picture.size();
            level.factor = factor;
            // The parameters act on coordinates centred on the level and scaled to about ±1, so
            // that the eight of them are of like size and the Hessian well conditioned.
            const double half = 0.5 * std::max(picture.cols, picture.rows);
            const double cx = 0.5 * (picture.cols - 1);
            const double cy = 0.5 * (picture.rows - 1);
            const cv::Matx33d centred(half, 0.0, cx, 0.0, half, cy, 0.0, 0.0, 1.0);
            // Made by pyrDown, as the picture's pyramid is (see scaleDown).
            level.toReference =
                cv::Matx33d(factor, 0.0, 0.0, 0.0, factor, 0.0, 0.0, 0.0, 1.0) * centred;

            cv::Mat f, gx, gy;
            picture.convertTo(f, CV_32F);
            cv::Sobel(f, gx, CV_32F, 1, 0, 3, 0.125 * half, 0.0, cv::BORDER_REPLICATE);
            cv::Sobel(f, gy, CV_32F, 0, 1, 3, 0.125 * half, 0.0, cv::BORDER_REPLICATE);
            const std::size_t n = static_cast<std::size_t>(picture.total());
            level.intensity.resize(n);
            level.steepest.resize(n * 8);
            level.hessian = cv::Matx<double, 8, 8>::zeros();
            std::size_t i = 0;
            for (int y = 0; y < picture.rows; ++y) {
                const float* fr = f.ptr<float>(y);
                const float* gxr = gx.ptr<float>(y);
                const float* gyr = gy.ptr<float>(y);
                const double yn = (y - cy) / half;
                for (int x = 0; x < picture.cols; ++x, ++i) {
                    const double xn = (x - cx) / half;
                    const double dx = gxr[x];
                    const double dy = gyr[x];
                    const std::array<double, 8> sd{dx * xn,
                                                   dy * xn,
                                                   dx * yn,
                                                   dy * yn,
                                                   dx,
                                                   dy,
                                                   -xn * (dx * xn + dy * yn),
                                                   -yn * (dx * xn + dy * yn)};
                    for (int a = 0; a < 8; ++a) {
                        level.steepest[i * 8 + static_cast<std::size_t>(a)] =
                            static_cast<float>(sd[static_cast<std::size_t>(a)]);
                        for (int b = 0; b < 8; ++b) {
                            level.hessian(a, b) +=
                                sd[static_cast<std::size_t>(a)] * sd[static_cast<std::size_t>(b)];
                        }
                    }
                    level.intensity[i] = fr[x];
                    level.sum += fr[x];
                    level.sumSquares += static_cast<double>(fr[x]) * fr[x];
                }
            }
            level.blocksX = (picture.cols + kBlock - 1) / kBlock;
            level.blocksY = (picture.rows + kBlock - 1) / kBlock;
            const std::size_t blocks =
                static_cast<std::size_t>(level.blocksX) * static_cast<std::size_t>(level.blocksY);
            level.blockOf.resize(n);
            level.blockHessian.assign(blocks, cv::Matx<double, 8, 8>::zeros());
            level.blockGradient.assign(blocks, 0.0);
            for (int y = 0; y < picture.rows; ++y) {
                const float* gxr = gx.ptr<float>(y);
                const float* gyr = gy.ptr<float>(y);
                for (int x = 0; x < picture.cols; ++x) {
                    const std::size_t j = static_cast<std::size_t>(y) * picture.cols + x;
                    const int b = (y / kBlock) * level.blocksX + x / kBlock;
                    level.blockOf[j] = b;
                    const float* sd = &level.steepest[j * 8];
                    cv::Matx<double, 8, 8>& h = level.blockHessian[static_cast<std::size_t>(b)];
                    for (int a = 0; a < 8; ++a) {
                        for (int c = 0; c < 8; ++c) {
                            h(a, c) += static_cast<double>(sd[a]) * sd[c];
                        }
                    }
                    // The gradients per pixel of this size (the Sobel above is scaled to the
                    // parameters' coordinates, `half` pixels to one).
                    const double ux = gxr[x] / half;
                    const double uy = gyr[x] / half;
                    level.blockGradient[static_cast<std::size_t>(b)] += ux * ux + uy * uy;
                }
            }
            m_levels.push_back(std::move(level));
        }
        if (std::min(picture.cols, picture.rows) / 2 < minSide) {
            break;
        }
        cv::Mat next;
        cv::pyrDown(picture, next);
        picture = next;
        factor *= 2.0;
    }
}

std::optional<double> SurfaceAligner::align(const std::vector<cv::Mat>& pyramid, int levelStep,
                                            cv::Matx33d& homography, int iterations,
                                            double minCorrelation, const cv::Rect2f* visible,
                                            cv::Mat* cover, double* shown) const {
    if (pyramid.empty() || m_levels.empty() || levelStep < 1) {
        return std::nullopt;
    }
    const double width = projectedWidth(homography, m_referenceSize);
    // The smallest size of the reference that samples the marker's picture at least
    // `kOversampling` times per pixel (within the largest size kept), and the picture's level
    // that shows the marker at least that large (sampling it more coarsely than its pixels
    // would alias).
    std::size_t k = 0;
    while (k + 1 < m_levels.size() && m_levels[k + 1].size.width >= kOversampling * width) {
        ++k;
    }
    const Level& lv = m_levels[k];
    const int pictureLevels = static_cast<int>((pyramid.size() + levelStep - 1) / levelStep);
    int at = 0;
    while (at + 1 < pictureLevels && width / std::ldexp(1.0, at + 1) >= lv.size.width) {
        ++at;
    }
    const cv::Mat& picture =
        pyramid[static_cast<std::size_t>(at) * static_cast<std::size_t>(levelStep)];
    if (picture.type() != CV_8UC1 || picture.cols < 2 || picture.rows < 2) {
        return std::nullopt;
    }
    const cv::Matx33d toLevel = scaleDown(std::ldexp(1.0, at));
    cv::Matx33d warp = toLevel * homography * lv.toReference;

    // The part compared, in this level's pixels: all of it, or the part seen.
    int xLo = 0, xHi = lv.size.width - 1, yLo = 0, yHi = lv.size.height - 1;
    if (visible) {
        xLo = std::max(xLo, static_cast<int>(std::ceil(visible->x / lv.factor)));
        yLo = std::max(yLo, static_cast<int>(std::ceil(visible->y / lv.factor)));
        xHi =
            std::min(xHi, static_cast<int>(std::floor((visible->x + visible->width) / lv.factor)));
        yHi =
            std::min(yHi, static_cast<int>(std::floor((visible->y + visible->height) / lv.factor)));
        if (xHi < xLo || yHi < yLo) {
            return std::nullopt;
        }
    }
    const std::size_t compared =
        static_cast<std::size_t>(xHi - xLo + 1) * static_cast<std::size_t>(yHi - yLo + 1);
    const std::size_t n = lv.intensity.size();
    const std::size_t blocks = lv.blockHessian.size();
    std::vector<float> sampled(n);
    std::vector<unsigned char> inside(n);
    // Per block: pixels inside, and the sums of the picture, the reference and their products.
    struct Sums {
        double count = 0, i = 0, ii = 0, t = 0, tt = 0, it = 0;
    };
    std::vector<Sums> sums(blocks);
    std::vector<unsigned char> covered(blocks, 0);
    // The cell of the cover grid each block's centre lies in.
    const auto cellOf = [&](std::size_t b) {
        const int bx = static_cast<int>(b) % lv.blocksX;
        const int by = static_cast<int>(b) / lv.blocksX;
        const int cx =
            std::min(kCoverCells - 1, (bx * kBlock + kBlock / 2) * kCoverCells / lv.size.width);
        const int cy =
            std::min(kCoverCells - 1, (by * kBlock + kBlock / 2) * kCoverCells / lv.size.height);
        return cv::Point(cx, cy);
    };
    const bool knownCover = cover && cover->rows == kCoverCells && cover->cols == kCoverCells &&
                            cover->type() == CV_8UC1;
    if (knownCover) {
        for (std::size_t b = 0; b < blocks; ++b) {
            covered[b] = cover->at<unsigned char>(cellOf(b)) ? 1 : 0;
        }
    }
    const double maxX = picture.cols - 1;
    const double maxY = picture.rows - 1;
    const double half = 0.5 * std::max(lv.size.width, lv.size.height);
    const double cx = 0.5 * (lv.size.width - 1);
    const double cy = 0.5 * (lv.size.height - 1);
    std::optional<double> correlation;
    double used = 0.0;
    for (int step = 0; step < iterations; ++step) {
        // The picture under the warp at every pixel of the reference, and its sums per block.
        std::fill(sums.begin(), sums.end(), Sums{});
        std::size_t i = 0;
        for (int y = 0; y < lv.size.height; ++y) {
            const double yn = (y - cy) / half;
            // Homogeneous coordinates are linear along a row.
            double u = warp(0, 1) * yn + warp(0, 2) - warp(0, 0) * cx / half;
            double v = warp(1, 1) * yn + warp(1, 2) - warp(1, 0) * cx / half;
            double w = warp(2, 1) * yn + warp(2, 2) - warp(2, 0) * cx / half;
            const double du = warp(0, 0) / half, dv = warp(1, 0) / half, dw = warp(2, 0) / half;
            for (int x = 0; x < lv.size.width; ++x, ++i, u += du, v += dv, w += dw) {
                // Tested in double: a point far off the picture does not fit a float.
                const double pu = u / w;
                const double pv = v / w;
                if (!(w > 0.0) || !(pu >= 0.0 && pv >= 0.0 && pu < maxX && pv < maxY) || x < xLo ||
                    x > xHi || y < yLo || y > yHi) {
                    inside[i] = 0;
                    continue;
                }
                const float px = static_cast<float>(pu);
                const float py = static_cast<float>(pv);
                const int x0 = static_cast<int>(px);
                const int y0 = static_cast<int>(py);
                const float fx = px - static_cast<float>(x0);
                const float fy = py - static_cast<float>(y0);
                const unsigned char* r0 = picture.ptr<unsigned char>(y0) + x0;
                const unsigned char* r1 = r0 + picture.step[0];
                const float top =
                    static_cast<float>(r0[0]) + fx * static_cast<float>(r0[1] - r0[0]);
                const float bottom =
                    static_cast<float>(r1[0]) + fx * static_cast<float>(r1[1] - r1[0]);
                const float s = top + fy * (bottom - top);
                const float t = lv.intensity[i];
                sampled[i] = s;
                inside[i] = 1;
                Sums& b = sums[static_cast<std::size_t>(lv.blockOf[i])];
                b.count += 1.0;
                b.i += s;
                b.ii += static_cast<double>(s) * s;
                b.t += t;
                b.tt += static_cast<double>(t) * t;
                b.it += static_cast<double>(s) * t;
            }
        }
        // The brightness that brings the picture to the reference, from the blocks not covered.
        const auto brightness = [&](double& gain, double& offset, double& varT, double& r,
                                    double& count) {
            Sums all;
            for (std::size_t b = 0; b < blocks; ++b) {
                if (!covered[b]) {
                    all.count += sums[b].count;
                    all.i += sums[b].i;
                    all.ii += sums[b].ii;
                    all.t += sums[b].t;
                    all.tt += sums[b].tt;
                    all.it += sums[b].it;
                }
            }
            count = all.count;
            if (!(count > 0.0)) {
                return false;
            }
            const double meanI = all.i / count, meanT = all.t / count;
            const double varI = all.ii / count - meanI * meanI;
            varT = all.tt / count - meanT * meanT;
            if (!(varI > 1e-6) || !(varT > 1e-6)) {
                return false;
            }
            r = (all.it / count - meanI * meanT) / std::sqrt(varI * varT);
            gain = std::sqrt(varT / varI);
            offset = meanT - gain * meanI;
            return true;
        };
        double gain = 1.0, offset = 0.0, varT = 0.0, r = 0.0, count = 0.0;
        if (!brightness(gain, offset, varT, r, count)) {
            return std::nullopt;
        }
        if (count < kMinInside * static_cast<double>(compared)) {
            return std::nullopt;
        }
        used = count / static_cast<double>(compared);
        correlation = r;
        if (step == 0 && *correlation < minCorrelation) {
            return std::nullopt;
        }
        // The picture brought to the reference's mean and spread, minus the reference: the
        // enhanced correlation's error, which a change of brightness or contrast leaves alone.
        const float g = static_cast<float>(gain);
        const float o = static_cast<float>(offset);
        for (std::size_t j = 0; j < n; ++j) {
            sampled[j] = g * sampled[j] + o - lv.intensity[j];
        }
        // The Hessian over the pixels used: the blocks' shares of those not covered, less
        // their pixels outside.
        cv::Matx<double, 8, 8> hessian = cv::Matx<double, 8, 8>::zeros();
        bool anyCovered = false;
        for (std::size_t b = 0; b < blocks; ++b) {
            if (!covered[b]) {
                hessian += lv.blockHessian[b];
            } else {
                anyCovered = true;
            }
        }
        if (!anyCovered) {
            hessian = lv.hessian;
        }
        std::array<double, 8> rhs{};
        for (std::size_t row = 0; row < n;) {
            // In runs of a row's length, so that the float sums stay short.
            const std::size_t end = std::min(n, row + static_cast<std::size_t>(lv.size.width));
            std::array<float, 8> rb{};
            for (std::size_t j = row; j < end; ++j) {
                if (covered[static_cast<std::size_t>(lv.blockOf[j])]) {
                    continue;
                }
                const float* sd = &lv.steepest[j * 8];
                if (!inside[j]) {
                    for (int a = 0; a < 8; ++a) {
                        for (int c = a; c < 8; ++c) {
                            hessian(a, c) -= static_cast<double>(sd[a]) * sd[c];
                        }
                    }
                    continue;
                }
                const float e = sampled[j];
                for (std::size_t a = 0; a < 8; ++a) {
                    rb[a] += sd[a] * e;
                }
            }
            for (std::size_t a = 0; a < 8; ++a) {
                rhs[a] += rb[a];
            }
            row = end;
        }
        // Only the upper triangle had the pixels outside taken off.
        for (int a = 0; a < 8; ++a) {
            for (int c = 0; c < a; ++c) {
                hessian(a, c) = hessian(c, a);
            }
        }
        cv::Vec<double, 8> b(rhs.data());
        cv::Vec<double, 8> dp;
        if (!cv::solve(hessian, b, dp, cv::DECOMP_CHOLESKY)) {
            return std::nullopt;
        }
        const cv::Matx33d increment = warpOf(dp);
        warp = warp * increment.inv();
        warp *= 1.0 / warp(2, 2);
        if (!std::isfinite(warp(0, 0) + warp(1, 1) + warp(2, 0) + warp(2, 1))) {
            return std::nullopt;
        }
        // How far the update moved the reference's corners, in its pixels.
        double moved = 0.0;
        for (const cv::Vec3d& c :
             {cv::Vec3d(-1, -1, 1), cv::Vec3d(1, -1, 1), cv::Vec3d(1, 1, 1), cv::Vec3d(-1, 1, 1)}) {
            const cv::Vec3d q = increment * c;
            moved = std::max(moved, half * std::hypot(q[0] / q[2] - c[0], q[1] / q[2] - c[1]));
        }
        // The blocks covered from the next step on: what this step's brightness leaves of each
        // block's difference, against what a misalignment (at least as large as the step just
        // made) or noise would leave. Told after the step, from where it started, so that a
        // start a pixel or two off (a marker followed as it moves fast) is not taken for a
        // thing on it; the first step leaves out what the last picture found.
        std::vector<std::pair<double, std::size_t>> differing;
        std::vector<double> typical;
        for (std::size_t b = 0; b < blocks; ++b) {
            const Sums& q = sums[b];
            if (q.count < 1.0) {
                continue;
            }
            const double sse = gain * gain * q.ii + offset * offset * q.count + q.tt +
                               2.0 * gain * offset * q.i - 2.0 * gain * q.it - 2.0 * offset * q.t;
            const double mean = std::max(0.0, sse) / q.count;
            typical.push_back(mean);
            const double slip = std::max(kMisalignment, kSlip * moved);
            const double explained =
                slip * slip * lv.blockGradient[b] / std::max(1.0, q.count) + kNoise * kNoise;
            if (mean > explained && mean > kMinCovered * varT) {
                differing.emplace_back(mean, b);
            }
        }
        if (typical.empty()) {
            return std::nullopt;
        }
        std::nth_element(typical.begin(), typical.begin() + static_cast<long>(typical.size() / 2),
                         typical.end());
        const double median = typical[typical.size() / 2];
        std::sort(differing.rbegin(), differing.rend());
        std::fill(covered.begin(), covered.end(), 0);
        if (!cover) {
            differing.clear(); // nothing is told covered unless asked
        }
        const std::size_t most =
            static_cast<std::size_t>(kMaxCovered * static_cast<double>(typical.size()));
        std::size_t told = 0;
        for (std::size_t d = 0; d < differing.size() && d < most; ++d) {
            if (differing[d].first > kTypical * median) {
                covered[differing[d].second] = 1;
                ++told;
            }
        }
        // A few blocks scattered over the marker are its edges in a blurred or noisy picture,
        // not a thing lying on it: they stay in.
        if (static_cast<double>(told) < kMinThing * static_cast<double>(typical.size())) {
            std::fill(covered.begin(), covered.end(), 0);
        }
        if (moved < kSettled) {
            break;
        }
    }
    homography = toLevel.inv() * warp * lv.toReference.inv();
    homography *= 1.0 / homography(2, 2);
    if (cover) {
        *cover = cv::Mat::zeros(kCoverCells, kCoverCells, CV_8U);
        for (std::size_t b = 0; b < blocks; ++b) {
            if (covered[b]) {
                cover->at<unsigned char>(cellOf(b)) = 255;
            }
        }
    }
    if (shown) {
        *shown = used;
    }
    return correlation;
}

} // namespace flowlens
