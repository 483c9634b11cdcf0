#pragma once
// TimeStepControls: the time-step readout and the pause button beside the speed slider, in
// both mode scenes. Every frame it finds the shown dataset's animation (the first active
// CustomAnimation of the scene that has time steps), writes "step 12 / 40" (the shown step,
// counted from 1, and the count; "step 12 / 40 · waiting for step 13" while the animation waits
// for a step that is still being read) into `stepText`, and lets the button's caption follow that
// animation: "Play" while it is paused, by the button or by anyone else.
//
// A click pauses or resumes every animation of the scene at once: the time steps
// (CustomAnimation) and the engine animators (AnimatorManagement), without touching the speed
// slider, so resuming plays at the slider's value again. Between clicks the controls force
// nothing: an animation paused or resumed elsewhere stays so. While the catalogue loads a new
// dataset the readout is hidden. Only an animation that appears
// after the click (a dataset loaded since) is brought to the button's state once, so that a
// dataset loaded while paused starts paused.
//
// Thread: frame thread.
#include "platform/engine/Component.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flowlens {

class AnimatorManagement;
class CustomAnimation;
class DropdownSelection;

class TimeStepControls : public ComponentOf<TimeStepControls> {
public:
    // Scene references: the readout (hidden while no dataset with time steps is shown) and the
    // button's caption ("Pause" while playing, "Play" while paused). The button is bound to
    // togglePause by the scene.
    Handle<Text> stepText;
    Handle<Text> pauseLabel;
    // The scene's catalogue: while it loads a dataset the readout is hidden (the dataset it
    // counted is gone). May be empty.
    Handle<DropdownSelection> selection;

    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(stepText, pauseLabel, selection);
    }

    // Bound to the pause button: pauses every animation of the scene when the shown one plays,
    // resumes every one when it is paused.
    void togglePause();
    // The button's state: the shown animation's, as of the last frame or click.
    bool isPaused() const { return m_paused; }

private:
    // The scene's animations and animator switches, found again only when its registry changed
    // (a dynamic_cast of every component each frame was most of the frame), and those already
    // brought to the button's state. A copy (the component cloned into another scene) starts
    // empty.
    struct Found {
        std::vector<CustomAnimation*> animations;
        std::vector<AnimatorManagement*> managements;
        std::uint64_t registryVersion = ~std::uint64_t{0};
        // Handles, so that a component made where a destroyed one was counts as new.
        std::vector<Handle<CustomAnimation>> knownAnimations;
        std::vector<Handle<AnimatorManagement>> knownManagements;
        Found() = default;
        Found(const Found&) {}
        Found& operator=(const Found&) {
            *this = Found();
            return *this;
        }
        Found(Found&&) = default;
        Found& operator=(Found&&) = default;
        ~Found() = default;
    };
    const Found& findAnimations();
    // Brings the animations and switches that appeared since the last frame to m_paused.
    void adoptNewcomers();
    static void setPaused(AnimatorManagement& management, bool paused);

    bool m_paused = false;
    Found m_found;
    // The readout's text as last written, and what it says, so that it is built only when the
    // shown step or the count changes.
    int m_shownStep = 0;
    std::size_t m_stepCount = 0;
    int m_waitingStep = -1;
    std::string m_stepText;
};

} // namespace flowlens
