/*
 * Turns the JSON text of one XR frame into a WebXrFrame, whole or not at all. Small readers check
 * the type and range of a value and throw NotAFrame, read() walks the frame section by section
 * with them, and parseWebXrFrame() turns a throw into nullopt. The result is built in a local, so
 * a caller gets no half-read frame. An absent optional section leaves the struct's default. Poses
 * are mirrored on the way in, except the marker poses of the tracker.
 */
#include "platform/backends/webxr/WebXrFrame.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <string>

namespace flowlens::web {
namespace {

using Json = nlohmann::json;

// Thrown for a frame the page could not describe; parseWebXrFrame() refuses it whole.
struct NotAFrame {};

// A float of the page: a finite number in float's range (a NaN arrives as null, an overflow
// would be undefined to convert).
float number(const Json& value) {
    if (!value.is_number()) {
        throw NotAFrame{};
    }
    // The bound lies well below float's maximum of about 3.4e38, so the cast stays defined; 1e31
    // is refused although a float could hold it.
    const double v = value.get<double>();
    if (!std::isfinite(v) || std::abs(v) > 1e30) {
        throw NotAFrame{};
    }
    return static_cast<float>(v);
}

// Also throws when `object` is no JSON object, since find() then gives end(). The reference points
// into the parsed document and lives as long as that does.
const Json& member(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) {
        throw NotAFrame{};
    }
    return *found;
}

// The fallback stands in for a missing member only; one that is present as null still refuses the
// frame.
float number(const Json& object, const char* name, float fallback) {
    const auto found = object.find(name);
    return found == object.end() ? fallback : number(*found);
}

// Takes 3 but not 3.0, which the library parses as floating point. The range is symmetric, so
// -2147483648 is refused as well.
int integer(const Json& value) {
    if (!value.is_number_integer()) {
        throw NotAFrame{};
    }
    const auto v = value.get<long long>();
    if (v < -2147483647LL || v > 2147483647LL) {
        throw NotAFrame{};
    }
    return static_cast<int>(v);
}

bool flag(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) {
        return false;
    }
    if (!found->is_boolean()) {
        throw NotAFrame{};
    }
    return found->get<bool>();
}

// Returns its argument, so a check and its use fit in one expression. Elements beyond `atLeast`
// are allowed and ignored by the fixed-size readers.
const Json& array(const Json& value, std::size_t atLeast) {
    if (!value.is_array() || value.size() < atLeast) {
        throw NotAFrame{};
    }
    return value;
}

// The members `name` of an object as a list (none when it is missing).
const Json& list(const Json& object, const char* name) {
    // Static because the function returns a reference: the empty list has to outlive the call.
    static const Json kNone = Json::array();
    const auto found = object.find(name);
    return found == object.end() ? kNone : array(*found, 0);
}

// WebXR's frame is right-handed with -z forward; the engine's is left-handed: z is mirrored.
Vec3 position(const Json& p) {
    // For example [1, 2, -3], three units ahead of the viewer, becomes (1, 2, 3).
    const Json& a = array(p, 3);
    return Vec3(number(a[0]), number(a[1]), -number(a[2]));
}

// For example a quarter turn about y, [0, 0.707, 0, 0.707], becomes w 0.707, y -0.707. The length
// is not normalized here.
Quat rotation(const Json& q) {
    const Json& a = array(q, 4);
    // glm's Quat is (w, x, y, z); mirroring z negates the x and y parts of the rotation.
    return Quat(number(a[3]), -number(a[0]), -number(a[1]), number(a[2]));
}

Pose pose(const Json& entry) {
    return Pose{position(member(entry, "p")), rotation(member(entry, "q"))};
}

// A pose of the app's tracker: already in the engine's frame, the rotation as [w, x, y, z].
Pose trackerPose(const Json& entry) {
    // Uses neither position() nor rotation(): their mirror would flip a pose that is already
    // left-handed, and rotation() expects w last.
    const Json& p = array(member(entry, "p"), 3);
    const Json& q = array(member(entry, "q"), 4);
    return Pose{Vec3(number(p[0]), number(p[1]), number(p[2])),
                Quat(number(q[0]), number(q[1]), number(q[2]), number(q[3]))};
}

WebXrFrame::Tracker tracker(const Json& result) {
    if (!result.is_object()) {
        throw NotAFrame{};
    }
    WebXrFrame::Tracker t;
    // Unlike the markers' poses this one is in WebXR's frame, so it goes through pose(). After
    // that both are in the engine's frame and can be composed.
    t.view = pose(member(result, "view"));
    for (const Json& entry : list(result, "markers")) {
        WebXrFrame::Tracker::Marker marker;
        marker.index = entry.contains("index") ? integer(entry.at("index")) : -1;
        const auto state = entry.find("state");
        // A missing, non-string or unknown state counts as stopped instead of refusing the frame.
        const std::string name =
            state != entry.end() && state->is_string() ? state->get<std::string>() : "stopped";
        marker.state = name == "tracking" ? TrackingState::Tracking
                       : name == "paused" ? TrackingState::Paused
                                          : TrackingState::Stopped;
        if (entry.contains("pose")) {
            marker.pose = trackerPose(entry.at("pose"));
        }
        t.markers.push_back(marker);
    }
    return t;
}

