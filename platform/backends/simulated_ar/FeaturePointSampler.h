#pragma once
// Feature points sampled on the surfaces of the room: uniformly over the listed planes (inside
// their polygons) and over the faces of the listed boxes (all but the bottom face, which rests
// on something), each surface chosen in proportion to its area. The same request gives the
// same points, in the same order, on every machine.
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"

#include <cstdint>
#include <vector>

namespace flowlens {

struct SampleRequest {
    std::vector<const EnvironmentPlane*> planes;
    std::vector<EnvironmentBox> boxes;
    int count = 0;
    std::uint64_t seed = 1;
};

class FeaturePointSampler {
public:
    static std::vector<Vec3> sample(const SampleRequest& request);

    // Whether `p` lies inside the polygon (even-odd rule; points on an edge may go either way).
    static bool insidePolygon(const std::vector<Vec2>& polygon, Vec2 p);
    static float polygonArea(const std::vector<Vec2>& polygon);
};

} // namespace flowlens
