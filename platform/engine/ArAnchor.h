#pragma once
// The component that makes a scene object an AR anchor (see platform/services/ArService.h).
//
// Thread: frame thread only.
#include "platform/engine/Component.h"
#include "platform/services/ArService.h"

namespace flowlens {

// On an anchor's scene object. The service sets the object's pose every frame and its direct
// children's active flags when the tracking state changes.
class ArAnchor : public ComponentOf<ArAnchor> {
public:
    Handle<ArTrackable> trackable;
    Pose pose; // the pose the anchor was created at, in world space
    TrackingState state = TrackingState::Tracking;
};

} // namespace flowlens
