#include "marker/TimeStepControls.h"

#include "animation/AnimatorManagement.h"
#include "animation/CustomAnimation.h"
#include "catalogue/DropdownSelection.h"
#include "platform/engine/Scene.h"

#include <string>

namespace flowlens {

namespace {

template <class T> bool isKnown(const std::vector<Handle<T>>& known, const T* component) {
    for (const Handle<T>& handle : known) {
        if (handle.get() == component) {
            return true;
        }
    }
    return false;
}

bool showsAStep(const CustomAnimation& animation) {
    for (const Handle<SceneObject>& step : animation.shapes) {
        if (step && step->activeSelf()) {
            return true;
        }
    }
    return false;
}

template <class T> void forgetDestroyed(std::vector<Handle<T>>& known) {
    std::erase_if(known, [](const Handle<T>& handle) { return !handle; });
}

} // namespace

void TimeStepControls::setPaused(AnimatorManagement& management, bool paused) {
    // Its own switch: flipped only where it differs, and only once it has its animator.
    if (management.animator && management.animationOn == paused) {
        management.OnPauseAnimation();
    }
}

void TimeStepControls::togglePause() {
    m_paused = !m_paused;
    const Found& found = findAnimations();
    for (CustomAnimation* animation : found.animations) {
        animation->paused = m_paused;
    }
    for (AnimatorManagement* management : found.managements) {
        setPaused(*management, m_paused);
    }
}

void TimeStepControls::adoptNewcomers() {
    const Found& found = findAnimations();
    forgetDestroyed(m_found.knownAnimations);
    forgetDestroyed(m_found.knownManagements);
    for (CustomAnimation* animation : found.animations) {
        // Adopted once it shows a time step: paused before its first one, it would hold none
        // and the dataset would not be seen at all.
        if (!isKnown(m_found.knownAnimations, animation) && showsAStep(*animation)) {
            animation->paused = m_paused;
            m_found.knownAnimations.emplace_back(*animation);
        }
    }
    for (AnimatorManagement* management : found.managements) {
        // A switch without its animator yet (before its start hook) is adopted once it has it.
        if (management->animator && !isKnown(m_found.knownManagements, management)) {
            setPaused(*management, m_paused);
            m_found.knownManagements.emplace_back(*management);
        }
    }
}

const TimeStepControls::Found& TimeStepControls::findAnimations() {
    const Scene& s = scene();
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
    m_found.registryVersion = s.registryVersion();
    return m_found;
}

void TimeStepControls::update() {
    adoptNewcomers();
    const Found& found = findAnimations();
    const CustomAnimation* shown = nullptr;
    for (CustomAnimation* animation : found.animations) {
        if (animation->sceneObject().activeInHierarchy() && !animation->shapes.empty()) {
            shown = animation;
            break;
        }
    }
    // Followed once it has been brought to the button's state (before, it is not yet the
    // button's to show).
    if (shown && isKnown(m_found.knownAnimations, shown)) {
        m_paused = shown->paused;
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
    const DropdownSelection* catalogue = selection.get();
    if (catalogue && catalogue->isLoading()) {
        showing = 0;
    }
    readout->sceneObject().setActive(shown != nullptr && showing > 0);
    if (showing > 0) {
        const int waiting = shown->waitingFor();
        if (showing != m_shownStep || shown->shapes.size() != m_stepCount ||
            waiting != m_waitingStep || m_stepText.empty()) {
            m_shownStep = showing;
            m_stepCount = shown->shapes.size();
            m_waitingStep = waiting;
            m_stepText =
                "step " + std::to_string(showing) + " / " + std::to_string(shown->shapes.size());
            if (waiting >= 0) {
                // A step read by ranges that has not arrived yet: the animation holds.
                m_stepText += " \u00b7 waiting for step " + std::to_string(waiting + 1);
            }
        }
        if (readout->text != m_stepText) {
            readout->text = m_stepText;
        }
    }
}

} // namespace flowlens
