/*
 * Ray-casts the room into a pixel buffer. The constructor precomputes world-space axes and box
 * bounds, in the same order as the environment's lists, so one index serves both. For each
 * picture, render projects every object to a pixel rectangle, then sends a ray through each pixel
 * centre to shade. There the sky is the starting colour, and planes, boxes and markers in turn
 * replace it when their hit is near enough; markers come last because they may win over a surface
 * at almost the same distance.
 */
#include "platform/backends/simulated_ar/RoomRenderer.h"

#include "platform/backends/simulated_ar/FeaturePointSampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace flowlens {

namespace {

// Measured in multiples of the ray's direction vector. Hits at or below this are dropped, which
// also removes those behind the camera.
constexpr float kNearest = 0.001f;
const Vec3 kLight = glm::normalize(Vec3(0.3f, 1.0f, -0.5f));

// Only the colour channels are scaled; the result is opaque whatever alpha came in.
Color scaled(Color c, float f) {
    return Color{c.r * f, c.g * f, c.b * f, 1.0f};
}

Color mix(Color a, Color b, float t) {
    return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1.0f};
}

// Distance along the ray to the plane through `origin` with `normal`, or infinity.
float hitFlat(Vec3 rayOrigin, Vec3 direction, Vec3 origin, Vec3 normal) {
    // The sign of denom is not checked, so a flat surface is hit from either side. A ray almost
    // parallel to it counts as a miss, which avoids dividing by nearly zero.
    const float denom = glm::dot(direction, normal);
    if (std::abs(denom) < 1e-6f) {
        return std::numeric_limits<float>::infinity();
    }
    const float t = glm::dot(origin - rayOrigin, normal) / denom;
    return t > kNearest ? t : std::numeric_limits<float>::infinity();
}

// Slab test against an axis-aligned box; the distance and the face normal.
bool hitBox(Vec3 origin, Vec3 inverseDirection, Vec3 lo, Vec3 hi, float& distance, Vec3& normal) {
    // Each axis gives the distances at which the ray enters and leaves its slab, and the ray is in
    // the box where all three intervals overlap. A zero direction component has an infinite
    // inverse: the axis then sets no limit if the origin is strictly between its two sides, and
    // causes a miss if it is outside them.
    const Vec3 t1 = (lo - origin) * inverseDirection;
    const Vec3 t2 = (hi - origin) * inverseDirection;
    const Vec3 tMin = glm::min(t1, t2);
    const Vec3 tMax = glm::max(t1, t2);
    const float tNear = std::max(std::max(tMin.x, tMin.y), tMin.z);
    const float tFar = std::min(std::min(tMax.x, tMax.y), tMax.z);
    if (!(tNear <= tFar) || tNear <= kNearest) {
        return false; // missed, or the camera is inside the box, or it lies behind
    }
    distance = tNear;
    normal = Vec3(0.0f);
    // The axis entered last is the face that was struck, and its normal points against the ray: a
    // ray moving towards +x enters through the low x face, with normal −1.
    const int axis = tNear == tMin.x ? 0 : (tNear == tMin.y ? 1 : 2);
    normal[axis] = inverseDirection[axis] > 0.0f ? -1.0f : 1.0f;
    return true;
}

} // namespace

// Keeps a pointer to the environment and copies only the geometry. Colours and pictures are read
// from it at render time, but later changes to poses, sizes or list lengths would not match the
// copies made here.
RoomRenderer::RoomRenderer(const SimulatedEnvironment& environment) : m_env(&environment) {
    auto flat = [](const Pose& p) {
        return Flat{p.position, math::up(p.rotation), math::right(p.rotation),
                    math::forward(p.rotation)};
    };
    for (const EnvironmentPlane& p : environment.planes) {
        Flat f = flat(p.center);
        // Starting from reversed extremes lets the first vertex set both limits. A polygon without
        // vertices keeps lo above hi, so shade rejects every hit on it.
        f.lo = Vec2(1e30f);
        f.hi = Vec2(-1e30f);
        for (const Vec2& v : p.polygon) {
            f.lo = glm::min(f.lo, v);
            f.hi = glm::max(f.hi, v);
        }
        // Exact float comparison works here because lo and hi are copies of the vertices' own
        // coordinates. A rotated rectangle fails the test and takes the general polygon path.
        f.rectangle = p.polygon.size() == 4;
        for (const Vec2& v : p.polygon) {
            f.rectangle =
                f.rectangle && (v.x == f.lo.x || v.x == f.hi.x) && (v.y == f.lo.y || v.y == f.hi.y);
        }
        m_planes.push_back(f);
    }
    for (const EnvironmentMarker& m : environment.markers) {
        m_markers.push_back(flat(m.pose));
    }
    for (const EnvironmentBox& b : environment.boxes) {
        m_boxes.push_back(Bounds{b.center - b.size * 0.5f, b.center + b.size * 0.5f});
    }
}

