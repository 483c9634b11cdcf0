#include "platform/backends/vision/MarkerModel.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace flowlens {

namespace {

// The working reference's longer side (a small picture comes as near as a whole factor of at
// least 2 brings it): enough detail for a marker seen from close by, small enough that
// preparing the features takes a few tens of milliseconds.
constexpr int kReferenceSide = 400;
// The marker sizes (relative to the working reference) and slants (the picture squeezed across
// one of three directions, as a tilt of about 57° shows it) whose features the model holds. The
// query's own pyramid covers a marker seen larger than the largest view.
constexpr double kViewScales[] = {0.7, 0.5, 0.35, 0.25, 0.17, 0.12};
constexpr double kSlant = 0.55;
// The directions of the squeeze, in degrees; a negative one is the view without a squeeze.
constexpr double kSlantAngles[] = {-1.0, 0.0, 60.0, 120.0};
// The small views are squeezed in twice as many directions: a marker seen small shows only a
// few tens of features, too few to lose those of a slant between two of the model's.
constexpr double kSmallView = 0.35;
constexpr double kSmallSlantAngles[] = {30.0, 90.0, 150.0};
constexpr int kFeaturesPerView = 220;
// The views of the reference blown out: brightened this much (saturating), at these sizes.
constexpr double kBrightView = 2.5;
constexpr double kBrightScales[] = {0.5, 0.25};
constexpr int kViewBorder = 32;

// Matches: the best match must be clearly better than the best one elsewhere on the picture.
constexpr float kRatio = 0.8f;
constexpr float kMaxDistance = 80.0f;
constexpr int kMinMatches = 10;
constexpr int kMinInliers = 10;
constexpr double kRansacThreshold = 4.0;
// Matches this close together, this many, make a place worth a closer look (pixels).
constexpr double kCrowdRadius = 40.0;
constexpr int kMinCrowd = 4;
// The candidate must look like the reference where it lies.
constexpr double kMinSimilarity = 0.5;
constexpr int kThumbnailSide = 48;
// A marker partly covered by something lying on it is told by the rest: the thumbnail in
// kCoverGrid × kCoverGrid cells, of which up to kMaxCovered are left out when their difference
// to the reference is kCoverFactor times the typical cell's and at least kMinCoverError (the
// mean squared difference of the two at unit spread; 2 is no likeness at all).
constexpr int kCoverGrid = 6;
constexpr double kMaxCovered = 0.4;
constexpr double kCoverFactor = 3.0;
constexpr double kMinCoverError = 0.6;
// A frame found by its outline must look like the reference clearly, and more so in its best
// turn than in any other.
constexpr double kOutlineMargin = 0.15;
constexpr int kMinRefineSide = 40;
// A homography from features is aligned with the reference before it is checked; its corners
// may move by this share of the marker's width (a followed one by less: it is close already).
constexpr int kDetectionRefineIterations = 10;
constexpr double kDetectionReach = 0.3;
// The part of a marker found by its features that looks like the reference is told cell by cell:
// the marker sampled at this size (its longer side), in a grid of this many cells a side; a cell
// agrees when it correlates with the reference's by this much, and tells nothing when the reference
// is plain there.
constexpr int kCellSide = 96;
constexpr int kCellGrid = 8;
constexpr double kMinCellCorrelation = 0.4;
constexpr double kMinCellSpread = 8.0;
// The alignment's template is at least this many times as wide as the marker in the picture
// (when the reference is that large): finer than the picture, it aligns the marker to a finer
// fraction of the picture's pixels.
constexpr double kRefineDetail = 1.5;
// Larger templates cost more than they add: the alignment is already well below a pixel.
constexpr int kMaxRefineSide = 110;
// The picture is evened out before it is aligned when its brightness across the marker varies
// by this share or more (less is easily a blurred picture against the sharp reference).
constexpr double kUnevenLight = 0.5;
// ... and that varying brightness leaves this share of one brightness's misfit, or less.
constexpr double kUnevenGain = 0.6;
// The straight motion blurs `refine` tries when asked to match the picture's: lengths in the
// picture's pixels (as aligned), and how many directions over a half turn.
constexpr double kBlurLengths[] = {1.5, 2.0, 3.0, 4.0, 5.5, 7.5, 10.0};
constexpr int kBlurAngles = 16;

cv::Mat toGray(const cv::Mat& image) {
    cv::Mat gray;
    switch (image.channels()) {
    case 1:
        gray = image;
        break;
    case 3:
        cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
        break;
    case 4:
        cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
        break;
    default:
        throw std::invalid_argument("marker picture: expected 1, 3 or 4 channels");
    }
    if (gray.depth() != CV_8U) {
        throw std::invalid_argument("marker picture: expected 8 bits per channel");
    }
    return gray;
}

cv::Point2f apply(const cv::Matx33d& h, cv::Point2f p) {
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    return {static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2])};
}

// From the pixels of a picture `factor` times smaller (pixel centres kept) to the full one.
cv::Matx33d scaleUp(double factor) {
    const double o = 0.5 * factor - 0.5;
    return {factor, 0.0, o, 0.0, factor, o, 0.0, 0.0, 1.0};
}

// From the pixels of a picture halved `times` times by cv::pyrDown to the full one. Each halving
// averages around the full picture's even pixels, (2x, 2y), not between them as a resize does:
// taking it as a resize would put everything found in the halved picture a quarter of its pixel
// up and to the left (half a full pixel), and more so with each further halving.
cv::Matx33d fromHalved(int times) {
    const double factor = std::ldexp(1.0, times);
    return {factor, 0.0, 0.0, 0.0, factor, 0.0, 0.0, 0.0, 1.0};
}

// A straight motion blur `length` pixels long along `angle` (radians), centred: the line's
// samples spread over the kernel's pixels bilinearly, summing to one.
cv::Mat lineKernel(double length, double angle) {
    const int half = static_cast<int>(std::ceil(length / 2.0)) + 1;
    cv::Mat k = cv::Mat::zeros(2 * half + 1, 2 * half + 1, CV_32F);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const int steps = std::max(8, static_cast<int>(std::ceil(length * 4.0)));
    for (int i = 0; i < steps; ++i) {
        const double t = ((i + 0.5) / steps - 0.5) * length;
        const double x = half + t * c;
        const double y = half + t * s;
        const int x0 = static_cast<int>(std::floor(x));
        const int y0 = static_cast<int>(std::floor(y));
        const auto fx = static_cast<float>(x - x0);
        const auto fy = static_cast<float>(y - y0);
        k.at<float>(y0, x0) += (1.0f - fx) * (1.0f - fy);
        k.at<float>(y0, x0 + 1) += fx * (1.0f - fy);
        k.at<float>(y0 + 1, x0) += (1.0f - fx) * fy;
        k.at<float>(y0 + 1, x0 + 1) += fx * fy;
    }
    k /= cv::sum(k)[0];
    return k;
}

// The normalised correlation of `a` and `b` over `mask`'s pixels; -1 when either is flat there.
double maskedCorrelation(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    cv::Mat da = a - cv::mean(a, mask)[0];
    cv::Mat db = b - cv::mean(b, mask)[0];
    // Detection calls this for many candidates a picture, mostly with the whole patch inside.
    if (cv::countNonZero(mask) < static_cast<int>(mask.total())) {
        const cv::Mat outside = mask == 0;
        da.setTo(0.0f, outside);
        db.setTo(0.0f, outside);
    }
    const double aa = da.dot(da);
    const double bb = db.dot(db);
    return aa > 1e-6 && bb > 1e-6 ? da.dot(db) / std::sqrt(aa * bb) : -1.0;
}

// A picture's pixel this bright (or brighter) is blown out: it tells nothing of the marker's
// brightness there.
constexpr int kBlownOut = 250;
// What the uneven lighting's fit costs a correlation (see litCorrelation).
constexpr double kLightCost = 0.15;

