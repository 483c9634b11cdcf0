#include "platform/backends/simulated_ar/FeaturePointSampler.h"

#include "platform/backends/simulated_ar/DeterministicRandom.h"

#include <algorithm>
#include <cmath>

namespace flowlens {

namespace {

// One sampled surface: a plane's polygon or a box face.
struct Surface {
    float area = 0.0f;
    const EnvironmentPlane* plane = nullptr;
    // A box face: a corner and the two edges from it.
    Vec3 origin{0.0f};
    Vec3 edgeU{0.0f};
    Vec3 edgeV{0.0f};
};

void addBoxFaces(const EnvironmentBox& box, std::vector<Surface>& out) {
    const Vec3 h = box.size * 0.5f;
    const Vec3 c = box.center;
    auto face = [&](Vec3 origin, Vec3 u, Vec3 v) {
        Surface s;
        s.origin = origin;
        s.edgeU = u;
        s.edgeV = v;
        s.area = glm::length(glm::cross(u, v));
        out.push_back(s);
    };
    const Vec3 sx(box.size.x, 0, 0);
    const Vec3 sy(0, box.size.y, 0);
    const Vec3 sz(0, 0, box.size.z);
    face(c + Vec3(-h.x, h.y, -h.z), sx, sz);  // top
    face(c + Vec3(-h.x, -h.y, -h.z), sx, sy); // front (−z)
    face(c + Vec3(-h.x, -h.y, h.z), sx, sy);  // back (+z)
    face(c + Vec3(-h.x, -h.y, -h.z), sz, sy); // left (−x)
    face(c + Vec3(h.x, -h.y, -h.z), sz, sy);  // right (+x)
}

Vec3 onPlane(const EnvironmentPlane& plane, DeterministicRandom& random) {
    Vec2 lo(1e30f);
    Vec2 hi(-1e30f);
    for (const Vec2& p : plane.polygon) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    Vec2 local = (lo + hi) * 0.5f;
    // Rejection sampling in the bounding rectangle; a convex room polygon accepts most tries,
    // and a bounded number of tries keeps a degenerate polygon from looping.
    for (int attempt = 0; attempt < 64; ++attempt) {
        // Drawn one after the other: as two arguments of one call their order would be the
        // compiler's choice (GCC draws the second first, clang the first), and the points would
        // differ between builds. y first keeps the points every earlier build made with GCC.
        const float y = random.nextFloat(lo.y, hi.y);
        const float x = random.nextFloat(lo.x, hi.x);
        const Vec2 candidate(x, y);
        if (FeaturePointSampler::insidePolygon(plane.polygon, candidate)) {
            local = candidate;
            break;
        }
    }
    return plane.center.position + plane.center.rotation * Vec3(local.x, 0.0f, local.y);
}

} // namespace

bool FeaturePointSampler::insidePolygon(const std::vector<Vec2>& polygon, Vec2 p) {
    bool inside = false;
    const std::size_t n = polygon.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Vec2 a = polygon[i];
        const Vec2 b = polygon[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
            inside = !inside;
        }
    }
    return inside;
}

float FeaturePointSampler::polygonArea(const std::vector<Vec2>& polygon) {
    float twice = 0.0f;
    const std::size_t n = polygon.size();
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        twice += polygon[j].x * polygon[i].y - polygon[i].x * polygon[j].y;
    }
    return std::abs(twice) * 0.5f;
}

std::vector<Vec3> FeaturePointSampler::sample(const SampleRequest& request) {
    std::vector<Surface> surfaces;
    for (const EnvironmentPlane* plane : request.planes) {
        Surface s;
        s.plane = plane;
        s.area = polygonArea(plane->polygon);
        surfaces.push_back(s);
    }
    for (const EnvironmentBox& box : request.boxes) {
        addBoxFaces(box, surfaces);
    }
    float total = 0.0f;
    for (const Surface& s : surfaces) {
        total += s.area;
    }
    std::vector<Vec3> points;
    if (surfaces.empty() || !(total > 0.0f)) {
        return points;
    }
    DeterministicRandom random(request.seed);
    points.reserve(static_cast<std::size_t>(std::max(0, request.count)));
    for (int i = 0; i < request.count; ++i) {
        float pick = random.nextFloat() * total;
        const Surface* chosen = &surfaces.back();
        for (const Surface& s : surfaces) {
            if (pick < s.area) {
                chosen = &s;
                break;
            }
            pick -= s.area;
        }
        if (chosen->plane) {
            points.push_back(onPlane(*chosen->plane, random));
        } else {
            const float u = random.nextFloat();
            const float v = random.nextFloat();
            points.push_back(chosen->origin + chosen->edgeU * u + chosen->edgeV * v);
        }
    }
    return points;
}

} // namespace flowlens
