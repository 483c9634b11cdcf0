#include "platform/assets/data/PositionQuantisation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace flowlens::data {

namespace {

constexpr double kLevels = 65535.0;

// The spacing of a lattice on which every point's coordinate `axis` lies (within 1/64 of the
// spacing), or 0 when there is none as coarse as `finest`.
double latticeSpacing(const std::vector<glm::vec3>& points, int axis, double low, double extent,
                      double finest) {
    // The candidate: the smallest gap between neighbours in the stream; gaps below half the step
    // are noise (such points meet in one stored value anyway).
    double gap = extent;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double d = std::abs(static_cast<double>(points[i][axis]) - points[i - 1][axis]);
        if (d > 0.5 * finest && d < gap) {
            gap = d;
        }
    }
    const double cells = std::round(extent / gap);
    const double spacing = extent / cells;
    if (!(cells >= 1.0) || spacing < finest) {
        return 0.0;
    }
    for (const glm::vec3& p : points) {
        const double t = (p[axis] - low) / spacing;
        if (std::abs(t - std::round(t)) > 1.0 / 64.0) {
            return 0.0;
        }
    }
    return spacing;
}

} // namespace

PositionQuantisation PositionQuantisation::choose(const std::vector<glm::vec3>& points) {
    glm::vec3 low(std::numeric_limits<float>::max());
    glm::vec3 high(std::numeric_limits<float>::lowest());
    for (const glm::vec3& p : points) {
        low = glm::min(low, p);
        high = glm::max(high, p);
    }
    PositionQuantisation q;
    q.low = low;
    q.high = high;
    const glm::dvec3 extent = glm::dvec3(high) - glm::dvec3(low);
    const double finest = std::max({extent.x, extent.y, extent.z}) / kLevels;
    for (int c = 0; c < 3; ++c) {
        if (!(extent[c] > 0.0)) {
            q.step[c] = static_cast<float>(1.0 / kLevels); // a flat axis: a unit scale
            continue;
        }
        double step = finest;
        if (const double spacing = latticeSpacing(points, c, low[c], extent[c], finest);
            spacing > 0.0) {
            // The spacing over the largest power of two that keeps the step at least `finest`
            // and the lattice inside 16 bits.
            double parts = 1.0;
            while (spacing / (2.0 * parts) >= finest &&
                   std::round(extent[c] / spacing) * 2.0 * parts <= kLevels) {
                parts *= 2.0;
            }
            step = spacing / parts;
        }
        q.step[c] = static_cast<float>(step);
    }
    return q;
}

} // namespace flowlens::data