// A brightness that varies linearly across a picture: picture ≈ (g0 + g1 x + g2 y) · reference
// + offset, x and y from −1 to 1 across the picture, fitted by least squares to the pixels of
// a mask that are not blown out.
struct Lighting {
    cv::Vec4d k;                                 // g0, g1, g2, offset
    bool fitted = false;                         // false: too few pixels, or no solution
    int inside = 0;                              // the mask's pixels
    int blown = 0;                               // of them blown out
    double xLo = 1, xHi = -1, yLo = 1, yHi = -1; // the extent of the pixels fitted
    // What the fit leaves of the picture's squares, and what one brightness (g1 = g2 = 0)
    // leaves.
    double left = 0.0;
    double evenLeft = 0.0;

    double gain(double x, double y) const { return k[0] + k[1] * x + k[2] * y; }
};

Lighting fitLighting(const cv::Mat& picture, const cv::Mat& reference, const cv::Mat& mask) {
    Lighting l;
    // Regressors reference, x · reference, y · reference, 1.
    cv::Matx44d normal = cv::Matx44d::zeros();
    cv::Vec4d right(0, 0, 0, 0);
    double squares = 0.0;
    const double sx = 2.0 / std::max(1, picture.cols - 1);
    const double sy = 2.0 / std::max(1, picture.rows - 1);
    for (int y = 0; y < picture.rows; ++y) {
        const float* pa = picture.ptr<float>(y);
        const float* pb = reference.ptr<float>(y);
        const unsigned char* m = mask.ptr<unsigned char>(y);
        const double v = y * sy - 1.0;
        for (int x = 0; x < picture.cols; ++x) {
            if (!m[x]) {
                continue;
            }
            ++l.inside;
            if (pa[x] >= kBlownOut) {
                ++l.blown;
                continue;
            }
            const double u = x * sx - 1.0;
            l.xLo = std::min(l.xLo, u);
            l.xHi = std::max(l.xHi, u);
            l.yLo = std::min(l.yLo, v);
            l.yHi = std::max(l.yHi, v);
            const cv::Vec4d r(pb[x], u * pb[x], v * pb[x], 1.0);
            for (int i = 0; i < 4; ++i) {
                for (int j = i; j < 4; ++j) {
                    normal(i, j) += r[i] * r[j];
                }
                right[i] += r[i] * pa[x];
            }
            squares += static_cast<double>(pa[x]) * pa[x];
        }
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < i; ++j) {
            normal(i, j) = normal(j, i);
        }
    }
    const cv::Matx22d even(normal(0, 0), normal(0, 3), normal(3, 0), normal(3, 3));
    cv::Vec2d one;
    if (l.inside - l.blown < 16 || !cv::solve(normal, right, l.k, cv::DECOMP_CHOLESKY) ||
        !cv::solve(even, cv::Vec2d(right[0], right[3]), one, cv::DECOMP_CHOLESKY)) {
        return l;
    }
    l.fitted = true;
    l.left = squares - l.k.dot(right);
    l.evenLeft = squares - one[0] * right[0] - one[1] * right[3];
    return l;
}

// The normalised correlation of the picture `a` with the reference `b` lit unevenly: `b` under
// the brightness that fits `a` best (fitLighting), over `mask`'s pixels; -1 when either is flat
// there. A lamp to one side of the marker lights it so (the bench's 1 : 0.1 across it dropped
// the plain correlation under the checks'); where the picture is blown out, so is the
// reference so lit.
double litCorrelation(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    const Lighting light = fitLighting(a, b, mask);
    // A brightness that falls below nothing across the marker is no lighting, and a picture
    // mostly blown out leaves too little to fit one: plain then.
    if (!light.fitted || light.inside - light.blown < light.inside / 3 ||
        !(light.k[0] - std::abs(light.k[1]) - std::abs(light.k[2]) > 0.0)) {
        return maskedCorrelation(a, b, mask);
    }
    // The reference so lit, blown out where the picture would be.
    cv::Mat lit(b.size(), CV_32F);
    const double sx = 2.0 / std::max(1, b.cols - 1), sy = 2.0 / std::max(1, b.rows - 1);
    for (int y = 0; y < b.rows; ++y) {
        const float* pb = b.ptr<float>(y);
        float* out = lit.ptr<float>(y);
        for (int x = 0; x < b.cols; ++x) {
            out[x] = static_cast<float>(
                std::min(255.0, light.gain(x * sx - 1.0, y * sy - 1.0) * pb[x] + light.k[3]));
        }
    }
    // The lighting's three more degrees of freedom bring any patch nearer: they must earn it.
    return std::max(maskedCorrelation(a, b, mask), maskedCorrelation(a, lit, mask) - kLightCost);
}

// The gradients' structure tensor (xx, xy, yy) summed over `mask`.
cv::Vec3d structureTensor(const cv::Mat& image, const cv::Mat& mask) {
    cv::Mat gx, gy;
    cv::Sobel(image, gx, CV_32F, 1, 0);
    cv::Sobel(image, gy, CV_32F, 0, 1);
    cv::Mat m;
    mask.convertTo(m, CV_32F, 1.0 / 255.0);
    return {gx.mul(m).dot(gx), gx.mul(m).dot(gy), gy.mul(m).dot(gy)};
}

double signedArea(const std::vector<cv::Point2f>& q) {
    double a = 0.0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        const cv::Point2f& p = q[i];
        const cv::Point2f& n = q[(i + 1) % q.size()];
        a += static_cast<double>(p.x) * n.y - static_cast<double>(n.x) * p.y;
    }
    return 0.5 * a;
}

// The quadrilateral's bounding box grown by `margin` pixels on every side, inside the picture.
cv::Rect around(const std::vector<cv::Point2f>& q, int margin, cv::Size picture) {
    cv::Rect box = cv::boundingRect(q);
    box.x -= margin;
    box.y -= margin;
    box.width += 2 * margin;
    box.height += 2 * margin;
    return box & cv::Rect(0, 0, picture.width, picture.height);
}

// The projected picture's width in pixels (the mean of its top and bottom edges).
double projectedWidth(const std::vector<cv::Point2f>& q) {
    return 0.5 * (cv::norm(q[1] - q[0]) + cv::norm(q[2] - q[3]));
}

// The four nearest model descriptors of a query descriptor.
struct Nearest {
    int distance[4] = {1 << 20, 1 << 20, 1 << 20, 1 << 20};
    int index[4] = {-1, -1, -1, -1};
};

// Brute force over Hamming distances. On x86 it is built twice so that machines with a
// popcount instruction use it (without, each count is a dozen instructions); other targets
// (WebAssembly, ARM) always have one. Not under ThreadSanitizer: it instruments the clones'
// resolver, which the loader runs before the sanitizer's runtime is set up (a crash at start).
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
#define FLOWLENS_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define FLOWLENS_POPCOUNT_CLONES
#endif
FLOWLENS_POPCOUNT_CLONES void findNearest(const cv::Mat& query,
                                          const std::vector<std::uint64_t>& model,
                                          std::size_t modelCount, std::vector<Nearest>& out) {
    for (int qi = 0; qi < query.rows; ++qi) {
        std::uint64_t q[4];
        std::memcpy(q, query.ptr(qi), sizeof q);
        Nearest& n = out[static_cast<std::size_t>(qi)];
        for (std::size_t mi = 0; mi < modelCount; ++mi) {
            const std::uint64_t* m = model.data() + mi * 4;
            const int d = __builtin_popcountll(q[0] ^ m[0]) + __builtin_popcountll(q[1] ^ m[1]) +
                          __builtin_popcountll(q[2] ^ m[2]) + __builtin_popcountll(q[3] ^ m[3]);
            if (d >= n.distance[3]) {
                continue;
            }
            int k = 3;
            while (k > 0 && n.distance[k - 1] > d) {
                n.distance[k] = n.distance[k - 1];
                n.index[k] = n.index[k - 1];
                --k;
            }
            n.distance[k] = d;
            n.index[k] = static_cast<int>(mi);
        }
    }
}

