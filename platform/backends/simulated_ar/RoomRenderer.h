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
    // A plane or marker with its axes in world space, so that a hit's local coordinates are two
    // dot products.
    struct Flat {
        Vec3 origin;
        Vec3 normal;
        Vec3 axisX;
        Vec3 axisZ;
        // The polygon's bounding rectangle, and whether the polygon is that rectangle (then the
        // inside test is four comparisons).
        Vec2 lo{0.0f};
        Vec2 hi{0.0f};
        bool rectangle = false;
    };
    struct Bounds {
        Vec3 lo;
        Vec3 hi;
    };

    // The pixels an object may cover in the current picture (inclusive; empty when x0 > x1).
    struct PixelBounds {
        int x0, x1, y0, y1;
        bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    };
    struct Frame {
        std::vector<PixelBounds> planes;
        std::vector<PixelBounds> boxes;
        std::vector<PixelBounds> markers;
    };

    // `direction` need not be of unit length: distances are compared along one ray only.
    Color shade(Vec3 origin, Vec3 direction, float directionLength, const Frame& frame, int x,
                int y) const;

    const SimulatedEnvironment* m_env;
    std::vector<Flat> m_planes;
    std::vector<Flat> m_markers;
    std::vector<Bounds> m_boxes;
};

} // namespace flowlens
