#include "platform/backends/vision/OutlineFinder.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace flowlens {

namespace {

// Shoelace sum over the four edges. With y pointing down, a positive result means clockwise on the
// screen: (0,0), (1,0), (1,1), (0,1) gives 0.5 * (0 + 1 + 1 + 0) = 1.
double signedArea(const Quad& q) {
    double a = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        const cv::Point2f& p = q[i];
        const cv::Point2f& n = q[(i + 1) % 4];
        a += static_cast<double>(p.x) * n.y - static_cast<double>(n.x) * p.y;
    }
    return 0.5 * a;
}

// Whether a point lies on the picture's side `side` (0 left, 1 top, 2 right, 3 bottom).
bool onBorder(const cv::Point& p, int side, cv::Size picture) {
    constexpr int kNear = 1;
    switch (side) {
    case 0:
        return p.x <= kNear;
    case 1:
        return p.y <= kNear;
    case 2:
        return p.x >= picture.width - 1 - kNear;
    default:
        return p.y >= picture.height - 1 - kNear;
    }
}

// Whether the segment a–b runs along one of the picture's sides.
bool alongBorder(const cv::Point& a, const cv::Point& b, cv::Size picture) {
    for (int side = 0; side < 4; ++side) {
        if (onBorder(a, side, picture) && onBorder(b, side, picture)) {
            return true;
        }
    }
    return false;
}

// The point where the lines through a–b and c–d cross; false when they are (nearly) parallel.
bool crossing(cv::Point2f a, cv::Point2f b, cv::Point2f c, cv::Point2f d, cv::Point2f& at) {
    const cv::Point2f r = b - a;
    const cv::Point2f s = d - c;
    const float denominator = r.x * s.y - r.y * s.x;
    if (std::abs(denominator) < 1e-3f * static_cast<float>(cv::norm(r) * cv::norm(s))) {
        return false;
    }
    const cv::Point2f q = c - a;
    const float t = (q.x * s.y - q.y * s.x) / denominator;
    at = a + t * r;
    return true;
}

// A frame that reaches beyond the picture: its outline's convex hull runs along the picture's
// edge where the frame leaves it, and along the frame's sides elsewhere. With all four sides
// seen (each at least in part), the frame's corners are where the lines of the sides cross,
// one or more of them outside the picture (`quad`, 4 returned); with three, the middle one's
// corners and the others' lines (`open`, 3 returned). 0 otherwise.
int cutByPicture(const std::vector<cv::Point>& contour, cv::Size picture, int minSide, Quad& quad,
                 OpenFrame& open) {
    bool touches = false;
    for (const cv::Point& p : contour) {
        for (int side = 0; side < 4; ++side) {
            touches = touches || onBorder(p, side, picture);
        }
    }
    if (!touches) {
        return 0;
    }
    std::vector<cv::Point> hull, poly;
    cv::convexHull(contour, hull);
    cv::approxPolyDP(hull, poly, 0.015 * cv::arcLength(hull, true), true);
    const std::size_t n = poly.size();
    if (n < 4 || n > 8) {
        return 0;
    }
    // The hull's edges that are the frame's sides: not along the picture's edge, and long.
    std::vector<bool> side(n);
    int sides = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const cv::Point& a = poly[i];
        const cv::Point& b = poly[(i + 1) % n];
        side[i] = !alongBorder(a, b, picture) && cv::norm(b - a) >= 2.0 * minSide;
        sides += side[i] ? 1 : 0;
    }
    if (sides != 3 && sides != 4) {
        return 0;
    }
    // The sides in the hull's order, starting after the gap where the picture's edge cuts them.
    std::size_t first = 0;
    while (!(side[first] && !side[(first + n - 1) % n])) {
        if (++first == n) {
            return 0; // no gap: the hull is the frame itself
        }
    }
    std::vector<std::pair<cv::Point2f, cv::Point2f>> lines;
    for (std::size_t k = 0; k < n && lines.size() < static_cast<std::size_t>(sides); ++k) {
        const std::size_t i = (first + k) % n;
        if (!side[i]) {
            return 0; // the sides are not one run: the picture cuts it more than once
        }
        lines.emplace_back(cv::Point2f(poly[i]), cv::Point2f(poly[(i + 1) % n]));
    }
    if (sides == 3) {
        // The middle side's corners; the other two leave the picture.
        if (!crossing(lines[0].first, lines[0].second, lines[1].first, lines[1].second, open.a) ||
            !crossing(lines[1].first, lines[1].second, lines[2].first, lines[2].second, open.b)) {
            return 0;
        }
        open.towardsA = lines[0].first;
        open.towardsB = lines[2].second;
        return cv::norm(open.b - open.a) >= 2.0 * minSide ? 3 : 0;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& l = lines[i];
        const auto& m = lines[(i + 1) % 4];
        if (!crossing(l.first, l.second, m.first, m.second, quad[(i + 1) % 4])) {
            return 0;
        }
    }
    if (signedArea(quad) < 0.0) {
        std::swap(quad[1], quad[3]);
    }
    std::vector<cv::Point2f> corners(quad.begin(), quad.end());
    return cv::isContourConvex(corners) ? 4 : 0;
}

} // namespace