// The part of the picture around the densest crowd of `points`, or an empty rectangle when no
// crowd is dense enough.
cv::Rect crowd(const std::vector<cv::Point2f>& points, cv::Size picture) {
    std::size_t best = 0;
    int bestCount = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        int count = 0;
        for (const cv::Point2f& p : points) {
            count += cv::norm(p - points[i]) <= kCrowdRadius ? 1 : 0;
        }
        if (count > bestCount) {
            bestCount = count;
            best = i;
        }
    }
    if (bestCount < kMinCrowd) {
        return {};
    }
    cv::Point2f centre(0.0f, 0.0f);
    for (const cv::Point2f& p : points) {
        if (cv::norm(p - points[best]) <= kCrowdRadius) {
            centre += p / static_cast<float>(bestCount);
        }
    }
    const int side = static_cast<int>(4 * kCrowdRadius);
    const cv::Rect region(cvRound(centre.x) - side / 2, cvRound(centre.y) - side / 2, side, side);
    return region & cv::Rect(0, 0, picture.width, picture.height);
}

} // namespace

MarkerModel::MarkerModel(const MarkerReference& reference) : m_index(reference.databaseIndex) {
    if (reference.image.empty() || reference.image.cols < 16 || reference.image.rows < 16) {
        throw std::invalid_argument("marker " + std::to_string(reference.databaseIndex) +
                                    ": the picture is empty or smaller than 16 pixels");
    }
    if (!(reference.width > 0.0f)) {
        throw std::invalid_argument("marker " + std::to_string(reference.databaseIndex) +
                                    ": the width must be greater than 0");
    }
    const cv::Mat gray = toGray(reference.image);
    const int longer = std::max(reference.image.cols, reference.image.rows);
    if (longer < kReferenceSide) {
        // A small picture (a generated marker) keeps its sharp cells when enlarged: by a whole
        // factor, each of its pixels an exact block, so that its edges stay where the printed
        // picture has them (nearest-neighbour enlarging by a fraction put them up to 0.7 pixels
        // off, on the same side everywhere, and every alignment with them). The factor nearest
        // to the working size, and at least 2: a picture left smaller than that lacks the
        // detail a marker seen close and steep needs.
        const int factor = std::max(
            2, static_cast<int>(std::lround(static_cast<double>(kReferenceSide) / longer)));
        // The exact variant samples at pixel centres: whole blocks, never a pixel short.
        cv::resize(gray, m_gray, cv::Size(gray.cols * factor, gray.rows * factor), 0, 0,
                   cv::INTER_NEAREST_EXACT);
    } else {
        // A photograph is averaged, to a size given in pixels: the picture's full extent maps
        // onto the reference's (see corners()).
        const double scale = static_cast<double>(kReferenceSide) / longer;
        cv::resize(gray, m_gray,
                   cv::Size(std::max(1, static_cast<int>(std::lround(gray.cols * scale))),
                            std::max(1, static_cast<int>(std::lround(gray.rows * scale)))),
                   0, 0, cv::INTER_AREA);
    }
    m_width = reference.width;
    // The printed picture's aspect, not the rounded reference's.
    m_height = reference.width * static_cast<float>(reference.image.rows) /
               static_cast<float>(reference.image.cols);

    cv::Ptr<cv::ORB> orb =
        cv::ORB::create(kFeaturesPerView, 1.2f, 1, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 12);
    std::vector<cv::Mat> descriptors;
    // The views of `base` at the sizes `scales`, upright and (with `slants`) slanted.
    const auto addViews = [&](const cv::Mat& base, const auto& scales, bool slants) {
        for (double s : scales) {
            cv::Mat scaled;
            cv::resize(base, scaled, cv::Size(), s, s, s < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
            // Softened before it is squeezed, so that the squeeze does not alias.
            cv::Mat soft;
            cv::GaussianBlur(scaled, soft, cv::Size(0, 0), 0.8);
            std::vector<double> angles(std::begin(kSlantAngles), std::end(kSlantAngles));
            if (!slants) {
                angles = {-1.0};
            } else if (s <= kSmallView) {
                angles.insert(angles.end(), std::begin(kSmallSlantAngles),
                              std::end(kSmallSlantAngles));
            }
            for (double angle : angles) {
                // The view: `scaled` squeezed across the direction `angle` (none for a negative
                // one), then moved so that it starts after the border.
                cv::Matx22d m(1.0, 0.0, 0.0, 1.0);
                if (angle >= 0.0) {
                    const double c = std::cos(angle * CV_PI / 180.0);
                    const double n = std::sin(angle * CV_PI / 180.0);
                    m = cv::Matx22d(c * c * kSlant + n * n, c * n * (kSlant - 1.0),
                                    c * n * (kSlant - 1.0), n * n * kSlant + c * c);
                }
                cv::Point2d low(1e9, 1e9), high(-1e9, -1e9);
                for (const cv::Point2d corner :
                     {cv::Point2d(-0.5, -0.5), cv::Point2d(scaled.cols - 0.5, -0.5),
                      cv::Point2d(-0.5, scaled.rows - 0.5),
                      cv::Point2d(scaled.cols - 0.5, scaled.rows - 0.5)}) {
                    const cv::Vec2d p = m * cv::Vec2d(corner.x, corner.y);
                    low = cv::Point2d(std::min(low.x, p[0]), std::min(low.y, p[1]));
                    high = cv::Point2d(std::max(high.x, p[0]), std::max(high.y, p[1]));
                }
                const cv::Matx23d toView(m(0, 0), m(0, 1), kViewBorder - 0.5 - low.x, m(1, 0),
                                         m(1, 1), kViewBorder - 0.5 - low.y);
                const cv::Size size(static_cast<int>(std::ceil(high.x - low.x)) + 2 * kViewBorder,
                                    static_cast<int>(std::ceil(high.y - low.y)) + 2 * kViewBorder);
                cv::Mat view;
                cv::warpAffine(angle >= 0.0 ? soft : scaled, view, toView, size, cv::INTER_LINEAR,
                               cv::BORDER_REPLICATE);
                std::vector<cv::KeyPoint> keypoints;
                cv::Mat d;
                orb->setMaxFeatures(
                    std::max(60, static_cast<int>(kFeaturesPerView * std::sqrt(s))));
                orb->detectAndCompute(view, cv::noArray(), keypoints, d);
                cv::Matx23d fromView;
                cv::invertAffineTransform(toView, fromView);
                for (const cv::KeyPoint& k : keypoints) {
                    const cv::Vec3d v(k.pt.x, k.pt.y, 1.0);
                    const cv::Vec2d p = fromView * v;
                    m_points.emplace_back(static_cast<float>((p[0] + 0.5) / s - 0.5),
                                          static_cast<float>((p[1] + 0.5) / s - 0.5));
                }
                if (!d.empty()) {
                    descriptors.push_back(d);
                }
            }
            if (s >= kSmallView && slants) {
                m_largeViewFeatures = m_points.size();
            }
        }
    };
    addViews(m_gray, kViewScales, true);
    // A photograph seen in a bright light is blown out over its lighter half, where its
    // features lose the comparisons they are made of (both pixels white): views of it so, too.
    // (A marker of black and white only looks the same blown out.)
    cv::Mat midTones;
    cv::inRange(m_gray, cv::Scalar(48), cv::Scalar(207), midTones);
    if (4 * static_cast<std::size_t>(cv::countNonZero(midTones)) > m_gray.total()) {
        cv::Mat bright;
        m_gray.convertTo(bright, CV_8U, kBrightView);
        addViews(bright, kBrightScales, false);
    }
    if (!descriptors.empty()) {
        cv::vconcat(descriptors, m_descriptors);
    }
    // Packed for the matcher's popcounts: ORB's descriptors are 32 bytes.
    m_packed.resize(static_cast<std::size_t>(m_descriptors.rows) * 4);
    for (int r = 0; r < m_descriptors.rows; ++r) {
        std::memcpy(m_packed.data() + static_cast<std::size_t>(r) * 4, m_descriptors.ptr(r), 32);
    }

    const double thumbScale =
        static_cast<double>(kThumbnailSide) / std::max(m_gray.cols, m_gray.rows);
    cv::Mat thumb;
    cv::resize(m_gray, thumb, cv::Size(), thumbScale, thumbScale, cv::INTER_AREA);
    thumb.convertTo(m_thumbnail, CV_32F);
    // The longer side at kCellSide, and every cell at least two pixels across however narrow
    // the picture.
    const double cellScale = static_cast<double>(kCellSide) / std::max(m_gray.cols, m_gray.rows);
    const cv::Size cellSize(std::max(2 * kCellGrid, cvRound(m_gray.cols * cellScale)),
                            std::max(2 * kCellGrid, cvRound(m_gray.rows * cellScale)));
    cv::Mat cells;
    cv::resize(m_gray, cells, cellSize, 0, 0,
               cellSize.width < m_gray.cols ? cv::INTER_AREA : cv::INTER_LINEAR);
    cells.convertTo(m_cells, CV_32F);

    findOutline();

    cv::Mat level = m_gray;
    while (true) {
        m_refinePyramid.push_back(level);
        if (std::min(level.cols, level.rows) / 2 < kMinRefineSide) {
            break;
        }
        cv::Mat next;
        cv::pyrDown(level, next);
        level = next;
    }
}

void MarkerModel::findOutline() {
    // The bounding box of the dark pixels is the frame when a band inside its edges is dark.
    const cv::Mat dark = m_gray < 100;
    const cv::Rect box = cv::boundingRect(dark);
    if (box.width < m_gray.cols / 2 || box.height < m_gray.rows / 2) {
        return;
    }
    const int band = std::max(2, std::min(box.width, box.height) / 25);
    const cv::Rect inner(box.x + band, box.y + band, box.width - 2 * band, box.height - 2 * band);
    const int ring = box.area() - inner.area();
    const int darkInRing = cv::countNonZero(dark(box)) - cv::countNonZero(dark(inner));
    if (darkInRing < 0.95 * ring) {
        return;
    }
    // Each edge to a fraction of a pixel: the dark share of the pixels across it, from the
    // grey levels of the paper outside and the frame inside, along the middle half of the side.
    const auto edge = [&](bool vertical, bool start) {
        const int along0 = (vertical ? box.y : box.x) + (vertical ? box.height : box.width) / 4;
        const int along1 = along0 + (vertical ? box.height : box.width) / 2;
        const int first = vertical ? box.x : box.y;
        const int last = first + (vertical ? box.width : box.height) - 1;
        const int limit = (vertical ? m_gray.cols : m_gray.rows) - 1;
        const int step = start ? 1 : -1; // towards the inside
        const int boundary = start ? first : last;
        auto mean = [&](int across) {
            across = std::clamp(across, 0, limit);
            double sum = 0.0;
            for (int a = along0; a < along1; ++a) {
                sum += vertical ? m_gray.at<unsigned char>(a, across)
                                : m_gray.at<unsigned char>(across, a);
            }
            return sum / std::max(1, along1 - along0);
        };
        const double paper = mean(boundary - 2 * step);
        const double frame = mean(boundary + 2 * step);
        if (paper - frame < 40.0) {
            // No paper outside (the frame reaches the picture's edge): the pixels' own edge.
            return static_cast<float>(boundary - 0.5 * step);
        }
        // The dark share of the three pixels around the boundary: 2 when the edge lies on the
        // boundary pixel's outer side, less as it lies further in.
        double share = 0.0;
        for (int k = -1; k <= 1; ++k) {
            share += std::clamp((paper - mean(boundary + k * step)) / (paper - frame), 0.0, 1.0);
        }
        return static_cast<float>(boundary + (1.5 - share) * step);
    };
    const float x0 = edge(true, true);
    const float y0 = edge(false, true);
    const float x1 = edge(true, false);
    const float y1 = edge(false, false);
    m_outline = std::array<cv::Point2f, 4>{cv::Point2f(x0, y0), cv::Point2f(x1, y0),
                                           cv::Point2f(x1, y1), cv::Point2f(x0, y1)};
}

std::optional<cv::Matx33d>
MarkerModel::detectOutline(const std::vector<std::array<cv::Point2f, 4>>& quads,
                           const cv::Mat& gray, double minSimilarity) const {
    if (!m_outline) {
        return std::nullopt;
    }
    // The picture is compared with the reference whole; only when no frame looks like it so,
    // again with what clearly differs left out (something lying on the marker): leaving out
    // the cells an outline's small misalignment shows brings the other turns nearer.
    std::optional<cv::Matx33d> found = outlineTurn(quads, gray, minSimilarity, false);
    return found ? found : outlineTurn(quads, gray, minSimilarity, true);
}

std::optional<cv::Matx33d>
MarkerModel::outlineTurn(const std::vector<std::array<cv::Point2f, 4>>& quads, const cv::Mat& gray,
                         double minSimilarity, bool allowCover) const {
    const auto score = [&](const cv::Mat& patch, const cv::Mat& inside) {
        return allowCover ? coverCorrelation(patch, inside) : correlation(patch, inside);
    };
    const std::vector<cv::Point2f> from(m_outline->begin(), m_outline->end());
    std::optional<cv::Matx33d> best;
    double bestScore = minSimilarity;
    const bool square = m_thumbnail.cols == m_thumbnail.rows;
    for (const auto& quad : quads) {
        // Every turn of the frame fits; the picture inside tells which one is upright. The
        // frame itself looks alike in every turn, so the best must stand out.
        double scores[4];
        cv::Matx33d homographies[4];
        cv::Mat patch, inside;
        for (int turn = 0; turn < 4; ++turn) {
            std::vector<cv::Point2f> to(4);
            for (int i = 0; i < 4; ++i) {
                to[static_cast<std::size_t>(i)] = quad[static_cast<std::size_t>((i + turn) % 4)];
            }
            homographies[turn] = cv::Matx33d(cv::getPerspectiveTransform(from, to));
            scores[turn] = -1.0;
            if (!plausible(homographies[turn], gray.size())) {
                continue;
            }
            if (!square) {
                scores[turn] =
                    sample(gray, homographies[turn], patch, inside) ? score(patch, inside) : -1.0;
                patch.release();
            } else if (patch.empty()) {
                // A square picture: one sample, turned, serves the other three turns.
                if (!sample(gray, homographies[turn], patch, inside)) {
                    break;
                }
                scores[turn] = score(patch, inside);
            } else {
                cv::Mat turned, turnedInside;
                const cv::RotateFlags flags[] = {cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180,
                                                 cv::ROTATE_90_CLOCKWISE};
                cv::rotate(patch, turned, flags[turn - 1]);
                cv::rotate(inside, turnedInside, flags[turn - 1]);
                scores[turn] = score(turned, turnedInside);
            }
        }
        const int top = static_cast<int>(std::max_element(scores, scores + 4) - scores);
        double second = -1.0;
        for (int turn = 0; turn < 4; ++turn) {
            if (turn != top) {
                second = std::max(second, scores[turn]);
            }
        }
        if (scores[top] > bestScore && scores[top] - second >= kOutlineMargin) {
            bestScore = scores[top];
            best = homographies[top];
        }
    }
    return best;
}

std::vector<cv::Point2f> MarkerModel::corners() const {
    const float w = static_cast<float>(m_gray.cols) - 0.5f;
    const float h = static_cast<float>(m_gray.rows) - 0.5f;
    return {{-0.5f, -0.5f}, {w, -0.5f}, {w, h}, {-0.5f, h}};
}

cv::Point3f MarkerModel::markerPoint(cv::Point2f p) const {
    const float u = (p.x + 0.5f) / static_cast<float>(m_gray.cols);
    const float v = (p.y + 0.5f) / static_cast<float>(m_gray.rows);
    return {(u - 0.5f) * m_width, 0.0f, (0.5f - v) * m_height};
}

bool MarkerModel::plausible(const cv::Matx33d& h, cv::Size image) const {
    std::vector<cv::Point2f> q;
    for (const cv::Point2f& c : corners()) {
        const cv::Vec3d p = h * cv::Vec3d(c.x, c.y, 1.0);
        if (!(p[2] > 1e-9)) {
            return false;
        }
        q.emplace_back(static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2]));
    }
    if (!cv::isContourConvex(q) || signedArea(q) * signedArea(corners()) <= 0.0) {
        return false;
    }
    double shortest = 1e30, longest = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        const double side = cv::norm(q[(i + 1) % 4] - q[i]);
        shortest = std::min(shortest, side);
        longest = std::max(longest, side);
    }
    const double diagonal = std::hypot(image.width, image.height);
    return shortest >= 8.0 && longest <= 8.0 * diagonal && longest <= 12.0 * shortest;
}

