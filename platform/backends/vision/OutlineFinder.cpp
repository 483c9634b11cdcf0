/*
 * Turns a gray picture into quadrilateral candidates: a local threshold marks pixels darker than
 * their surroundings, contours are traced around them, and each contour is simplified to a
 * polygon. Convex four-cornered polygons go to the main list; when the caller passes `partial`,
 * the others get a second chance through their convex hull. Both lists are ranked by area and cut
 * to their limits. Sub-pixel refinement comes last, so it runs only on the main list's survivors.
 */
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

} // namespace

std::vector<Quad> OutlineFinder::find(const cv::Mat& gray, int minSide, std::size_t maxCount,
                                      std::vector<Quad>* partial, std::size_t maxPartial) {
    cv::Mat binary;
    // The threshold needs an odd block size, hence the `| 1`: a 640x480 picture gives 480 / 20 =
    // 24, then 25. Small pictures stay at 7.
    int block = std::max(7, std::min(gray.cols, gray.rows) / 20) | 1;
    cv::adaptiveThreshold(gray, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV,
                          block, 7);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    std::vector<std::pair<double, Quad>> found;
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
        // The tolerance grows with the outline, so near and far markers are simplified alike: a
        // perimeter of 400 pixels allows a deviation of 12.
        cv::approxPolyDP(c, poly, 0.03 * perimeter, true);
        if (poly.size() != 4 || !cv::isContourConvex(poly)) {
            // A covered frame's outline: its hull is a quadrilateral that is large enough.
            if (partial && perimeter >= 8.0 * minSide) {
                cv::convexHull(c, hull);
                const double hullPerimeter = cv::arcLength(hull, true);
                // A bump where the cover meets the frame is flattened by a coarser fit; such
                // hulls come after the others.
                bool coarse = false;
                // Stops at the first tolerance that leaves four corners or fewer. If even 0.07
                // leaves more, or a fit drops below four, the size checks below discard the hull.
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
                        // Swapping the second and fourth corners reverses the winding and keeps
                        // the first corner in place.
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
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    if (found.size() > maxCount) {
        found.resize(maxCount);
    }
    if (partial) {
        partial->clear();
        // Coarse hulls only fill the places the finer ones leave free, however large they are.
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
        // The half-width of the search window follows the quadrilateral's size, so that a small
        // one's window does not reach far into its neighbouring edges: an area of 2304 has a root
        // of 48 and gives 4.
        const int window = std::clamp(static_cast<int>(std::sqrt(area) / 12.0), 2, 6);
        cv::cornerSubPix(
            gray, corners, cv::Size(window, window), cv::Size(-1, -1),
            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20, 0.01));
        for (std::size_t i = 0; i < 4; ++i) {
            q[i] = corners[i];
        }
        quads.push_back(q);
    }
    return quads;
}

} // namespace flowlens