std::vector<Quad> OutlineFinder::find(const cv::Mat& gray, int minSide, std::size_t maxCount,
                                      std::vector<Quad>* partial, std::size_t maxPartial,
                                      std::vector<OpenFrame>* open) {
    cv::Mat binary;
    int block = std::max(7, std::min(gray.cols, gray.rows) / 20) | 1;
    cv::adaptiveThreshold(gray, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV,
                          block, 7);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    std::vector<std::pair<double, Quad>> found;
    std::vector<std::pair<double, Quad>> cut;
    std::vector<std::pair<double, OpenFrame>> opened;
    std::vector<std::pair<double, Quad>> hulls;
    std::vector<std::pair<double, Quad>> coarseHulls;
    const double maxPerimeter = 4.0 * (gray.cols + gray.rows);
    std::vector<cv::Point> poly;
    std::vector<cv::Point> hull;
    for (const auto& c : contours) {
        if (c.size() < 4) {
            continue;
        }
        const double perimeter = cv::arcLength(c, true);
        if (perimeter < 4.0 * minSide || perimeter > maxPerimeter) {
            continue;
        }
        cv::approxPolyDP(c, poly, 0.03 * perimeter, true);
        if (perimeter >= 8.0 * minSide) {
            Quad q;
            OpenFrame o;
            const int sides = cutByPicture(c, gray.size(), minSide, q, o);
            if (sides == 4) {
                cut.emplace_back(std::abs(signedArea(q)), q);
                continue;
            }
            if (sides == 3 && open) {
                opened.emplace_back(cv::norm(o.b - o.a), o);
                continue;
            }
        }
        if (poly.size() != 4 || !cv::isContourConvex(poly)) {
            // A covered frame's outline: its hull is a quadrilateral that is large enough.
            if (partial && perimeter >= 8.0 * minSide) {
                cv::convexHull(c, hull);
                const double hullPerimeter = cv::arcLength(hull, true);
                // A bump where the cover meets the frame is flattened by a coarser fit; such
                // hulls come after the others.
                bool coarse = false;
                for (double epsilon : {0.03, 0.05, 0.07}) {
                    cv::approxPolyDP(hull, poly, epsilon * hullPerimeter, true);
                    if (poly.size() <= 4) {
                        break;
                    }
                    coarse = true;
                }
                Quad q;
                double shortest = 1e30;
                for (std::size_t i = 0; i < poly.size() && poly.size() == 4; ++i) {
                    q[i] =
                        cv::Point2f(static_cast<float>(poly[i].x), static_cast<float>(poly[i].y));
                    shortest = std::min(shortest, cv::norm(poly[(i + 1) % 4] - poly[i]));
                }
                if (poly.size() == 4 && shortest >= 2 * minSide) {
                    if (signedArea(q) < 0.0) {
                        std::swap(q[1], q[3]);
                    }
                    (coarse ? coarseHulls : hulls).emplace_back(std::abs(signedArea(q)), q);
                }
            }
            continue;
        }
        Quad q;
        double shortest = 1e30;
        for (std::size_t i = 0; i < 4; ++i) {
            q[i] = cv::Point2f(static_cast<float>(poly[i].x), static_cast<float>(poly[i].y));
            shortest = std::min(shortest, cv::norm(poly[(i + 1) % 4] - poly[i]));
        }
        if (shortest < minSide) {
            continue;
        }
        // The dark region's outline: a contour drawn around its outside pixels lies half a pixel
        // in; the sub-pixel refinement finds the edge.
        if (signedArea(q) < 0.0) {
            std::swap(q[1], q[3]);
        }
        found.emplace_back(std::abs(signedArea(q)), q);
    }
    // A frame that reaches beyond the picture is wide there: thresholded against the mean of a
    // small block it shows only its edges, which the picture's edge breaks into pieces, and
    // against a large block it loses the pixels along the picture's edge (where the block is
    // all frame). A marker held that close fills the picture: one threshold between its dark
    // and its light parts (Otsu's) shows the frame whole.
    cv::Mat coarse;
    cv::threshold(gray, coarse, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    std::vector<std::vector<cv::Point>> wide;
    cv::findContours(coarse, wide, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const auto& c : wide) {
        if (c.size() < 4 || cv::arcLength(c, true) < 8.0 * minSide) {
            continue;
        }
        Quad q;
        OpenFrame o;
        const int sides = cutByPicture(c, gray.size(), minSide, q, o);
        if (sides == 4) {
            cut.emplace_back(std::abs(signedArea(q)), q);
        } else if (sides == 3 && open) {
            opened.emplace_back(cv::norm(o.b - o.a), o);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    if (found.size() > maxCount) {
        found.resize(maxCount);
    }
    if (partial) {
        partial->clear();
        for (auto* list : {&hulls, &coarseHulls}) {
            std::sort(list->begin(), list->end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
            for (std::size_t i = 0; i < list->size() && partial->size() < maxPartial; ++i) {
                partial->push_back((*list)[i].second);
            }
        }
    }
    std::vector<Quad> quads;
    for (auto& [area, q] : found) {
        std::vector<cv::Point2f> corners(q.begin(), q.end());
        const int window = std::clamp(static_cast<int>(std::sqrt(area) / 12.0), 2, 6);
        cv::cornerSubPix(
            gray, corners, cv::Size(window, window), cv::Size(-1, -1),
            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20, 0.01));
        for (std::size_t i = 0; i < 4; ++i) {
            q[i] = corners[i];
        }
        quads.push_back(q);
    }
    // After the frames seen whole, those that reach beyond the picture: their corners there
    // are found from the sides' lines and cannot be refined.
    std::sort(cut.begin(), cut.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < cut.size() && quads.size() < maxCount + 4; ++i) {
        quads.push_back(cut[i].second);
    }
    if (open) {
        open->clear();
        std::sort(opened.begin(), opened.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = 0; i < opened.size() && i < 4; ++i) {
            open->push_back(opened[i].second);
        }
    }
    return quads;
}

} // namespace flowlens
