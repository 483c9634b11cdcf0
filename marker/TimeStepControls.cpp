/*
 * Applies one pause state to the scene's animations and animator switches every frame, then writes
 * the step readout for the first active animation that has shapes. togglePause only flips the flag
 * and the next update carries it out, so an animation that appears later gets the current state
 * too. The component lists are cached under the scene's registry version, and the readout text
 * under the step and the count.
 */
#include "marker/TimeStepControls.h"

#include "animation/AnimatorManagement.h"
#include "animation/CustomAnimation.h"
#include "platform/engine/Scene.h"

#include <string>

namespace flowlens {

void TimeStepControls::togglePause() {
    m_paused = !m_paused;
}

const TimeStepControls::Found& TimeStepControls::findAnimations() {
    const Scene& s = scene();
    // The lists hold raw pointers, so they may be used only while the registry version stands
    // still. The starting version has all bits set, so that the first call scans.
    if (m_found.registryVersion == s.registryVersion()) {
        return m_found;
    }
    m_found.animations.clear();
    m_found.managements.clear();
    for (Component* c : s.components()) {
        if (auto* animation = dynamic_cast<CustomAnimation*>(c)) {
            m_found.animations.push_back(animation);
        } else if (auto* management = dynamic_cast<AnimatorManagement*>(c)) {
            m_found.managements.push_back(management);
        }
    }
    // Stored after both lists are filled: if the scan ended early, the old version would stay and
    // the next call would scan again.
    m_found.registryVersion = s.registryVersion();
    return m_found;
}

void TimeStepControls::update() {
    const Found& found = findAnimations();
    const CustomAnimation* shown = nullptr;
    for (CustomAnimation* animation : found.animations) {
        animation->paused = m_paused;
        if (!shown && animation->sceneObject().activeInHierarchy() && !animation->shapes.empty()) {
            shown = animation;
        }
    }
    for (AnimatorManagement* management : found.managements) {
        // Its own switch: flipped only where it differs, and only once it has its animator.
        if (management->animator && management->animationOn == m_paused) {
            management->OnPauseAnimation();
        }
    }
    if (Text* label = pauseLabel.get()) {
        label->setText(m_paused ? "Play" : "Pause");
    }
    Text* readout = stepText.get();
    if (!readout) {
        return;
    }
    // 0 means that no step is active. If the first active shape is at index 11 of 40, showing is
    // 12 and the text "step 12 / 40"; empty handles are passed over but still count.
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
        if (showing != m_shownStep || shown->shapes.size() != m_stepCount || m_stepText.empty()) {
            m_shownStep = showing;
            m_stepCount = shown->shapes.size();
            m_stepText =
                "step " + std::to_string(showing) + " / " + std::to_string(shown->shapes.size());
        }
        if (readout->text != m_stepText) {
            readout->text = m_stepText;
        }
    }
}

} // namespace flowlens
