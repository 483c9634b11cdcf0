/*
 * Plays the children of a container as a looping animation. The start hook hides them all and
 * records them in shapes, then launches AnimatingShapes, which keeps two indices one step apart
 * and swaps visibility after each wait.
 */
#include "marker/CustomAnimation_2.h"

#include "platform/core/Errors.h"

#include <cmath>
#include <string>

namespace flowlens {

namespace {

constexpr float kIdleWait = 1.0f;

} // namespace

void CustomAnimation_2::start() {
    // The scene may refer to the slider through any component of its object; the player keeps
    // the slider component itself.
    fpsSlider = Handle<Slider>(fpsSlider->sceneObject().getComponent<Slider>());
    NumberOfTimesteps = dataset->childCount();
    shapes = std::vector<Handle<SceneObject>>(static_cast<std::size_t>(NumberOfTimesteps));
    for (int k = 0; k < NumberOfTimesteps; ++k) {
        SceneObject& step = dataset->child(k);
        shapes[static_cast<std::size_t>(k)] = Handle<SceneObject>(step);
        step.setActive(false);
    }
    startTask(AnimatingShapes());
}

void CustomAnimation_2::OnPauseAnimation() {
    animationOn = !animationOn;
}

Task CustomAnimation_2::AnimatingShapes() {
    const auto count = static_cast<std::int32_t>(shapes.size());
    std::int32_t step = 0;
    // Begins at the final child so that last trails step by one: with 3 children the hidden and
    // shown pairs run 2/0, 0/1, 1/2.
    std::int32_t last = count - 1;
    for (;;) {
        // Whether this resume steps is decided when the wait begins.
        bool stepping = false;
        if (animationOn) {
            const float wait = 1.0f / (fpsSlider->value() * speedRatioSchneckeSimulation);
            // A slider value of 0 gives an infinite wait and a negative one a negative wait; both
            // fall back to the idle wait.
            if (wait > 0.0f && std::isfinite(wait)) {
                stepping = true;
                co_await seconds(wait);
            } else {
                co_await seconds(kIdleWait);
            }
        } else {
            co_await seconds(kIdleWait);
        }
        if (!stepping || count <= 0) {
            continue;
        }
        // Hiding comes first: with a single child both indices are 0, and the reverse order would
        // leave it hidden.
        shapes[static_cast<std::size_t>(last)]->setActive(false);
        shapes[static_cast<std::size_t>(step)]->setActive(true);
        step = (step + 1) % count;
        last = (last + 1) % count;
    }
}

} // namespace flowlens