bool MarkerModel::sample(const cv::Mat& gray, const cv::Matx33d& homography, cv::Mat& patch,
                         cv::Mat& inside) const {
    return sample(gray, homography, m_thumbnail.size(), patch, inside);
}

bool MarkerModel::sample(const cv::Mat& gray, const cv::Matx33d& homography, cv::Size size,
                         cv::Mat& patch, cv::Mat& inside) const {
    std::vector<cv::Point2f> q;
    bool allInside = true;
    for (const cv::Point2f& c : corners()) {
        q.push_back(apply(homography, c));
        allInside = allInside && q.back().x >= 0.0f && q.back().y >= 0.0f &&
                    q.back().x <= static_cast<float>(gray.cols - 1) &&
                    q.back().y <= static_cast<float>(gray.rows - 1);
    }
    const cv::Rect box = around(q, 2, gray.size());
    if (box.width < 4 || box.height < 4) {
        return false;
    }
    // Compare at about the thumbnail's size: halve the marker's surroundings while the marker is
    // much larger, so that the sampling does not alias.
    cv::Mat source = gray(box);
    cv::Matx33d h = cv::Matx33d(1.0, 0.0, -box.x, 0.0, 1.0, -box.y, 0.0, 0.0, 1.0) * homography;
    double width = projectedWidth(q);
    while (width > 3.0 * size.width && source.cols > 16 && source.rows > 16) {
        cv::Mat half;
        cv::pyrDown(source, half);
        source = half;
        h = fromHalved(1).inv() * h;
        width *= 0.5;
    }
    const cv::Matx33d toThumb = h * scaleUp(static_cast<double>(m_gray.cols) / size.width);
    cv::warpPerspective(source, patch, toThumb, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_REPLICATE);
    patch.convertTo(patch, CV_32F);
    if (allInside) {
        inside = cv::Mat(size, CV_8U, cv::Scalar(255));
    } else {
        const cv::Mat ones(source.size(), CV_8U, cv::Scalar(255));
        cv::warpPerspective(ones, inside, toThumb, size, cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                            cv::BORDER_CONSTANT, cv::Scalar(0));
    }
    return true;
}