WebXrFrame::Touch touch(const Json& entry, bool defaultDown) {
    WebXrFrame::Touch t;
    t.id = integer(member(entry, "id"));
    t.point = Vec2(number(member(entry, "x")), number(member(entry, "y")));
    t.down = entry.contains("down") ? flag(entry, "down") : defaultDown;
    return t;
}

WebXrFrame read(const Json& frame) {
    if (!frame.is_object()) {
        throw NotAFrame{};
    }
    WebXrFrame f;
    if (frame.contains("viewport")) {
        // All four elements must be there, though only the size at indices 2 and 3 is read.
        const Json& viewport = array(frame.at("viewport"), 4);
        f.viewport = Vec2(number(viewport[2]), number(viewport[3]));
    }
    f.tracking = flag(frame, "tracking");
    if (frame.contains("viewer")) {
        f.viewer = pose(frame.at("viewer"));
    }
    if (frame.contains("fov")) {
        f.fieldOfView = number(frame.at("fov"));
    }
    if (frame.contains("near")) {
        f.nearClip = number(frame.at("near"));
    }
    if (frame.contains("far")) {
        f.farClip = number(frame.at("far"));
    }
    for (const Json& entry : list(frame, "images")) {
        WebXrFrame::Image image;
        image.index = entry.contains("index") ? integer(entry.at("index")) : -1;
        const auto state = entry.find("state");
        // Only "tracked" counts; an "emulated" image is untracked yet keeps its pose.
        image.tracked = state != entry.end() && state->is_string() && *state == "tracked";
        // "p" alone decides whether there is a pose; once it is present, a missing "q" refuses the
        // frame.
        if (entry.contains("p")) {
            image.pose = pose(entry);
        }
        image.width = number(entry, "width", 0.0f);
        f.images.push_back(image);
    }
    for (const Json& entry : list(frame, "planes")) {
        WebXrFrame::Plane plane;
        const auto id = entry.find("id");
        if (id != entry.end()) {
            if (!id->is_number_integer()) {
                throw NotAFrame{};
            }
            plane.id = id->get<long long>();
        }
        plane.pose = pose(entry);
        const Json& polygon = array(member(entry, "polygon"), 0);
        // Reads x, z pairs and drops an odd last number: [1, 2, 3, 4, 5] gives (1, -2) and (3,
        // -4). z is negated to match the plane's mirrored pose.
        for (std::size_t i = 0; i + 1 < polygon.size(); i += 2) {
            plane.polygon.emplace_back(number(polygon[i]), -number(polygon[i + 1]));
        }
        f.planes.push_back(std::move(plane));
    }
    for (const Json& entry : list(frame, "hits")) {
        f.hits.push_back(pose(entry));
    }
    for (const Json& entry : list(frame, "touchEvents")) {
        // An event without "down" is read as a lift.
        f.touchEvents.push_back(touch(entry, false));
    }
    for (const Json& entry : list(frame, "touchHits")) {
        f.touchHits.push_back(WebXrFrame::TouchHit{integer(member(entry, "id")), pose(entry)});
    }
    for (const Json& entry : list(frame, "touches")) {
        WebXrFrame::Touch t = touch(entry, true);
        // A listed finger is down whatever its entry says, though a "down" that is no boolean has
        // already refused the frame.
        t.down = true;
        if (entry.contains("o") && entry.contains("d")) {
            // A direction mirrors just as a point does. Its length is tested before normalize(),
            // which would divide by zero on a null vector.
            const Vec3 direction = position(entry.at("d"));
            // A ray without a direction tests nothing.
            if (glm::length(direction) >= 1e-6f) {
                t.ray = Ray{position(entry.at("o")), glm::normalize(direction)};
            }
        }
        f.touches.push_back(t);
    }
    if (frame.contains("anchors")) {
        const Json& anchors = frame.at("anchors");
        if (!anchors.is_object()) {
            throw NotAFrame{};
        }
        for (const auto& [key, entry] : anchors.items()) {
            std::uint64_t id = 0;
            // The whole key must be a decimal number that fits 64 bits: "12" is taken, while "12a"
            // stops early and is skipped without refusing the frame.
            const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
            if (ec != std::errc() || end != key.data() + key.size() || !entry.is_object()) {
                continue; // no anchor of ours
            }
            WebXrFrame::Anchor anchor;
            anchor.tracked = flag(entry, "tracked");
            if (entry.contains("p")) {
                anchor.pose = pose(entry);
            }
            f.anchors[id] = anchor;
        }
    }
    if (frame.contains("tracker")) {
        f.tracker = tracker(frame.at("tracker"));
    }
    return f;
}

} // namespace

std::optional<WebXrFrame> parseWebXrFrame(std::string_view json) {
    // With `false` as third argument malformed text gives a discarded value instead of an
    // exception; empty text ends here too.
    const Json frame = Json::parse(json, nullptr, false);
    if (frame.is_discarded()) {
        return std::nullopt;
    }
    try {
        return read(frame);
    } catch (const NotAFrame&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        // Catches the library's own type and lookup errors, so they refuse the frame just as
        // NotAFrame does.
        return std::nullopt;
    }
}

} // namespace flowlens::web
