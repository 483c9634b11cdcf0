/*
 * Carries poses one way, from the AR service into the scene. create() registers an anchor with the
 * service and keeps a record of its object; update() sends the service the frame's context, lets
 * it advance, and only then reads back the camera and the anchors, so both come from the same
 * service update. A record lives until updateAnchor() returns false for it.
 */
#include "platform/engine/ArAnchorSystem.h"

#include "platform/engine/ArAnchor.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Scene.h"
#include "platform/engine/SceneObject.h"

#include <algorithm>

namespace flowlens {

namespace {

void place(SceneObject& object, const Pose& pose) {
    object.transform().setPosition(pose.position);
    object.transform().setRotation(pose.rotation);
}

} // namespace

SceneObject& ArAnchorSystem::create(Scene& scene, const Handle<ArTrackable>& trackable,
                                    const Pose& pose) {
    ArService& ar = m_engine.ar();
    if (!trackable) {
        throw NullReferenceError("Cannot create an anchor: the trackable is empty or gone");
    }
    // The service is asked before the scene is touched, so if this call throws, no stray "Anchor"
    // object is left behind.
    const ArAnchorId id = ar.createAnchor(trackable, pose);
    SceneObject& object = scene.createObject("Anchor");
    place(object, pose);
    ArAnchor& anchor = object.addComponent<ArAnchor>();
    anchor.trackable = trackable;
    anchor.pose = pose;
    anchor.state = TrackingState::Tracking;
    anchor.id = id;
    m_records.push_back(Record{Handle<SceneObject>(object), Handle<ArAnchor>(anchor), id});
    return object;
}

void ArAnchorSystem::update(Scene& scene, ArService& ar) {
    Camera* camera = scene.mainCamera();
    // The number rises only when a different camera takes over: the first gives 1, a second 2,
    // going back to the first 3. A frame without a main camera keeps it.
    if (camera != nullptr && camera != m_viewCamera.get()) {
        ++m_view;
        m_viewCamera = Handle<Camera>(camera);
    }
    ArFrameContext frame;
    frame.time = m_engine.timeExact();
    if (camera) {
        frame.viewAspect = camera->effectiveAspect();
    }
    frame.view = m_view;
    ar.update(frame);

    applyCamera(scene, ar);
    std::erase_if(m_records, [&](Record& record) { return !updateAnchor(record, ar); });
}

void ArAnchorSystem::applyCamera(Scene& scene, const ArService& ar) const {
    Camera* camera = scene.mainCamera();
    const std::optional<ArCameraState> state = ar.camera();
    if (!camera || !state) {
        return;
    }
    place(camera->sceneObject(), state->pose);
    if (state->projection) {
        camera->fieldOfView = state->projection->verticalFieldOfView;
        camera->nearClip = state->projection->nearClip;
        camera->farClip = state->projection->farClip;
    }
}

bool ArAnchorSystem::updateAnchor(Record& record, ArService& ar) {
    SceneObject* object = record.object.get();
    ArAnchor* anchor = record.anchor.get();
    if (!object || !anchor) {
        // The scene side went first, so the service's anchor is released here, while the record
        // still holds its id.
        ar.destroyAnchor(record.id);
        return false;
    }
    const std::optional<ArAnchorState> now = ar.anchorState(record.id);
    if (!now) {
        return false;
    }
    place(*object, now->pose);
    // Flags are written only on a change of state, so a child switched by other code keeps its
    // flag until the next change.
    if (now->state != anchor->state) {
        anchor->state = now->state;
        const bool show = now->state == TrackingState::Tracking;
        // Switching a child's flag runs no hook, so the list cannot change under the loop.
        for (const auto& child : object->children()) {
            child->setActive(show);
        }
    }
    return true;
}

std::vector<Handle<SceneObject>> ArAnchorSystem::objects() const {
    std::vector<Handle<SceneObject>> out;
    for (const Record& record : m_records) {
        // An object destroyed since the last update() still has its record, so it is filtered out
        // here.
        if (record.object && record.anchor) {
            out.push_back(record.object);
        }
    }
    return out;
}

} // namespace flowlens