double MarkerModel::correlation(const cv::Mat& patch, const cv::Mat& inside,
                                const cv::Mat& compared) const {
    const double total = compared.empty() ? static_cast<double>(inside.total())
                                          : static_cast<double>(cv::countNonZero(compared));
    const double insideFraction = total > 0.0 ? cv::countNonZero(inside) / total : 0.0;
    if (insideFraction < 0.5) {
        return -1.0;
    }
    // A marker partly off the picture (or covered) shows less to tell it by, so it must look
    // more like the reference where it is seen: at half of it inside, by 0.71 for a 0.5.
    const double r = litCorrelation(patch, m_thumbnail, inside);
    return r > -1.0 ? r * std::sqrt(insideFraction) : -1.0;
}

double MarkerModel::uncoveredCorrelation(const cv::Mat& patch, cv::Mat& inside) const {
    // Per cell, the sums of the two over its pixels inside: every picture a detection looks at
    // compares many candidates, each in four turns, so this is one pass over the thumbnail.
    struct Cell {
        int x0, y0, x1, y1;
        double n = 0, a = 0, aa = 0, b = 0, bb = 0, ab = 0;
        double error = 0.0;
        bool kept = true;
    };
    Cell cells[kCoverGrid * kCoverGrid];
    Cell all{0, 0, patch.cols, patch.rows};
    for (int gy = 0; gy < kCoverGrid; ++gy) {
        for (int gx = 0; gx < kCoverGrid; ++gx) {
            Cell& c = cells[gy * kCoverGrid + gx];
            c.x0 = gx * patch.cols / kCoverGrid;
            c.x1 = (gx + 1) * patch.cols / kCoverGrid;
            c.y0 = gy * patch.rows / kCoverGrid;
            c.y1 = (gy + 1) * patch.rows / kCoverGrid;
            for (int y = c.y0; y < c.y1; ++y) {
                const float* pa = patch.ptr<float>(y);
                const float* pb = m_thumbnail.ptr<float>(y);
                const unsigned char* in = inside.ptr<unsigned char>(y);
                for (int x = c.x0; x < c.x1; ++x) {
                    if (in[x]) {
                        const double va = pa[x], vb = pb[x];
                        c.n += 1.0;
                        c.a += va;
                        c.aa += va * va;
                        c.b += vb;
                        c.bb += vb * vb;
                        c.ab += va * vb;
                    }
                }
            }
            all.n += c.n;
            all.a += c.a;
            all.aa += c.aa;
            all.b += c.b;
            all.bb += c.bb;
            all.ab += c.ab;
        }
    }
    if (!(all.n > 0.0)) {
        return -1.0;
    }
    // Each cell's mean squared difference of the two brought to zero mean and unit spread over
    // all the pixels inside.
    const double ma = all.a / all.n, mb = all.b / all.n;
    const double sa = std::sqrt(std::max(0.0, all.aa / all.n - ma * ma));
    const double sb = std::sqrt(std::max(0.0, all.bb / all.n - mb * mb));
    if (!(sa > 1e-3) || !(sb > 1e-3)) {
        return -1.0;
    }
    std::vector<double> errors;
    std::vector<Cell*> order;
    for (Cell& c : cells) {
        if (c.n > 0.0) {
            // Σ ((a − ma)/sa − (b − mb)/sb)² from the sums.
            const double ua = c.aa - 2.0 * ma * c.a + c.n * ma * ma;
            const double ub = c.bb - 2.0 * mb * c.b + c.n * mb * mb;
            const double uab = c.ab - ma * c.b - mb * c.a + c.n * ma * mb;
            c.error = std::max(0.0, ua / (sa * sa) + ub / (sb * sb) - 2.0 * uab / (sa * sb)) / c.n;
            errors.push_back(c.error);
            order.push_back(&c);
        }
    }
    std::nth_element(errors.begin(), errors.begin() + static_cast<long>(errors.size() / 2),
                     errors.end());
    const double typical = errors[errors.size() / 2];
    // A cell whose difference is far above the typical one and a good part of the picture's
    // spread is covered; at most kMaxCovered of the cells are left out, the worst first.
    std::sort(order.begin(), order.end(),
              [](const Cell* a, const Cell* b) { return a->error > b->error; });
    const std::size_t most = static_cast<std::size_t>(kMaxCovered * kCoverGrid * kCoverGrid);
    Cell kept = all;
    for (std::size_t i = 0; i < order.size() && i < most; ++i) {
        const Cell& c = *order[i];
        if (c.error < kCoverFactor * typical || c.error < kMinCoverError) {
            break;
        }
        inside(cv::Rect(c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0)).setTo(0);
        kept.n -= c.n;
        kept.a -= c.a;
        kept.aa -= c.aa;
        kept.b -= c.b;
        kept.bb -= c.bb;
        kept.ab -= c.ab;
    }
    if (!(kept.n > 0.0)) {
        return -1.0;
    }
    const double va = kept.aa - kept.a * kept.a / kept.n;
    const double vb = kept.bb - kept.b * kept.b / kept.n;
    return va > 1e-6 && vb > 1e-6 ? (kept.ab - kept.a * kept.b / kept.n) / std::sqrt(va * vb)
                                  : -1.0;
}

