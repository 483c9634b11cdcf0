#include "platform/backends/simulated_ar/RoomRenderer.h"

#include "platform/backends/simulated_ar/FeaturePointSampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace flowlens {

namespace {

constexpr float kNearest = 0.001f;
const Vec3 kLight = glm::normalize(Vec3(0.3f, 1.0f, -0.5f));

Color scaled(Color c, float f) {
    return Color{c.r * f, c.g * f, c.b * f, 1.0f};
}

Color mix(Color a, Color b, float t) {
    return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1.0f};
}

// Distance along the ray to the plane through `origin` with `normal`, or infinity.
float hitFlat(Vec3 rayOrigin, Vec3 direction, Vec3 origin, Vec3 normal) {
    const float denom = glm::dot(direction, normal);
    if (std::abs(denom) < 1e-6f) {
        return std::numeric_limits<float>::infinity();
    }
    const float t = glm::dot(origin - rayOrigin, normal) / denom;
    return t > kNearest ? t : std::numeric_limits<float>::infinity();
}

// Slab test against an axis-aligned box; the distance and the face normal.
bool hitBox(Vec3 origin, Vec3 direction, const EnvironmentBox& box, float& distance, Vec3& normal) {
    const Vec3 lo = box.center - box.size * 0.5f;
    const Vec3 hi = box.center + box.size * 0.5f;
    float tNear = -std::numeric_limits<float>::infinity();
    float tFar = std::numeric_limits<float>::infinity();
    Vec3 n(0.0f);
    for (int axis = 0; axis < 3; ++axis) {
        if (std::abs(direction[axis]) < 1e-9f) {
            if (origin[axis] < lo[axis] || origin[axis] > hi[axis]) {
                return false;
            }
            continue;
        }
        float t1 = (lo[axis] - origin[axis]) / direction[axis];
        float t2 = (hi[axis] - origin[axis]) / direction[axis];
        float sign = -1.0f;
        if (t1 > t2) {
            std::swap(t1, t2);
            sign = 1.0f;
        }
        if (t1 > tNear) {
            tNear = t1;
            n = Vec3(0.0f);
            n[axis] = sign;
        }
        tFar = std::min(tFar, t2);
        if (tNear > tFar) {
            return false;
        }
    }
    if (tNear <= kNearest) {
        return false; // the camera is inside the box or it lies behind
    }
    distance = tNear;
    normal = n;
    return true;
}

} // namespace

RoomRenderer::RoomRenderer(const SimulatedEnvironment& environment) : m_env(&environment) {
    for (const EnvironmentPlane& p : environment.planes) {
        m_planes.push_back(
            Flat{p.center.position, math::up(p.center.rotation), glm::inverse(p.center.rotation)});
    }
    for (const EnvironmentMarker& m : environment.markers) {
        m_markers.push_back(
            Flat{m.pose.position, math::up(m.pose.rotation), glm::inverse(m.pose.rotation)});
    }
}

Color RoomRenderer::shade(Vec3 origin, Vec3 direction) const {
    float best = std::numeric_limits<float>::infinity();
    Color color = mix(m_env->image.skyBottom, m_env->image.skyTop,
                      std::clamp(0.5f + 0.5f * direction.y, 0.0f, 1.0f));

    for (std::size_t i = 0; i < m_planes.size(); ++i) {
        const Flat& f = m_planes[i];
        const float t = hitFlat(origin, direction, f.origin, f.normal);
        if (!(t < best)) {
            continue;
        }
        const Vec3 local = f.inverse * (origin + direction * t - f.origin);
        const EnvironmentPlane& plane = m_env->planes[i];
        if (!FeaturePointSampler::insidePolygon(plane.polygon, Vec2(local.x, local.z))) {
            continue;
        }
        best = t;
        Color c = plane.color;
        if (plane.look == SurfaceLook::Checker) {
            const int cx = static_cast<int>(std::floor(local.x / plane.checkerSize));
            const int cz = static_cast<int>(std::floor(local.z / plane.checkerSize));
            c = ((cx + cz) & 1) ? plane.color2 : plane.color;
        }
        color = scaled(c, 0.75f + 0.25f * std::abs(glm::dot(f.normal, kLight)));
    }

    for (const EnvironmentBox& box : m_env->boxes) {
        float t = 0.0f;
        Vec3 n(0.0f);
        if (hitBox(origin, direction, box, t, n) && t < best) {
            best = t;
            color = scaled(box.color, 0.55f + 0.45f * std::max(0.0f, glm::dot(n, kLight)));
        }
    }

    for (std::size_t i = 0; i < m_markers.size(); ++i) {
        const Flat& f = m_markers[i];
        float t = hitFlat(origin, direction, f.origin, f.normal);
        // Printed on its surface: a marker wins against the plane it lies on.
        if (!(t - 1e-4f < best)) {
            continue;
        }
        const EnvironmentMarker& marker = m_env->markers[i];
        const Vec3 local = f.inverse * (origin + direction * t - f.origin);
        const float u = local.x / marker.width + 0.5f;
        const float v = local.z / marker.height() + 0.5f;
        if (u < 0.0f || u >= 1.0f || v < 0.0f || v >= 1.0f || marker.picture.width <= 0) {
            continue;
        }
        best = t;
        const MarkerPicture& pic = marker.picture;
        const int px = std::min(pic.width - 1, static_cast<int>(u * pic.width));
        // The picture's rows run top to bottom and its top edge lies along +z.
        const int py = std::min(pic.height - 1, static_cast<int>((1.0f - v) * pic.height));
        const std::size_t at = (static_cast<std::size_t>(py) * pic.width + px) * 4;
        color = Color{pic.rgba[at] / 255.0f, pic.rgba[at + 1] / 255.0f, pic.rgba[at + 2] / 255.0f,
                      1.0f};
        color = scaled(color, 0.8f + 0.2f * std::abs(glm::dot(f.normal, kLight)));
    }
    return color;
}

void RoomRenderer::render(const Pose& camera, float fieldOfView, int width, int height,
                          std::vector<unsigned char>& rgba) const {
    rgba.resize(static_cast<std::size_t>(std::max(0, width)) * std::max(0, height) * 4);
    if (width <= 0 || height <= 0) {
        return;
    }
    const float tanHalf = std::tan(glm::radians(fieldOfView) * 0.5f);
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const Vec3 right = math::right(camera.rotation);
    const Vec3 up = math::up(camera.rotation);
    const Vec3 forward = math::forward(camera.rotation);
    for (int y = 0; y < height; ++y) {
        const float ndcY = (static_cast<float>(y) + 0.5f) / height * 2.0f - 1.0f;
        for (int x = 0; x < width; ++x) {
            const float ndcX = (static_cast<float>(x) + 0.5f) / width * 2.0f - 1.0f;
            const Vec3 direction =
                glm::normalize(forward + right * (ndcX * tanHalf * aspect) + up * (ndcY * tanHalf));
            const Color c = shade(camera.position, direction);
            const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
            rgba[at] = static_cast<unsigned char>(std::clamp(c.r, 0.0f, 1.0f) * 255.0f + 0.5f);
            rgba[at + 1] = static_cast<unsigned char>(std::clamp(c.g, 0.0f, 1.0f) * 255.0f + 0.5f);
            rgba[at + 2] = static_cast<unsigned char>(std::clamp(c.b, 0.0f, 1.0f) * 255.0f + 0.5f);
            rgba[at + 3] = 255;
        }
    }
}

} // namespace flowlens
