/*
 * Matches a list of marker objects to the AR point cloud, frame by frame, and draws planes and
 * feature points on anchors when asked. start() resolves the catalogue that the back key in
 * update() later needs. update() handles that key before testing the tracking state, so leaving
 * the scene works without tracking. The markers live in spheres, whose index is the point's index
 * in the cloud.
 */
#include "overlap/ControllerOverlap.h"

#include "catalogue/DropdownSelection.h"
#include "overlap/GeometrieOverlap_Visualizer.h"
#include "overlap/TouchRecognition.h"
#include "platform/assets/Primitives.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/services/Screen.h"

namespace flowlens {

// Constructor, copy and destructor are defined here because the header only forward-declares
// TouchRecognition, while making or destroying one needs the complete type.
ControllerOverlap::ControllerOverlap() : touchRecognition(std::make_unique<TouchRecognition>()) {}

ControllerOverlap::ControllerOverlap(const ControllerOverlap&) = default;

ControllerOverlap::~ControllerOverlap() = default;

void ControllerOverlap::start() {
    // An empty dropDown ends the hook here, before the button, sleep setting and status line are
    // set up.
    dropdownSelectionScript =
        Handle<DropdownSelection>((*dropDown).getComponent<DropdownSelection>());
    (*DeleteAll).onClick.addListener(*this, [this] { DestroyPlane(); });
    engine().screen().setSleepTimeout(SleepTimeout::NeverSleep);
    (*statusText).text = "Searching for the marker";
    log().plain("start");
}

void ControllerOverlap::update() {
    Engine& e = engine();
    const Input& input = e.input();
    if (input.backKeyDown()) {
        Downloader* downloader = (*dropdownSelectionScript).downloader.get();
        if (!downloader) {
            throw NullReferenceError("ControllerOverlap: the catalogue has no downloader yet");
        }
        // The assets are released before the scene change is requested. The hook does not return
        // afterwards, so the marker work below still runs in this frame.
        downloader->unloadAssets();
        e.loadScene("MainMenu");
    }

    const ArService& ar = e.ar();
    if (!ar.isTracking()) {
        return;
    }
    if (!(*vis).tracking) {
        destroyAllMarkers();
        // destroyAllMarkers() leaves the handles in place, so the list is replaced to let the next
        // picking phase start from index 0.
        spheres = std::vector<Handle<SceneObject>>();
        return;
    }

    // The scan-area element (`scanUI`) takes no part here: testing each point's screen position
    // against it would give an answer that nothing uses, so every point gets its marker.
    Scene& s = scene();
    for (int i = 0; i < ar.pointCloudCount(); ++i) {
        const Vec3 p = ar.pointCloudPoint(i);
        const auto index = static_cast<std::size_t>(i);
        // The list grows by one entry per missing point: with 3 markers and 5 points, i = 3
        // reserves room for 5 and appends, and i = 4 appends again.
        if (index == spheres.size()) {
            // Grow once to the whole cloud rather than entry by entry.
            const auto count = static_cast<std::size_t>(ar.pointCloudCount());
            if (spheres.capacity() < count) {
                spheres.reserve(count);
            }
            spheres.emplace_back();
        }
        // Taken after the append, since growing the vector may move its entries.
        Handle<SceneObject>& entry = spheres[index];
        // Empty either because the entry was just appended or because its marker was destroyed
        // elsewhere.
        if (!entry) {
            SceneObject& marker = s.instantiate(*Sphere, p, math::identity());
            marker.transform().setLocalScale(Vec3(kMarkerScale));
            entry = Handle<SceneObject>(marker);
        }
        entry.get()->transform().setPosition(p);
    }

    // Surplus markers go when the cloud shrinks: from 5 markers to 2 points, entries 2, 3 and 4
    // are destroyed before the list is cut to 2.
    const auto count = static_cast<std::size_t>(ar.pointCloudCount());
    if (spheres.size() > count) {
        for (std::size_t i = count; i < spheres.size(); ++i) {
            s.destroy(spheres[i]);
        }
        spheres.resize(count);
    }
}

void ControllerOverlap::destroyAllMarkers() {
    Scene& s = scene();
    for (const auto& marker : spheres) {
        s.destroy(marker);
    }
}

void ControllerOverlap::DestroyPlane() {
    Scene& s = scene();
    for (const auto& object : gameObjects) {
        s.destroy(object);
    }
}

Handle<ArPlane> ControllerOverlap::TouchToPlane() {
    const Touch empty;
    const Camera* camera = scene().mainCamera();
    if (!camera) {
        throw MissingObjectError("TouchToPlane: the scene has no main camera");
    }
    const auto hit = engine().ar().hitTestPlanes(camera->screenPointToRay(empty.position));
    if (!hit || !hit->trackable) {
        return {};
    }
    // The cast gives null when the trackable hit is not a plane, and the result is then an empty
    // handle.
    return Handle<ArPlane>(dynamic_cast<ArPlane*>(hit->trackable.get()));
}

void ControllerOverlap::colorPlanes() {
    ArAnchorSystem& anchors = engine().anchors();
    Scene& s = scene();
    for (const auto& plane : planes) {
        const Pose center = (*plane).centerPose();
        SceneObject& anchorObject = anchors.create(s, Handle<ArTrackable>(plane), center);
        SceneObject& primitive = createPrimitive(s, PrimitiveType::Plane);
        // The pose is set in world space before parenting, and KeepWorldPose preserves it under
        // the anchor. Repeated calls add further primitives, as nothing here removes earlier ones.
        primitive.transform().setPosition(center.position);
        primitive.transform().setRotation(center.rotation);
        primitive.transform().setLocalScale(Vec3(plane->extentX(), 1.0f, plane->extentZ()));
        primitive.setParent(&anchorObject, KeepWorldPose::Yes);
        gameObjects.emplace_back(primitive);
        log().plain("Plane set");
    }
}

// The spheres are not added to gameObjects, so DestroyPlane() does not reach them.
void ControllerOverlap::showPoints() {
    ArAnchorSystem& anchors = engine().anchors();
    Scene& s = scene();
    for (const auto& point : points) {
        const Pose pose = (*point).pose();
        SceneObject& anchorObject = anchors.create(s, Handle<ArTrackable>(point), pose);
        SceneObject& sphere = createPrimitive(s, PrimitiveType::Sphere);
        sphere.transform().setPosition(pose.position);
        sphere.transform().setLocalScale(Vec3(1.0f));
        sphere.setParent(&anchorObject, KeepWorldPose::Yes);
    }
}

} // namespace flowlens
