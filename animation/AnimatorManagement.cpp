/*
 * Looks up both components once at the start, then copies the slider into the animator each frame
 * unless a pause has switched that copying off.
 */
#include "animation/AnimatorManagement.h"

#include "platform/engine/SceneObject.h"

namespace flowlens {

namespace {

constexpr const char* kSpeedParameter = "AnimationSpeed";

} // namespace

void AnimatorManagement::start() {
    animator = Handle<Animator>(sceneObject().getComponent<Animator>());
    animationSpeed = Handle<Slider>(animationSpeed->sceneObject().getComponent<Slider>());
}

void AnimatorManagement::update() {
    if (animationOn) {
        animator->setFloat(kSpeedParameter, -animationSpeed->value());
    }
}

void AnimatorManagement::OnPauseAnimation() {
    animationOn = !animationOn;
    // Needed when pausing, since update() then stops writing and the last speed would stay in
    // force.
    animator->setFloat(kSpeedParameter, 0.0f);
}

} // namespace flowlens
