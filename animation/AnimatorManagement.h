#pragma once
// AnimatorManagement: drives the animator on its own object from the speed slider. Every frame
// while on, the animator's "AnimationSpeed" is set to −v (the slider value with its sign
// inverted, as the dataset bundles' clips expect); OnPauseAnimation() toggles on/off and sets
// the speed to 0 either way.
//
// Failure: an empty `animationSpeed` ends the start hook, and a missing animator on the object
// makes every frame's hook end, each with a NullReferenceError that the engine logs.
// Ownership: handles to components of the dataset instance and of the scene's UI.
// Thread: frame thread.
#include "platform/assets/Animator.h"
#include "platform/engine/Component.h"
#include "platform/ui/Slider.h"

namespace flowlens {

class AnimatorManagement : public ComponentOf<AnimatorManagement> {
public:
    // The animator on this component's object, taken by the start hook.
    Handle<Animator> animator;
    // The speed slider (given by the scene author or by the component that instantiates the
    // dataset, before this component starts).
    Handle<Slider> animationSpeed;
    // False pauses.
    bool animationOn = true;

    void start() override;
    void update() override;
    void OnPauseAnimation();
    template <class Visit> void visitReferences(Visit&& visit) { visit(animator, animationSpeed); }
};

} // namespace flowlens
