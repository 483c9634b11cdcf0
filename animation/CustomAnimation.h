#pragma once
// CustomAnimation: plays the time steps of a dataset one at a time, wrapping from the last back
// to the first, at the speed of a slider read as whole time steps per second.
//
// The component that shows a dataset sets `dataset` (the time-step container, whose children
// are the time steps) and `fpsSlider`, then calls updateAnimation() to play through the
// per-frame hook, or StartAnimation() to play through the frame task AnimatingShapes instead.
//
// Speed: max(1, v truncated) steps per second, at most 100 per second and one per frame in the
// per-frame stepping; v ≤ 0 holds the current time step. A container without children has
// nothing to step: both ways of playing then do nothing (no log line, no error).
//
// Steps read by ranges (a large dataset whose steps carry TimeStepData): a step is shown only
// once its data is in memory. When the next step is due but not there yet, the shown step stays
// and the animation waits for it (waitingFor() names it, for the readout), stepping on in the
// first frame in which it has arrived; the window of steps in memory is told which step is shown
// and which is waited for. Steps of a dataset loaded whole are always there: nothing changes.
//
// Failure: an empty `dataset` or `fpsSlider`, or a time step destroyed meanwhile, is a
// NullReferenceError that ends the hook or task (the engine logs it).
// Ownership: the handles refer to objects of the shown dataset; the frame task belongs to this
// component. Thread: frame thread.
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/Slider.h"

#include <cstdint>
#include <vector>

namespace flowlens {

class CustomAnimation : public ComponentOf<CustomAnimation> {
public:
    // The time-step container.
    Handle<SceneObject> dataset;
    // The time steps in child order, rebuilt by each collection.
    std::vector<Handle<SceneObject>> shapes;
    // The speed slider; its value is read as whole time steps per second.
    Handle<Slider> fpsSlider;
    // N, the child count of `dataset` at the last collection.
    std::int32_t NumberOfTimesteps = 0;
    // Whether the per-frame stepping runs.
    bool animate = false;
    // Holds the shown time step in both ways of playing, whatever the slider says (the
    // pause button, TimeStepControls); clearing it plays on at the slider's speed.
    bool paused = false;
    // The time step shown by the next step, and the one it hides.
    std::int32_t i = 0;
    std::int32_t previous = 0;
    // The frame time (seconds) at or after which the next per-frame step is due.
    float nextFrame = 0.0f;

    // Collects and hides the time steps and arms the per-frame stepping from time step 0.
    void updateAnimation();
    // Collects and hides the time steps and plays them with the frame task AnimatingShapes
    // (which runs until the component goes; `animate`, `i` and `previous` are left alone).
    void StartAnimation();

    // Shows time step `index` now, in place of the one shown, and goes on from it: the next
    // step of the per-frame stepping is index + 1 (the user picked it, paused, on the step
    // slider). IndexError for an index outside `shapes`.
    void jumpTo(std::int32_t index);

    // The per-frame stepping; logs "Not animating" in every frame while not armed.
    void update() override;
    // The time step the animation waits for (its data is being read), or -1.
    std::int32_t waitingFor() const { return m_waitingFor; }
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(dataset, fpsSlider, shapes);
    }

private:
    Task AnimatingShapes();
    void collectTimesteps();
    // Shows time step `show` after hiding `hide`; IndexError for an index outside `shapes`.
    void showStep(std::int32_t hide, std::int32_t show) const;
    // Whether step `index` can be shown now; when not, the window of steps is asked for it.
    bool stepReady(std::int32_t index) const;
    // Tells the window of steps which step is on screen.
    void reportShown(std::int32_t index) const;

    std::int32_t m_waitingFor = -1;
};

} // namespace flowlens
