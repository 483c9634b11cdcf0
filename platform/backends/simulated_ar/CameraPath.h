#pragma once
// The camera's path through the room: keyframes of position and look-at point, interpolated
// linearly (position) and by slerp (the rotation that looks at the look-at point, world up kept).
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"

namespace flowlens {

class CameraPath {
public:
    // The rotation of a camera at `position` looking at `lookAt` with world up; identity when
    // the two points coincide.
    static Quat lookingAt(Vec3 position, Vec3 lookAt);

    // The pose at `time` seconds. Before the first keyframe the first one holds, after the last
    // the last one (or the path repeats from its first keyframe's time when `loop` is set). An
    // empty path is the origin looking along +z.
    static Pose poseAt(const EnvironmentCamera& camera, double time);
};

} // namespace flowlens