double MarkerModel::coverCorrelation(const cv::Mat& patch, const cv::Mat& inside) const {
    // The part covered counts against as the part off the picture does: the rest must look
    // more like the reference.
    const double total = static_cast<double>(inside.total());
    if (cv::countNonZero(inside) < 0.5 * total) {
        return -1.0;
    }
    cv::Mat shownPart = inside.clone();
    const double r = uncoveredCorrelation(patch, shownPart);
    const double shown = cv::countNonZero(shownPart) / total;
    return r > -1.0 && shown >= 0.5 ? r * std::sqrt(shown) : -1.0;
}

double MarkerModel::coveredShare(const cv::Mat& gray, const cv::Matx33d& homography) const {
    cv::Mat patch, inside;
    if (!sample(gray, homography, patch, inside)) {
        return 0.0;
    }
    const int before = cv::countNonZero(inside);
    if (before == 0 || uncoveredCorrelation(patch, inside) <= -1.0) {
        return 0.0;
    }
    return static_cast<double>(before - cv::countNonZero(inside)) / static_cast<double>(before);
}

double MarkerModel::similarity(const cv::Mat& gray, const cv::Matx33d& homography,
                               const cv::Rect2f* visible, bool allowCover) const {
    cv::Mat patch, inside;
    if (!sample(gray, homography, patch, inside)) {
        return -1.0;
    }
    if (!visible && allowCover) {
        return coverCorrelation(patch, inside);
    }
    if (!visible) {
        return correlation(patch, inside);
    }
    // The visible part in thumbnail pixels.
    const float s = static_cast<float>(m_thumbnail.cols) / static_cast<float>(m_gray.cols);
    const cv::Rect part(cvRound((visible->x + 0.5f) * s), cvRound((visible->y + 0.5f) * s),
                        cvRound(visible->width * s), cvRound(visible->height * s));
    cv::Mat compared = cv::Mat::zeros(m_thumbnail.size(), CV_8U);
    compared(part & cv::Rect(0, 0, compared.cols, compared.rows)).setTo(255);
    inside &= compared;
    return correlation(patch, inside, compared);
}

std::optional<cv::Rect2f> MarkerModel::seenPart(const cv::Mat& gray,
                                                const cv::Matx33d& homography) const {
    cv::Mat patch, inside;
    if (!sample(gray, homography, m_cells.size(), patch, inside)) {
        return std::nullopt;
    }
    // Each cell: +1 when it looks like the reference's, −1 when it does not (or lies off the
    // picture), 0 when the reference is plain there and cannot tell.
    int vote[kCellGrid][kCellGrid];
    const int cw = m_cells.cols / kCellGrid;
    const int ch = m_cells.rows / kCellGrid;
    for (int gy = 0; gy < kCellGrid; ++gy) {
        for (int gx = 0; gx < kCellGrid; ++gx) {
            const cv::Rect cell(gx * cw, gy * ch, cw, ch);
            int& v = vote[gy][gx];
            if (cv::countNonZero(inside(cell)) * 2 < cell.area()) {
                v = -1;
                continue;
            }
            cv::Scalar ma, sa, mb, sb;
            cv::meanStdDev(patch(cell), ma, sa);
            cv::meanStdDev(m_cells(cell), mb, sb);
            if (sb[0] < kMinCellSpread) {
                v = 0;
                continue;
            }
            if (sa[0] < 1.0) {
                v = -1;
                continue;
            }
            const cv::Mat a = patch(cell) - ma[0];
            const cv::Mat b = m_cells(cell) - mb[0];
            const double r = a.dot(b) / (sa[0] * sb[0] * static_cast<double>(cell.area()));
            v = r >= kMinCellCorrelation ? 1 : -1;
        }
    }
    // The cut from one side, a whole number of cells up to half the marker, that leaves out the
    // most disagreeing cells; taken only when what it leaves out clearly disagrees and what it
    // keeps clearly agrees.
    int bestSide = -1, bestCut = 0, bestGain = 0;
    for (int side = 0; side < 4; ++side) {
        for (int cut = 1; cut <= kCellGrid / 2; ++cut) {
            int outAgree = 0, outDisagree = 0, inAgree = 0, inDisagree = 0;
            for (int gy = 0; gy < kCellGrid; ++gy) {
                for (int gx = 0; gx < kCellGrid; ++gx) {
                    const int along = side == 0   ? gx
                                      : side == 1 ? gy
                                      : side == 2 ? kCellGrid - 1 - gx
                                                  : kCellGrid - 1 - gy;
                    const int v = vote[gy][gx];
                    int& agree = along < cut ? outAgree : inAgree;
                    int& disagree = along < cut ? outDisagree : inDisagree;
                    agree += v > 0 ? 1 : 0;
                    disagree += v < 0 ? 1 : 0;
                }
            }
            const int gain = outDisagree - outAgree;
            if (outDisagree >= 3 * std::max(1, outAgree) && inAgree >= 4 * inDisagree &&
                gain > bestGain) {
                bestGain = gain;
                bestSide = side;
                bestCut = cut;
            }
        }
    }
    if (bestSide < 0 || bestGain < kCellGrid / 2) {
        return std::nullopt;
    }
    // In reference pixels, off the cover's edge by half a cell.
    const double share = (bestCut + 0.5) / kCellGrid;
    const cv::Rect2f whole(-0.5f, -0.5f, static_cast<float>(m_gray.cols),
                           static_cast<float>(m_gray.rows));
    cv::Rect2f part = whole;
    const float dx = static_cast<float>(share) * whole.width;
    const float dy = static_cast<float>(share) * whole.height;
    switch (bestSide) {
    case 0:
        part.x += dx;
        part.width -= dx;
        break;
    case 1:
        part.y += dy;
        part.height -= dy;
        break;
    case 2:
        part.width -= dx;
        break;
    default:
        part.height -= dy;
        break;
    }
    return part;
}

std::optional<cv::Matx33d> MarkerModel::detect(const FeatureSet& query, const cv::Mat& gray,
                                               cv::Rect* closer, std::optional<cv::Rect2f>* visible,
                                               DetectionReport* report, bool large) const {
    if (closer) {
        *closer = cv::Rect();
    }
    if (visible) {
        visible->reset();
    }
    DetectionReport own;
    DetectionReport& r = report ? *report : own;
    r.features = static_cast<int>(query.keypoints.size());
    r.matches = 0;
    r.inliers = 0;
    if (query.descriptors.empty() || m_descriptors.empty()) {
        r.refusal = Refusal::NoFeatures;
        return std::nullopt;
    }
    std::vector<cv::Point2f> matched;
    std::optional<cv::Rect2f> seen;
    std::optional<cv::Matx33d> found = match(query, gray, matched, seen, r, large);
    r.refusal = found ? Refusal::None : r.refusal;
    if (found && visible) {
        *visible = seen;
    }
    if (!found && closer) {
        *closer = crowd(matched, gray.size());
    }
    return found;
}

