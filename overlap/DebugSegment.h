#pragma once
// A coloured straight line in world space, as a development aid hands it to a debug drawing
// pass.
#include "platform/core/Math.h"

namespace flowlens {

struct DebugSegment {
    Vec3 from{0.0f};
    Vec3 to{0.0f};
    Color color;
    bool operator==(const DebugSegment&) const = default;
};

} // namespace flowlens
