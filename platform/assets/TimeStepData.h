#pragma once
// TimeStepData: sits on each time step of a dataset read a step at a time (a bundle read by
// ranges, see StepStream) and tells whether the step's data is in memory, so that the time-step
// animation shows only steps that are there and waits for the next one. The animation also
// tells it which step it shows and which it waits for; the window of steps held in memory
// follows that.
//
// Datasets loaded whole have no TimeStepData: every step is there.
//
// Ownership: the stream belongs to the bundle; the component holds it weakly, and once the
// bundle is gone every step counts as there (its renderers draw nothing anyway).
// Thread: frame thread.
#include "platform/engine/Component.h"

#include <cstddef>
#include <memory>

namespace flowlens {

// What the animation needs of the window of steps in memory.
class StepWindowControl {
public:
    virtual ~StepWindowControl() = default;
    // Whether step `step` can be shown: its data is in memory (or could not be read at all, so
    // that waiting would not help).
    virtual bool stepReady(std::size_t step) const = 0;
    // The step an animation shows in this frame: the window is held around it.
    virtual void stepShown(std::size_t step) = 0;
    // The step an animation waits for: it is read before any other.
    virtual void stepWanted(std::size_t step) = 0;
};

class TimeStepData : public ComponentOf<TimeStepData> {
public:
    // The step's index among the container's children.
    std::size_t index = 0;
    std::weak_ptr<StepWindowControl> window;

    bool ready() const {
        const auto control = window.lock();
        return !control || control->stepReady(index);
    }
    void shown() const {
        if (const auto control = window.lock()) {
            control->stepShown(index);
        }
    }
    void wanted() const {
        if (const auto control = window.lock()) {
            control->stepWanted(index);
        }
    }
};

} // namespace flowlens