std::optional<cv::Matx33d> MarkerModel::match(const FeatureSet& query, const cv::Mat& gray,
                                              std::vector<cv::Point2f>& to,
                                              std::optional<cv::Rect2f>& visible,
                                              DetectionReport& report, bool large) const {
    // The model holds each place of the picture several times (one per view), so the ratio test
    // compares with the best match that lies elsewhere on the picture.
    const float apart = 0.03f * static_cast<float>(std::max(m_gray.cols, m_gray.rows));
    std::vector<cv::Point2f> from;
    std::vector<int> quality;
    std::vector<Nearest> nearest(static_cast<std::size_t>(query.descriptors.rows));
    findNearest(query.descriptors, m_packed, large ? m_largeViewFeatures : m_packed.size() / 4,
                nearest);
    for (int qi = 0; qi < query.descriptors.rows; ++qi) {
        const int* bestDistance = nearest[static_cast<std::size_t>(qi)].distance;
        const int* bestIndex = nearest[static_cast<std::size_t>(qi)].index;
        if (bestIndex[0] < 0 || static_cast<float>(bestDistance[0]) > kMaxDistance) {
            continue;
        }
        const cv::Point2f at = m_points[static_cast<std::size_t>(bestIndex[0])];
        bool distinct = true;
        for (int k = 1; k < 4 && bestIndex[k] >= 0; ++k) {
            const cv::Point2f other = m_points[static_cast<std::size_t>(bestIndex[k])];
            if (cv::norm(other - at) > apart) {
                distinct = static_cast<float>(bestDistance[0]) <
                           kRatio * static_cast<float>(bestDistance[k]);
                break;
            }
        }
        if (distinct) {
            from.push_back(at);
            to.push_back(query.keypoints[static_cast<std::size_t>(qi)].pt);
            quality.push_back(bestDistance[0]);
        }
    }
    report.matches = static_cast<int>(from.size());
    if (static_cast<int>(from.size()) < kMinMatches) {
        report.refusal = Refusal::FewMatches;
        report.least = kMinMatches;
        return std::nullopt;
    }
    std::vector<unsigned char> mask;
    // Closest matches first: the sampling tries the likeliest ones first (PROSAC), so that a
    // picture without the marker does not cost thousands of iterations.
    std::vector<std::size_t> order(from.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return quality[a] < quality[b]; });
    std::vector<cv::Point2f> sortedFrom, sortedTo;
    for (std::size_t i : order) {
        sortedFrom.push_back(from[i]);
        sortedTo.push_back(to[i]);
    }
    from.swap(sortedFrom);
    to.swap(sortedTo);
    // RHO is OpenCV's other PROSAC. Its USAC_PROSAC (OpenCV 4.6) reads one int past the end of
    // an array of one per point: valgrind counted hundreds of such reads a second on a video of
    // the marker, and under AddressSanitizer one run in seven ended in a segmentation fault.
    const cv::Mat h = cv::findHomography(from, to, cv::RHO, kRansacThreshold, mask, 2000, 0.995);
    report.inliers = h.empty() ? 0 : cv::countNonZero(mask);
    if (report.inliers < kMinInliers) {
        report.refusal = Refusal::FewInliers;
        report.least = kMinInliers;
        return std::nullopt;
    }
    cv::Matx33d homography(h);
    if (!plausible(homography, gray.size())) {
        report.refusal = Refusal::Shape;
        return std::nullopt;
    }
    // Matches from a marker seen small or steep are few and coarse: their homography can miss
    // the corners by several pixels, enough for no rigid marker to fit them. Aligned with the
    // reference first, it is checked as it will be used.
    refine(gray, homography, nullptr, kDetectionRefineIterations, kDetectionReach);
    // Part of the marker covered (or off the picture) pulls the alignment towards the cover:
    // then the part seen is aligned alone.
    visible = seenPart(gray, homography);
    if (visible) {
        refine(gray, homography, &*visible, kDetectionRefineIterations, kDetectionReach);
    }
    if (!plausible(homography, gray.size())) {
        report.refusal = Refusal::Shape;
        return std::nullopt;
    }
    report.similarity = similarity(gray, homography, nullptr, true);
    report.minSimilarity = kMinSimilarity;
    if (report.similarity < kMinSimilarity) {
        report.refusal = Refusal::Unlike;
        return std::nullopt;
    }
    return homography;
}

bool MarkerModel::refine(const cv::Mat& gray, cv::Matx33d& homography, const cv::Rect2f* visible,
                         int iterations, double reach, bool matchBlur) const {
    std::vector<cv::Point2f> q;
    for (const cv::Point2f& c : corners()) {
        q.push_back(apply(homography, c));
    }
    const double width = projectedWidth(q);
    // The smallest reference level that is kRefineDetail times as wide as the marker in the
    // picture, within the size limit.
    std::size_t level = 0;
    while (level + 1 < m_refinePyramid.size() &&
           (m_refinePyramid[level].cols > (visible ? 2 : 1) * kMaxRefineSide ||
            m_refinePyramid[level + 1].cols >= width * kRefineDetail)) {
        ++level;
    }
    const cv::Mat& templ = m_refinePyramid[level];
    const cv::Matx33d fromTemplate = fromHalved(static_cast<int>(level));

    // Align within the marker's surroundings only: the correlation works on the whole input.
    const cv::Rect box = around(q, 8, gray.size());
    if (box.width < 16 || box.height < 16) {
        return false;
    }
    // The correlation works on every pixel of its input: a marker seen much larger than the
    // template is aligned in a smaller copy of its surroundings.
    cv::Mat input = gray(box);
    cv::Matx33d shift(1.0, 0.0, -box.x, 0.0, 1.0, -box.y, 0.0, 0.0, 1.0);
    while (input.cols > 2 * templ.cols + 32 && input.rows > 2 * templ.rows + 32) {
        cv::Mat half;
        cv::pyrDown(input, half);
        input = half;
        shift = fromHalved(1).inv() * shift;
    }
    cv::Mat warp(shift * homography * fromTemplate);
    warp.convertTo(warp, CV_32F);
    warp /= warp.at<float>(2, 2);
    // Only the visible part is aligned: a mask of it where the homography puts it now.
    cv::Mat mask;
    if (visible) {
        std::vector<cv::Point> part;
        for (const cv::Point2f& c :
             {visible->tl(), cv::Point2f(visible->x + visible->width, visible->y), visible->br(),
              cv::Point2f(visible->x, visible->y + visible->height)}) {
            const cv::Point2f p = apply(shift * homography, c);
            part.emplace_back(cvRound(p.x), cvRound(p.y));
        }
        mask = cv::Mat::zeros(input.size(), CV_8U);
        cv::fillConvexPoly(mask, part, cv::Scalar(255));
    }
    // Lit unevenly (a lamp to one side) or partly blown out, the picture is evened out first:
    // the enhanced correlation takes one brightness and contrast for the whole marker.
    cv::Mat eccTemplate = templ, eccInput = input, eccMask = mask;
    const bool evened = evenLight(templ, input, warp, eccTemplate, eccInput, eccMask);
    try {
        const double rho =
            cv::findTransformECC(eccTemplate, eccInput, warp, cv::MOTION_HOMOGRAPHY,
                                 cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                                  visible ? 30 : iterations, 1e-3),
                                 eccMask, 1);
        if (!(rho > 0.6)) {
            return false;
        }
    } catch (const cv::Exception&) {
        return false; // the alignment diverged: keep the features' homography
    }
    // A refinement that moves a corner far is a jump to something else, not a refinement.
    const auto settled = [&](const cv::Mat& aligned, cv::Matx33d& result) {
        cv::Mat warpDouble;
        aligned.convertTo(warpDouble, CV_64F);
        result = shift.inv() * cv::Matx33d(warpDouble) * fromTemplate.inv();
        for (std::size_t i = 0; i < 4; ++i) {
            if (cv::norm(apply(result, corners()[i]) - q[i]) > std::max(4.0, reach * width)) {
                return false;
            }
        }
        return true;
    };
    cv::Matx33d refined;
    if (!settled(warp, refined)) {
        return false;
    }
    // (The blur is told from the picture's gradients against the drawing's, which uneven light
    // changes too: a picture evened out is taken as it was aligned.)
    if (matchBlur && !visible && !evened) {
        cv::Mat blurred = warp.clone();
        cv::Matx33d matched;
        if (alignBlurred(templ, input, blurred, iterations) && settled(blurred, matched)) {
            refined = matched;
        }
    }
    homography = refined;
    return true;
}

