/*
 * Holds marker images, planes and feature points in memory and plays them back as tracking data,
 * one step per update(). Image states and the point cloud are staged by their setters and become
 * readable only when update() runs, while poses and plane states are read live from the records.
 * An anchor is kept as an offset in its trackable's frame, which update() turns back into a world
 * pose. Hit tests are worked out from the planes on demand, so they need no update() first.
 */
#include "tests/support/FakeArService.h"

#include "platform/core/Errors.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace flowlens::test {

namespace {

// Compared with |normal · direction| in hitTestPlanes, which divides by that value.
constexpr float kParallelEpsilon = 1e-6f;

// Takes `local` from the parent's frame to the world. With the parent at (1, 0, 0) turned 90°
// about Y, a local position (0, 0, 1) lands at (2, 0, 0).
Pose compose(const Pose& parent, const Pose& local) {
    return {parent.position + parent.rotation * local.position, parent.rotation * local.rotation};
}

// The inverse of compose: composing the result with the same parent gives `world` back, up to
// rounding.
Pose relative(const Pose& parent, const Pose& world) {
    const Quat inverse = glm::inverse(parent.rotation);
    return {inverse * (world.position - parent.position), inverse * world.rotation};
}

// Even-odd rule: a point on the boundary may fall either way.
bool insidePolygon(const std::vector<Vec2>& polygon, Vec2 p) {
    bool inside = false;
    const std::size_t n = polygon.size();
    // j trails k by one vertex and starts at the last, so the closing edge is tested too. For an
    // empty polygon n - 1 wraps, but the loop never runs and the answer is false.
    for (std::size_t k = 0, j = n - 1; k < n; j = k++) {
        const Vec2 a = polygon[k];
        const Vec2 b = polygon[j];
        // The first condition also guarantees a.y != b.y, so the division is never by zero.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
            inside = !inside;
        }
    }
    return inside;
}

} // namespace

FakeArPlane::FakeArPlane(Pose centre, float extentX, float extentZ, std::vector<Vec2> polygon)
    : m_centre(centre), m_extentX(extentX), m_extentZ(extentZ), m_polygon(std::move(polygon)) {
    // Tests the member, since the parameter has been moved from. The extents are full lengths: 4
    // by 4 gives corners at ±2 in the plane's local x and z.
    if (m_polygon.empty()) {
        const float x = extentX * 0.5f;
        const float z = extentZ * 0.5f;
        m_polygon = {{-x, -z}, {x, -z}, {x, z}, {-x, z}};
    }
}

FakeArImage& FakeArService::addImage(int databaseIndex, float physicalWidth, Pose centre) {
    for (const auto& image : m_images) {
        if (image->databaseIndex() == databaseIndex) {
            throw PlatformError("FakeArService::addImage: database index " +
                                std::to_string(databaseIndex) + " is already in use");
        }
    }
    // Each record has its own allocation, so the returned reference and the pointers in
    // m_imageEvents survive growth of the vector.
    m_images.push_back(std::make_unique<FakeArImage>(databaseIndex, physicalWidth, centre));
    return *m_images.back();
}

FakeArImage& FakeArService::image(int databaseIndex) const {
    for (const auto& image : m_images) {
        if (image->databaseIndex() == databaseIndex) {
            return *image;
        }
    }
    throw MissingObjectError("FakeArService: no marker image with database index " +
                             std::to_string(databaseIndex) + " (add it with addImage first)");
}

void FakeArService::setImageState(int databaseIndex, TrackingState state) {
    FakeArImage& target = image(databaseIndex);
    target.m_pending = state;
    m_imageEvents.emplace_back(&target, ImageEvent::StateSet);
}

void FakeArService::reportImageAgain(int databaseIndex) {
    m_imageEvents.emplace_back(&image(databaseIndex), ImageEvent::ReportAgain);
}

FakeArPlane& FakeArService::addPlane(Pose centre, float extentX, float extentZ,
                                     std::vector<Vec2> polygon) {
    m_planes.push_back(std::make_unique<FakeArPlane>(centre, extentX, extentZ, std::move(polygon)));
    return *m_planes.back();
}

FakeArFeaturePoint& FakeArService::addFeaturePoint(Pose pose) {
    m_points.push_back(std::make_unique<FakeArFeaturePoint>(pose));
    return *m_points.back();
}

void FakeArService::remove(const ArTrackable& trackable) {
    const auto drop = [&](auto& records) {
        std::erase_if(records, [&](const auto& r) {
            return static_cast<const ArTrackable*>(r.get()) == &trackable;
        });
    };
    // Queued events hold raw pointers that update() dereferences, so they must go along with the
    // image.
    std::erase_if(m_imageEvents, [&](const auto& e) {
        return static_cast<const ArTrackable*>(e.first) == &trackable;
    });
    drop(m_images);
    drop(m_planes);
    drop(m_points);
}

std::optional<Pose> FakeArService::trackablePose(const ArTrackable& trackable) {
    if (const auto* image = dynamic_cast<const ArImage*>(&trackable)) {
        return image->centerPose();
    }
    if (const auto* plane = dynamic_cast<const ArPlane*>(&trackable)) {
        return plane->centerPose();
    }
    if (const auto* point = dynamic_cast<const ArFeaturePoint*>(&trackable)) {
        return point->pose();
    }
    return std::nullopt;
}

