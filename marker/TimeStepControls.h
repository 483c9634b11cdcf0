#pragma once
// TimeStepControls: the time-step readout, the pause button and the step slider beside the
// speed slider, in both mode scenes. Every frame it finds the shown dataset's animation (the
// first active CustomAnimation of the scene that has time steps), writes "step 12 / 40" (the
// shown step, counted from 1, and the count) into `stepText`, or "t = 1.25 s · step 12 / 40"
// when the shown step has a physical time (StepTime, in the device's number format), with
// " · waiting for step 13" after it while the animation waits for a step that is still being
// read, and lets the button's caption follow that animation: "Play" while it is paused, by the
// button or by anyone else.
//
// While the shown animation is paused, the step slider takes the speed slider's place (the
// speed controls hide and the label reads "Time step"): it stands on the shown step, and moving
// it shows the step it picks, in every animation of the scene with that many steps (both
// markers' copies of a dataset).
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
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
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
    // The step slider (shown only while paused), what it stands in for then (the speed slider
    // and its value) and the label above both. Any may be empty.
    Handle<Slider> stepSlider;
    std::vector<Handle<SceneObject>> speedControls;
    Handle<Text> speedLabel;
    // Where the readout stands while it names a time (a longer text than the step alone), on
    // a portrait and on a landscape canvas; the authored placement holds for the step alone.
    RectPlacement timedPlacement;
    RectPlacement timedLandscapePlacement;

    static constexpr const char* kSpeedLabel = "Time steps per second";
    static constexpr const char* kStepLabel = "Time step";

    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(stepText, pauseLabel, selection, stepSlider, speedControls, speedLabel);
    }

    // Bound to the pause button: pauses every animation of the scene when the shown one plays,
    // resumes every one when it is paused.
    void togglePause();
    // The button's state: the shown animation's, as of the last frame or click.
    bool isPaused() const { return m_paused; }
    // The time step the readout showed in the last frame: its scene object, or null when none
    // was shown (also while the catalogue loads).
    SceneObject* shownStep() const { return m_shownObject.get(); }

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
    // The step slider while `shown` (or nothing) is shown: in the speed slider's place while
    // paused; a value moved by the user shows its step.
    void updateStepSlider(const CustomAnimation* shown, int showing);
    // The readout's placement for a text with a time or without.
    void placeReadout(bool timed);

    bool m_paused = false;
    Found m_found;
    // The readout's text as last written, and what it says, so that it is built only when the
    // shown step or the count changes.
    int m_shownStep = 0;
    std::size_t m_stepCount = 0;
    int m_waitingStep = -1;
    std::string m_stepText;
    // The shown step's time as last written (NaN: none).
    double m_shownTime = std::numeric_limits<double>::quiet_NaN();
    // The readout's authored placements, kept when it first names a time.
    std::optional<RectPlacement> m_untimedPlacement;
    std::optional<RectPlacement> m_untimedLandscape;
    bool m_timedPlaced = false;
    // The step slider's value as this component last set it (0: not shown).
    float m_stepSliderValue = 0.0f;
    Handle<SceneObject> m_shownObject;
};

} // namespace flowlens