bool MarkerModel::evenLight(const cv::Mat& templ, const cv::Mat& input, const cv::Mat& warp,
                            cv::Mat& evenTemplate, cv::Mat& evenInput, cv::Mat& mask) const {
    // The reference drawn where the homography puts it, in the picture's pixels, and the part
    // of the picture it covers (off its edge, where the drawing mixes in the surroundings).
    cv::Mat reference, drawn, area, picture;
    templ.convertTo(reference, CV_32F);
    input.convertTo(picture, CV_32F);
    cv::warpPerspective(reference, drawn, warp, input.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(0));
    cv::warpPerspective(cv::Mat(templ.size(), CV_8U, cv::Scalar(255)), area, warp, input.size(),
                        cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::erode(area, area, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
    if (!mask.empty()) {
        area &= mask;
    }
    const Lighting light = fitLighting(picture, drawn, area);
    if (!light.fitted || light.inside < 256 || light.blown > light.inside / 2 ||
        !(light.k[0] > 0.0)) {
        return false;
    }
    // Even enough: the picture as it is. And a brightness that varies across the marker must
    // explain the picture clearly better than one brightness does (else the variation is a
    // blur's or a misalignment's, which the enhanced correlation copes with as it is).
    const double swing = (std::abs(light.k[1]) * (light.xHi - light.xLo) +
                          std::abs(light.k[2]) * (light.yHi - light.yLo)) /
                         light.k[0];
    if (swing < kUnevenLight || !(light.left < kUnevenGain * light.evenLeft)) {
        return false;
    }
    const double least = light.k[0] -
                         std::abs(light.k[1]) * std::max(std::abs(light.xLo), std::abs(light.xHi)) -
                         std::abs(light.k[2]) * std::max(std::abs(light.yLo), std::abs(light.yHi));
    if (!(least > 0.05 * light.k[0])) {
        return false; // no lighting falls that far within the marker: something else
    }
    evenInput.create(input.size(), CV_32F);
    const double sx = 2.0 / std::max(1, input.cols - 1), sy = 2.0 / std::max(1, input.rows - 1);
    for (int y = 0; y < input.rows; ++y) {
        const float* pi = picture.ptr<float>(y);
        float* out = evenInput.ptr<float>(y);
        for (int x = 0; x < input.cols; ++x) {
            const double gain = std::max(0.05 * light.k[0], light.gain(x * sx - 1.0, y * sy - 1.0));
            out[x] = static_cast<float>((pi[x] - light.k[3]) / gain);
        }
    }
    evenTemplate = reference;
    const cv::Mat lit = input < kBlownOut;
    mask = mask.empty() ? lit : (mask & lit);
    return true;
}

bool MarkerModel::alignBlurred(const cv::Mat& templ, const cv::Mat& input, cv::Mat& warp,
                               int iterations) const {
    // The sharp marker drawn where the alignment puts it, in the picture's pixels: a blur of the
    // picture is the same everywhere there, not in the template's pixels under a slant.
    cv::Mat sharp, area;
    cv::warpPerspective(cv::Mat(templ.size(), CV_8U, cv::Scalar(255)), area, warp, input.size(),
                        cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    // Drawn from the smallest reference level still as fine as the picture there, so that the
    // template's finer detail does not alias in the drawing.
    const double finer =
        std::sqrt(static_cast<double>(templ.total()) / std::max(1, cv::countNonZero(area)));
    std::size_t level = 0;
    while (level < m_refinePyramid.size() && m_refinePyramid[level].cols != templ.cols) {
        ++level;
    }
    int halvings = 0;
    while (level + 1 < m_refinePyramid.size() &&
           m_refinePyramid[level + 1].cols >= templ.cols / finer) {
        ++level;
        ++halvings;
    }
    cv::Mat drawn;
    m_refinePyramid[std::min(level, m_refinePyramid.size() - 1)].convertTo(drawn, CV_32F);
    cv::Mat fromDrawn(fromHalved(halvings));
    fromDrawn.convertTo(fromDrawn, CV_32F);
    cv::warpPerspective(drawn, sharp, warp * fromDrawn, input.size(), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat seen;
    input.convertTo(seen, CV_32F);
    // Near the marker's edge the picture's blur mixes in the surroundings, which the drawing
    // does not show: those pixels are left out.
    const auto inset = [&](double length) {
        const int r = static_cast<int>(std::ceil(length / 2)) + 1;
        cv::Mat kept;
        cv::erode(area, kept, cv::getStructuringElement(cv::MORPH_RECT, {2 * r + 1, 2 * r + 1}));
        return kept;
    };
    const cv::Mat mask = inset(kBlurLengths[std::size(kBlurLengths) - 1]);
    if (cv::countNonZero(mask) < 256) {
        return false;
    }
    // A motion blur flattens the gradients along its direction: the direction where the
    // picture's gradients are weakest against the drawing's.
    const cv::Vec3d ts = structureTensor(sharp, mask);
    const cv::Vec3d tp = structureTensor(seen, mask);
    double angle = 0.0;
    double lowest = std::numeric_limits<double>::max();
    for (int i = 0; i < kBlurAngles; ++i) {
        const double a = CV_PI * i / kBlurAngles;
        const double c = std::cos(a);
        const double s = std::sin(a);
        const double es = c * c * ts[0] + 2 * c * s * ts[1] + s * s * ts[2];
        const double ep = c * c * tp[0] + 2 * c * s * tp[1] + s * s * tp[2];
        if (es > 0.0 && ep / es < lowest) {
            lowest = ep / es;
            angle = a;
        }
    }
    // Its length: the blurred drawing that looks most like the picture.
    double best = maskedCorrelation(sharp, seen, mask);
    cv::Mat blurred;
    double blurLength = 0.0;
    for (double length : kBlurLengths) {
        cv::Mat candidate;
        cv::filter2D(sharp, candidate, CV_32F, lineKernel(length, angle));
        const double score = maskedCorrelation(candidate, seen, mask);
        if (score > best) {
            best = score;
            blurred = candidate;
            blurLength = length;
        }
    }
    if (blurred.empty()) {
        return false;
    }
    // The picture aligned with the blurred drawing: a small correction of the homography.
    cv::Mat correction = cv::Mat::eye(3, 3, CV_32F);
    try {
        const double rho = cv::findTransformECC(
            blurred, seen, correction, cv::MOTION_HOMOGRAPHY,
            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, iterations, 1e-3),
            inset(blurLength), 1);
        if (!(rho > 0.6)) {
            return false;
        }
    } catch (const cv::Exception&) {
        return false;
    }
    cv::Mat corrected = correction * warp;
    warp = corrected / corrected.at<float>(2, 2);
    return true;
}

} // namespace flowlens
