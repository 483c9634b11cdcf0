#pragma once
// The component that makes a scene object an AR anchor. Created by ArAnchorSystem::create();
// the system keeps the object on the anchor's pose and switches its direct children on and off
// with the anchor's tracking state.
//
// Thread: frame thread only.
#include "platform/engine/Component.h"
#include "platform/services/ArService.h"

namespace flowlens {

class ArAnchor : public ComponentOf<ArAnchor> {
public:
    Handle<ArTrackable> trackable;
    Pose pose; // the pose the anchor was created at, in world space
    // The state the children were last switched for.
    TrackingState state = TrackingState::Tracking;
    // The service's id of the anchor. Only the object the system created is kept up to date; a
    // copy of it (instantiation) is a plain object that keeps the copied values.
    ArAnchorId id = 0;
};

} // namespace flowlens