Color RoomRenderer::shade(Vec3 origin, Vec3 direction, float directionLength, const Frame& frame,
                          int x, int y) const {
    float best = std::numeric_limits<float>::infinity();
    // The sky depends on the ray's slope alone: straight down gives 0 (bottom colour), level gives
    // 0.5 and straight up gives 1 (top colour).
    Color color = mix(m_env->image.skyBottom, m_env->image.skyTop,
                      std::clamp(0.5f + 0.5f * direction.y / directionLength, 0.0f, 1.0f));

    for (std::size_t i = 0; i < m_planes.size(); ++i) {
        if (!frame.planes[i].contains(x, y)) {
            continue;
        }
        const Flat& f = m_planes[i];
        const float t = hitFlat(origin, direction, f.origin, f.normal);
        // A miss comes back as infinity, which is never less than best, so it needs no test of its
        // own.
        if (!(t < best)) {
            continue;
        }
        const Vec3 offset = origin + direction * t - f.origin;
        const Vec3 local(glm::dot(offset, f.axisX), 0.0f, glm::dot(offset, f.axisZ));
        const EnvironmentPlane& plane = m_env->planes[i];
        // The cheap bounding test runs first, and the polygon test only for shapes that are not
        // their own bounding rectangle.
        if (local.x < f.lo.x || local.x > f.hi.x || local.z < f.lo.y || local.z > f.hi.y ||
            (!f.rectangle &&
             !FeaturePointSampler::insidePolygon(plane.polygon, Vec2(local.x, local.z)))) {
            continue;
        }
        best = t;
        Color c = plane.color;
        if (plane.look == SurfaceLook::Checker) {
            // floor keeps the squares even across zero. With size 1, −0.2 falls in cell −1 and 0.2
            // in cell 0, whereas a plain cast would put both in 0 and make a double-width square.
            const int cx = static_cast<int>(std::floor(local.x / plane.checkerSize));
            const int cz = static_cast<int>(std::floor(local.z / plane.checkerSize));
            c = ((cx + cz) & 1) ? plane.color2 : plane.color;
        }
        // Brightness runs from 0.75 to 1, and abs lights both sides of a plane alike.
        color = scaled(c, 0.75f + 0.25f * std::abs(glm::dot(f.normal, kLight)));
    }

    // Computed once per ray, so that the box tests multiply instead of divide.
    const Vec3 inverseDirection = 1.0f / direction;
    for (std::size_t i = 0; i < m_boxes.size(); ++i) {
        if (!frame.boxes[i].contains(x, y)) {
            continue;
        }
        float t = 0.0f;
        Vec3 n(0.0f);
        if (hitBox(origin, inverseDirection, m_boxes[i].lo, m_boxes[i].hi, t, n) && t < best) {
            best = t;
            // Faces turned away from the light all get the 0.55 base, without the abs used for
            // planes.
            color =
                scaled(m_env->boxes[i].color, 0.55f + 0.45f * std::max(0.0f, glm::dot(n, kLight)));
        }
    }

    for (std::size_t i = 0; i < m_markers.size(); ++i) {
        if (!frame.markers[i].contains(x, y)) {
            continue;
        }
        const Flat& f = m_markers[i];
        float t = hitFlat(origin, direction, f.origin, f.normal);
        // Printed on its surface: a marker wins against the plane it lies on.
        if (!(t - 1e-4f < best)) {
            continue;
        }
        const EnvironmentMarker& marker = m_env->markers[i];
        const Vec3 offset = origin + direction * t - f.origin;
        const Vec3 local(glm::dot(offset, f.axisX), 0.0f, glm::dot(offset, f.axisZ));
        // Moves the origin from the marker's centre to its corner, so the marker covers 0 up to
        // but not including 1 in both directions. Hits outside, or on a marker without a picture,
        // leave the colour beneath.
        const float u = local.x / marker.width + 0.5f;
        const float v = local.z / marker.height() + 0.5f;
        if (u < 0.0f || u >= 1.0f || v < 0.0f || v >= 1.0f || marker.picture.width <= 0) {
            continue;
        }
        best = t;
        const MarkerPicture& pic = marker.picture;
        // The min calls keep the index inside the picture: at v = 0 the row computes to exactly
        // pic.height, one past the last.
        const int px = std::min(pic.width - 1, static_cast<int>(u * static_cast<float>(pic.width)));
        // The picture's rows run top to bottom and its top edge lies along +z.
        const int py =
            std::min(pic.height - 1, static_cast<int>((1.0f - v) * static_cast<float>(pic.height)));
        const std::size_t at = (static_cast<std::size_t>(py) * pic.width + px) * 4;
        color = Color{static_cast<float>(pic.rgba[at]) / 255.0f,
                      static_cast<float>(pic.rgba[at + 1]) / 255.0f,
                      static_cast<float>(pic.rgba[at + 2]) / 255.0f, 1.0f};
        color = scaled(color, 0.8f + 0.2f * std::abs(glm::dot(f.normal, kLight)));
    }
    return color;
}

