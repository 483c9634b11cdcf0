#pragma once
// The engine's side of AR tracking (Engine step 0), the same for every AR backend.
//
// Each frame, before any hook: the system tells the service the frame's time, the main camera's
// aspect and which view this is (a new one after the main camera changed), and lets it update;
// it puts the main camera at the service's camera pose (with its projection, when the service
// reports one); then, for every anchor it created, it moves the anchor's object to the pose the
// service reports and, when the anchor's tracking state differs from the one it last switched
// for, sets every DIRECT child of the object active if the anchor tracks and inactive otherwise
// (what lies below the direct children keeps its own flags). An anchor's children start active
// at its creation; the first update hides them if the anchor does not track by then.
//
// An anchor whose object or ArAnchor component is gone is destroyed in the service; an anchor the
// service no longer knows (its tracking session ended) is left where it is and no longer updated.
//
// Cost: no allocation per frame; one anchorState() call per anchor.
//
// Thread: frame thread only.
#include "platform/core/Handle.h"
#include "platform/services/ArService.h"

#include <vector>

namespace flowlens {

class ArAnchor;
class Camera;
class Engine;
class Scene;
class SceneObject;

class ArAnchorSystem {
public:
    explicit ArAnchorSystem(Engine& engine) : m_engine(engine) {}

    // Creates an anchor on `trackable` at `pose` through the engine's AR service: a new root
    // object "Anchor" of `scene` with an ArAnchor component, placed at the pose. Throws
    // NullReferenceError for a trackable that is gone, MissingObjectError without a service.
    SceneObject& create(Scene& scene, const Handle<ArTrackable>& trackable, const Pose& pose);
    SceneObject& create(Scene& scene, const ArHit& hit) {
        return create(scene, hit.trackable, hit.pose);
    }

    // Step 0 (see above); the engine calls it.
    void update(Scene& scene, ArService& ar);

    // The objects of the anchors still kept up to date, in creation order.
    std::vector<Handle<SceneObject>> objects() const;

private:
    struct Record {
        Handle<SceneObject> object;
        Handle<ArAnchor> anchor;
        ArAnchorId id = 0;
    };

    void applyCamera(Scene& scene, const ArService& ar) const;
    // False when the record is to be dropped.
    bool updateAnchor(Record& record, ArService& ar);

    Engine& m_engine;
    std::vector<Record> m_records;
    Handle<Camera> m_viewCamera;
    unsigned long long m_view = 0;
};

} // namespace flowlens
