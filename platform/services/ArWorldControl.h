#pragma once
// The controls of an AR world that a script can steer: where the camera is, whether tracking
// runs, a marker given up by the tracker. A simulated world offers them (a device's camera is
// moved by its user, not by a script); the script runner finds them on the engine's AR service.
//
// Thread: frame thread only; every call takes effect at the world's next update.
#include "platform/core/Math.h"

namespace flowlens {

class ArWorldControl {
public:
    virtual ~ArWorldControl() = default;
    // Places the camera at `position` looking at `lookAt` (world up kept).
    virtual void setCameraPose(Vec3 position, Vec3 lookAt) = 0;
    // Global tracking switch; off makes the service report "not tracking".
    virtual void setTracking(bool on) = 0;
    // Stops the marker with this database index; false when the world has none.
    virtual bool stopMarker(int databaseIndex) = 0;
};

} // namespace flowlens
