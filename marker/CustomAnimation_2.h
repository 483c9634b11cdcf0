#pragma once
// CustomAnimation_2: the older, self-starting time-step player. Its start hook collects the
// children of `dataset` into `shapes`, hides them and starts the frame task AnimatingShapes,
// which shows one time step after another at 30 v steps per second (v = the slider's value;
// at most one step per frame) while `animationOn` is set.
//
// While paused, and also while v ≤ 0 with `animationOn` set (the wait 1 / (30 v) would not be a
// positive finite time), the task checks again every second; so a pause or a resume takes
// effect only when the current wait ends. A container without children has nothing to step:
// the task then only waits.
//
// Failure: an empty `dataset` or `fpsSlider`, or a time step destroyed meanwhile, is a
// NullReferenceError that ends the start hook or the task (the engine logs it).
// Ownership: the handles are given by the scene author; the task belongs to this component.
// Thread: frame thread.
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/Slider.h"

#include <cstdint>
#include <vector>

namespace flowlens {

class CustomAnimation_2 : public ComponentOf<CustomAnimation_2> {
public:
    // The time-step container.
    Handle<SceneObject> dataset;
    // The time steps in child order, built once by the start hook.
    std::vector<Handle<SceneObject>> shapes;
    // The speed slider.
    Handle<Slider> fpsSlider;
    // False pauses.
    bool animationOn = true;

private:
    // Time steps per second for a slider value of 1.
    float speedRatioSchneckeSimulation = 30.0f;

public:
    // N, the child count of `dataset` at start.
    std::int32_t NumberOfTimesteps = 0;

    void start() override;
    // Toggles `animationOn`.
    void OnPauseAnimation();
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(dataset, fpsSlider, shapes);
    }

private:
    Task AnimatingShapes();
};

} // namespace flowlens
