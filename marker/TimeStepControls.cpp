#include "marker/TimeStepControls.h"

#include "animation/AnimatorManagement.h"
#include "animation/CustomAnimation.h"
#include "platform/engine/Scene.h"

#include <string>

namespace flowlens {

void TimeStepControls::togglePause() {
    m_paused = !m_paused;
}

void TimeStepControls::update() {
    const CustomAnimation* shown = nullptr;
    for (Component* c : scene().components()) {
        if (auto* animation = dynamic_cast<CustomAnimation*>(c)) {
            animation->paused = m_paused;
            if (!shown && animation->sceneObject().activeInHierarchy() &&
                !animation->shapes.empty()) {
                shown = animation;
            }
        } else if (auto* management = dynamic_cast<AnimatorManagement*>(c)) {
            // Its own switch: flipped only where it differs, and only once it has its animator.
            if (management->animator && management->animationOn == m_paused) {
                management->OnPauseAnimation();
            }
        }
    }
    if (Text* label = pauseLabel.get()) {
        label->setText(m_paused ? "Play" : "Pause");
    }
    Text* readout = stepText.get();
    if (!readout) {
        return;
    }
    int showing = 0;
    if (shown) {
        for (std::size_t k = 0; k < shown->shapes.size(); ++k) {
            const SceneObject* step = shown->shapes[k].get();
            if (step && step->activeSelf()) {
                showing = static_cast<int>(k) + 1;
                break;
            }
        }
    }
    readout->sceneObject().setActive(shown != nullptr && showing > 0);
    if (showing > 0) {
        readout->setText("step " + std::to_string(showing) + " / " +
                         std::to_string(shown->shapes.size()));
    }
}

} // namespace flowlens
