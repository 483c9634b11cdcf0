#pragma once
// One XR frame as the page describes it (flowlens_webxr.js, flowlens_xr_frame_data), read into
// plain data in the engine's frame before the service takes any of it: a frame the page could
// not describe (a missing field, a number that is not one, such as a NaN the page wrote as null)
// is refused whole, and the service keeps what the last frame gave.
//
// The page's JSON, in WebXR's right-handed frame (-z forward); poses are {"p": [x, y, z],
// "q": [x, y, z, w]}:
//   viewport [x, y, width, height]   the session layer's viewport in pixels
//   tracking                          the viewer's pose is tracked (not emulated)
//   viewer (pose), fov (degrees, vertical), near, far
//   images [{index, state: "tracked" | "emulated" | ..., pose, width}]
//   planes [{id, pose, polygon: [x0, z0, x1, z1, ...]}]
//   hits [pose]                       the hit test along the view
//   touchEvents [{id, x, y, down}]    presses and lifts since the last frame (view NDC)
//   touches [{id, x, y, o: [ray origin], d: [ray direction]}]   fingers down now
//   touchHits [{id, pose}]            the hit test for touches
//   anchors {id: {tracked, pose}}      the browser's anchors
//   tracker {view: pose, markers: [{index, state: "tracking" | "paused" | ..., pose}]}
//                                     the app's own tracker on the session's camera picture (with
//                                     camera access): the view's pose at that picture, and each
//                                     marker's pose relative to the camera, in the tracker's
//                                     frame (the engine's: +z forward, y up; "q" is [w, x, y, z])
//
// Thread: plain data.
#include "platform/core/Math.h"
#include "platform/services/ArService.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace flowlens::web {

struct WebXrFrame {
    struct Image {
        int index = -1;
        bool tracked = false;
        std::optional<Pose> pose;
        float width = 0.0f; // metres; 0: not reported
    };
    struct Plane {
        long long id = 0;
        Pose pose;
        std::vector<Vec2> polygon; // the plane's x and z, in the engine's frame
    };
    struct Touch {
        int id = 0;
        Vec2 point{0.0f}; // normalized device coordinates of the view
        bool down = true; // for an event: a press or a lift
        // The finger's ray in the engine's frame, when the page gave it.
        std::optional<Ray> ray;
    };
    struct TouchHit {
        int id = 0;
        Pose pose;
    };
    struct Anchor {
        bool tracked = false;
        std::optional<Pose> pose;
    };

    struct Tracker {
        struct Marker {
            int index = -1;
            TrackingState state = TrackingState::Stopped;
            std::optional<Pose> pose; // relative to the camera
        };
        Pose view;
        std::vector<Marker> markers;
    };

    std::optional<Vec2> viewport; // width and height in pixels
    bool tracking = false;
    std::optional<Pose> viewer; // in the engine's frame, as every pose below
    std::optional<float> fieldOfView;
    std::optional<float> nearClip;
    std::optional<float> farClip;
    std::vector<Image> images;
    std::vector<Plane> planes;
    std::vector<Pose> hits;
    std::vector<Touch> touchEvents;
    std::vector<Touch> touches;
    std::vector<TouchHit> touchHits;
    std::map<std::uint64_t, Anchor> anchors;
    std::optional<Tracker> tracker;
};

// The frame described by `json` in the engine's frame (z mirrored); nullopt when it is no frame
// the page describes.
std::optional<WebXrFrame> parseWebXrFrame(std::string_view json);

} // namespace flowlens::web