void RoomRenderer::render(const Pose& camera, float fieldOfView, int width, int height,
                          std::vector<unsigned char>& rgba) const {
    // Sized before the early return, so a zero or negative dimension leaves an empty buffer rather
    // than the previous picture.
    rgba.resize(static_cast<std::size_t>(std::max(0, width)) * std::max(0, height) * 4);
    if (width <= 0 || height <= 0) {
        return;
    }
    const float tanHalf = std::tan(glm::radians(fieldOfView) * 0.5f);
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const Vec3 right = math::right(camera.rotation);
    const Vec3 up = math::up(camera.rotation);
    const Vec3 forward = math::forward(camera.rotation);

    // Only the objects whose projected corners surround a pixel are tested for it; an object
    // with a corner behind the camera may cover any pixel.
    const PixelBounds all{0, width - 1, 0, height - 1};
    // Projects the corners to pixels and returns the rectangle around them. This may be larger
    // than the object but must not be smaller, since shade skips the object outside it.
    auto bounds = [&](const std::vector<Vec3>& corners) {
        float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
        for (const Vec3& c : corners) {
            const Vec3 d = c - camera.position;
            const float z = glm::dot(d, forward);
            // Dividing by a depth near zero or negative would throw the corner far off or mirror
            // it, so the object is tested for every pixel instead.
            if (z < 1e-3f) {
                return all;
            }
            const float px = (glm::dot(d, right) / (z * tanHalf * aspect) + 1.0f) * 0.5f *
                             static_cast<float>(width);
            const float py =
                (glm::dot(d, up) / (z * tanHalf) + 1.0f) * 0.5f * static_cast<float>(height);
            x0 = std::min(x0, px);
            x1 = std::max(x1, px);
            y0 = std::min(y0, py);
            y1 = std::max(y1, py);
        }
        // Clamped while still a float, because casting a value outside int's range is undefined.
        // The 2-pixel slack lets an off-screen object keep a rectangle that contains no pixel.
        auto clampInt = [](float v, int hi) {
            return static_cast<int>(std::clamp(v, -2.0f, static_cast<float>(hi) + 2.0f));
        };
        // The extra pixel on each side absorbs rounding in the projection.
        return PixelBounds{
            clampInt(std::floor(x0) - 1.0f, width), clampInt(std::ceil(x1) + 1.0f, width),
            clampInt(std::floor(y0) - 1.0f, height), clampInt(std::ceil(y1) + 1.0f, height)};
    };
    Frame frame;
    std::vector<Vec3> corners;
    for (std::size_t i = 0; i < m_planes.size(); ++i) {
        corners.clear();
        for (const Vec2& p : m_env->planes[i].polygon) {
            corners.push_back(m_planes[i].origin + m_planes[i].axisX * p.x +
                              m_planes[i].axisZ * p.y);
        }
        frame.planes.push_back(bounds(corners));
    }
    for (const Bounds& b : m_boxes) {
        corners.clear();
        for (int k = 0; k < 8; ++k) {
            // The bits of k choose the low or high side per axis: k = 5 gives high x, low y, high
            // z.
            corners.push_back(Vec3((k & 1) ? b.hi.x : b.lo.x, (k & 2) ? b.hi.y : b.lo.y,
                                   (k & 4) ? b.hi.z : b.lo.z));
        }
        frame.boxes.push_back(bounds(corners));
    }
    for (std::size_t i = 0; i < m_markers.size(); ++i) {
        const EnvironmentMarker& m = m_env->markers[i];
        const Flat& f = m_markers[i];
        const Vec3 hx = f.axisX * (m.width * 0.5f);
        const Vec3 hz = f.axisZ * (m.height() * 0.5f);
        corners = {f.origin - hx - hz, f.origin + hx - hz, f.origin + hx + hz, f.origin - hx + hz};
        frame.markers.push_back(bounds(corners));
    }

    for (int y = 0; y < height; ++y) {
        // The half pixel aims at the pixel's centre. Row 0 is near −1, the bottom of the view,
        // which gives the bottom-to-top row order.
        const float ndcY =
            (static_cast<float>(y) + 0.5f) / static_cast<float>(height) * 2.0f - 1.0f;
        for (int x = 0; x < width; ++x) {
            const float ndcX =
                (static_cast<float>(x) + 0.5f) / static_cast<float>(width) * 2.0f - 1.0f;
            // Left unnormalized, with a forward component of 1, so distances along it are depths.
            // Its length is passed on for the sky gradient.
            const Vec3 direction =
                forward + right * (ndcX * tanHalf * aspect) + up * (ndcY * tanHalf);
            const Color c = shade(camera.position, direction, glm::length(direction), frame, x, y);
            const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
            rgba[at] =
                static_cast<unsigned char>(std::lround(std::clamp(c.r, 0.0f, 1.0f) * 255.0f));
            rgba[at + 1] =
                static_cast<unsigned char>(std::lround(std::clamp(c.g, 0.0f, 1.0f) * 255.0f));
            rgba[at + 2] =
                static_cast<unsigned char>(std::lround(std::clamp(c.b, 0.0f, 1.0f) * 255.0f));
            rgba[at + 3] = 255;
        }
    }
}

} // namespace flowlens
