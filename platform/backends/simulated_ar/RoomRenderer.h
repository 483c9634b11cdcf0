#pragma once
// Draws the simulated camera's picture of the room on the CPU by casting one ray per pixel
// against the planes (inside their polygons), the boxes and the marker pictures. Cheap enough
// (a few milliseconds at 270 × 480) to redraw whenever the camera moves.
//
// The environment must outlive the renderer. Thread: any; render() touches only its output.
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"

#include <vector>

namespace flowlens {

class RoomRenderer {
public:
    explicit RoomRenderer(const SimulatedEnvironment& environment);

    // Fills `rgba` with width × height RGBA8 pixels, rows from bottom to top, as seen from
    // `camera` with a vertical field of view of `fieldOfView` degrees and the image's own aspect.
    void render(const Pose& camera, float fieldOfView, int width, int height,
                std::vector<unsigned char>& rgba) const;

private:
    struct Flat {
        Vec3 origin;
        Vec3 normal;
        Quat inverse;
    };

    Color shade(Vec3 origin, Vec3 direction) const;

    const SimulatedEnvironment* m_env;
    std::vector<Flat> m_planes;
    std::vector<Flat> m_markers;
};

} // namespace flowlens
