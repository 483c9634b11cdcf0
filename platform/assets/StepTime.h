#pragma once
// StepTime: the physical time of a dataset's time step, on the step's scene object, as the
// simulation gave it (the step node's extras.flowlens.time in the bundle, in seconds). The
// bundle loader adds it to the steps that have one; the time-step readout shows it.
// Thread: frame thread once in a scene; plain data.
#include "platform/engine/Component.h"

namespace flowlens {

class StepTime : public ComponentOf<StepTime> {
public:
    double seconds = 0.0;
};

} // namespace flowlens