void FakeArService::update(const ArFrameContext&) {
    ++m_updates;

    m_updated.clear();
    for (const auto& [image, event] : m_imageEvents) {
        if (event == ImageEvent::ReportAgain) {
            m_updated.emplace_back(image);
        } else if (image->m_pending != image->m_state) {
            // The first StateSet event applies the last state requested, and later ones for the
            // same image then find no difference. Two changes in one frame therefore give at most
            // one report, at the place of the first call.
            image->m_state = image->m_pending;
            m_updated.emplace_back(image);
        }
    }
    m_imageEvents.clear();

    // Runs after the image events so that anchors take this frame's image states, not the previous
    // ones.
    for (AnchorRecord& record : m_anchors) {
        updateAnchor(record);
    }

    // Copied rather than moved, so the same cloud is served again next frame.
    m_cloud = m_nextCloud;
}

std::optional<ArCameraState> FakeArService::camera() const {
    if (!m_cameraPose) {
        return std::nullopt;
    }
    return ArCameraState{*m_cameraPose, std::nullopt};
}

void FakeArService::updateAnchor(AnchorRecord& record) {
    const ArTrackable* trackable = record.trackable.get();
    if (!trackable) {
        record.now.state = TrackingState::Stopped;
        return;
    }
    const std::optional<Pose> base = trackablePose(*trackable);
    // A plane at (1, 0, 0) with an anchor made at (1, 0, 2) gives the offset (0, 0, 2); once the
    // plane moves to (5, 0, 0), unrotated, the anchor reads (5, 0, 2).
    record.now.pose = base && record.offset ? compose(*base, *record.offset) : record.created;
    record.now.state = trackable->trackingState();
}

void FakeArService::getUpdatedImages(std::vector<Handle<ArImage>>& out) const {
    out.clear();
    out.insert(out.end(), m_updated.begin(), m_updated.end());
}

ArAnchorId FakeArService::createAnchor(const Handle<ArTrackable>& trackable, const Pose& pose) {
    const ArTrackable& target = *trackable; // NullReferenceError for a trackable that is gone
    AnchorRecord record;
    // Ids start at 1 and only grow, so appending keeps m_anchors sorted, as the binary search in
    // anchorState requires.
    record.id = ++m_lastAnchorId;
    record.trackable = trackable;
    record.created = pose;
    if (const std::optional<Pose> base = trackablePose(target)) {
        record.offset = relative(*base, pose);
    }
    // Filled in here so that anchorState can answer before the next update().
    record.now = ArAnchorState{pose, target.trackingState()};
    m_anchors.push_back(std::move(record));
    return m_lastAnchorId;
}

std::optional<ArAnchorState> FakeArService::anchorState(ArAnchorId id) const {
    const auto it =
        std::lower_bound(m_anchors.begin(), m_anchors.end(), id,
                         [](const AnchorRecord& r, ArAnchorId key) { return r.id < key; });
    // lower_bound may stop at a larger id: with 1, 2 and 4 left, asking for 3 finds 4.
    if (it == m_anchors.end() || it->id != id) {
        return std::nullopt;
    }
    return it->now;
}

void FakeArService::destroyAnchor(ArAnchorId id) {
    std::erase_if(m_anchors, [id](const AnchorRecord& r) { return r.id == id; });
}

void FakeArService::getPlanes(std::vector<Handle<ArPlane>>& out) const {
    out.clear();
    for (const auto& plane : m_planes) {
        out.emplace_back(plane.get());
    }
}

void FakeArService::getFeaturePoints(std::vector<Handle<ArFeaturePoint>>& out) const {
    out.clear();
    for (const auto& point : m_points) {
        out.emplace_back(point.get());
    }
}

Vec3 FakeArService::pointCloudPoint(int index) const {
    // The negative check must come before the cast to an unsigned index.
    if (index < 0 || index >= pointCloudCount()) {
        throw IndexError("Point cloud point " + std::to_string(index) + " is out of range (" +
                         std::to_string(pointCloudCount()) + " points)");
    }
    return m_cloud[static_cast<std::size_t>(index)];
}

std::optional<ArHit> FakeArService::hitTestPlanes(const Ray& ray) const {
    std::optional<ArHit> nearest;
    float nearestDistance = 0.0f;
    for (const auto& plane : m_planes) {
        if (plane->trackingState() != TrackingState::Tracking) {
            continue;
        }
        const Pose centre = plane->centerPose();
        const Vec3 normal = centre.rotation * Vec3(0.0f, 1.0f, 0.0f);
        const float facing = glm::dot(normal, ray.direction);
        if (std::abs(facing) < kParallelEpsilon) {
            continue;
        }
        // Measured in lengths of ray.direction. From (0, 2, 0) looking along (0, -1, 0), a plane
        // at height 0.8 gives -1.2 / -1 = 1.2, and one at height 3 gives -1, behind the origin.
        // Both faces can be hit, as the sign of `facing` is not checked.
        const float distance = glm::dot(centre.position - ray.origin, normal) / facing;
        if (distance < 0.0f || (nearest && distance >= nearestDistance)) {
            continue;
        }
        const Vec3 point = ray.origin + ray.direction * distance;
        // The polygon is in the plane's own x and z, so the hit point is brought into that frame
        // first.
        const Vec3 local = glm::inverse(centre.rotation) * (point - centre.position);
        if (!insidePolygon(plane->polygon(), Vec2(local.x, local.z))) {
            continue;
        }
        // Recorded only after the polygon test, so a nearer plane that the ray misses does not
        // hide a farther one. At equal distances the plane added first wins.
        nearest = ArHit{Pose{point, centre.rotation}, Handle<ArTrackable>(plane.get())};
        nearestDistance = distance;
    }
    return nearest;
}

} // namespace flowlens::test
