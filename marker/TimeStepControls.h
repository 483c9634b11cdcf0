#pragma once
// TimeStepControls: the time-step readout and the pause button beside the speed slider, in
// both mode scenes. Every frame it finds the shown dataset's animation (the first active
// CustomAnimation of the scene that has time steps), writes "step 12 / 40" (the shown step,
// counted from 1, and the count) into `stepText`, and keeps every animation of the scene paused
// or playing as the button last left it: a dataset loaded while paused starts paused.
//
// Pausing holds the shown time step and the engine animators (AnimatorManagement) without
// touching the speed slider, so resuming plays at the slider's value again.
//
// Thread: frame thread.
#include "platform/engine/Component.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"

namespace flowlens {

class TimeStepControls : public ComponentOf<TimeStepControls> {
public:
    // Scene references: the readout (hidden while no dataset with time steps is shown) and the
    // button's caption ("Pause" while playing, "Play" while paused). The button is bound to
    // togglePause by the scene.
    Handle<Text> stepText;
    Handle<Text> pauseLabel;

    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) { visit(stepText, pauseLabel); }

    // Bound to the pause button.
    void togglePause();
    bool isPaused() const { return m_paused; }

private:
    bool m_paused = false;
};

} // namespace flowlens
