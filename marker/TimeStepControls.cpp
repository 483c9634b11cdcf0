/*
 * Keeps the pause button, step slider and readout in step with the dataset animation on show. The
 * order inside update() matters: newcomers first receive m_paused, then m_paused is read back from
 * the shown animation, then a step picked on the slider is applied, and only after that is the
 * active step looked up and passed to the slider and the text. togglePause() works the other way,
 * pushing the button's state out to the animations. Both rely on m_found, which caches the scene
 * search and remembers which components have already been adopted.
 */
#include "marker/TimeStepControls.h"

#include "animation/AnimatorManagement.h"
#include "animation/CustomAnimation.h"
#include "catalogue/DropdownSelection.h"
#include "platform/assets/StepTime.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Scene.h"
#include "platform/services/TextForms.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

// A destroyed entry counts as not showing. The step's own active flag is tested, so a step under a
// hidden parent still counts.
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

// animationOn has the opposite sense to paused, so equal values mean the two disagree: with
// animationOn true and paused true the switch is flipped, with animationOn false and paused true
// it is left alone.
void TimeStepControls::setPaused(AnimatorManagement& management, bool paused) {
    // Its own switch: flipped only where it differs, and only once it has its animator.
    if (management.animator && management.animationOn == paused) {
        management.OnPauseAnimation();
    }
}

// The new state must reach the animations here, because the next update() copies the shown
// animation's paused flag back into m_paused and would otherwise undo the click.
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
    // Dropping dead handles first keeps the lists from growing with each dataset loaded.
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

// The raw pointers belong to the registry version they were collected under, so fetch the result
// anew instead of keeping it across frames.
const TimeStepControls::Found& TimeStepControls::findAnimations() {
    const Scene& s = scene();
    if (m_found.registryVersion == s.registryVersion()) {
        return m_found;
    }
    // Just the two search results are cleared. The known lists must survive a new search, or
    // animations already adopted would be forced to the button's state again.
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

void TimeStepControls::placeReadout(bool timed) {
    Text* readout = stepText.get();
    RectTransform* rect = readout ? readout->sceneObject().getComponent<RectTransform>() : nullptr;
    // Returning on an unchanged state also protects the saved placement: once the timed one is
    // applied, saving again would overwrite the authored values with it. Without a rect
    // m_timedPlaced stays as it was, so the switch is tried again on the next call.
    if (!rect || timed == m_timedPlaced) {
        return;
    }
    const auto apply = [&](const RectPlacement& p) {
        rect->anchor = p.anchor;
        rect->anchoredPosition = p.anchoredPosition;
        rect->size = p.size;
        rect->stretch = p.stretch;
    };
    if (timed) {
        m_untimedPlacement = rect->placement(false);
        m_untimedLandscape = rect->landscape;
        apply(timedPlacement);
        rect->landscape = timedLandscapePlacement;
    } else if (m_untimedPlacement) {
        apply(*m_untimedPlacement);
        rect->landscape = m_untimedLandscape;
    }
    m_timedPlaced = timed;
}

void TimeStepControls::updateStepSlider(const CustomAnimation* shown, int showing) {
    Slider* slider = stepSlider.get();
    const bool picking = slider != nullptr && shown != nullptr && showing > 0 && m_paused;
    for (const Handle<SceneObject>& control : speedControls) {
        // A control is in the wrong state exactly when its active flag equals picking: while
        // picking is true an active control gets hidden, while it is false an inactive one gets
        // shown.
        if (SceneObject* object = control.get(); object && object->activeSelf() == picking) {
            object->setActive(!picking);
        }
    }
    if (Text* label = speedLabel.get()) {
        const char* wanted = picking ? kStepLabel : kSpeedLabel;
        if (label->text != wanted) {
            label->text = wanted;
        }
    }
    if (!slider) {
        return;
    }
    if (slider->sceneObject().activeSelf() != picking) {
        slider->sceneObject().setActive(picking);
    }
    if (!picking) {
        // Zero lies below the smallest pick, 1, so update() ignores the slider until it has been
        // placed again.
        m_stepSliderValue = 0.0f;
        return;
    }
    const auto count = static_cast<float>(shown->shapes.size());
    if (slider->minValue() != 1.0f || slider->maxValue() != count || !slider->wholeNumbers()) {
        slider->setRange(1.0f, std::max(1.0f, count), true);
    }
    // Set without notifying, so that listeners do not take this for a move by the user. The value
    // is then read back, so that the next frame compares against what the slider really holds.
    slider->setValueWithoutNotify(static_cast<float>(showing));
    m_stepSliderValue = slider->value();
}

void TimeStepControls::update() {
    adoptNewcomers();
    const Found& found = findAnimations();
    CustomAnimation* shown = nullptr;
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
    // A step picked on the slider since the last frame (the user's move, delivered before the
    // hooks run) is shown before anything reads which one is.
    const Slider* slider = stepSlider.get();
    if (shown && slider && m_stepSliderValue > 0.0f && slider->value() != m_stepSliderValue &&
        m_paused) {
        // The slider counts from 1 and the animations from 0: a slider moved to 12 of 40 gives
        // index 11. Animations with another step count keep their step, since the same index need
        // not match there.
        const auto picked = static_cast<std::int32_t>(slider->value()) - 1;
        for (CustomAnimation* animation : found.animations) {
            if (animation->shapes.size() == shown->shapes.size() && picked >= 0 &&
                picked < static_cast<std::int32_t>(animation->shapes.size())) {
                animation->jumpTo(picked);
            }
        }
    }
    // Counted from 1, so that 0 can mean no step: it hides the readout, ends picking and empties
    // m_shownObject. With index 11 active the value is 12.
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
    updateStepSlider(shown, showing);
    // showing is above 0 only when shown is set, so the dereference needs no further test.
    m_shownObject =
        showing > 0 ? shown->shapes[static_cast<std::size_t>(showing - 1)] : Handle<SceneObject>();
    Text* readout = stepText.get();
    if (!readout) {
        return;
    }
    readout->sceneObject().setActive(shown != nullptr && showing > 0);
    if (showing > 0) {
        const SceneObject* step = shown->shapes[static_cast<std::size_t>(showing - 1)].get();
        const StepTime* time = step ? step->getComponent<StepTime>() : nullptr;
        const double seconds = time ? time->seconds : std::numeric_limits<double>::quiet_NaN();
        // NaN stands for a step without a time and never equals itself. Without the explicit test
        // such a step would have its text rebuilt every frame.
        const bool sameTime =
            (std::isnan(seconds) && std::isnan(m_shownTime)) || seconds == m_shownTime;
        const int waiting = shown->waitingFor();
        if (showing != m_shownStep || shown->shapes.size() != m_stepCount || !sameTime ||
            waiting != m_waitingStep || m_stepText.empty()) {
            m_shownStep = showing;
            m_stepCount = shown->shapes.size();
            m_shownTime = seconds;
            m_waitingStep = waiting;
            m_stepText =
                "step " + std::to_string(showing) + " / " + std::to_string(shown->shapes.size());
            if (time) {
                m_stepText = "t = " + formatGeneral(seconds, engine().deviceNumberFormat()) +
                             " s \u00b7 " + m_stepText;
            }
            // waiting is an index from 0, negative when nothing is awaited: 12 reads as step 13.
            if (waiting >= 0) {
                // A step read by ranges that has not arrived yet: the animation holds.
                m_stepText += " \u00b7 waiting for step " + std::to_string(waiting + 1);
            }
        }
        // The waiting note lengthens the text just as a time does, so either one selects the timed
        // placement.
        placeReadout(time != nullptr || waiting >= 0);
        // Compared with the label itself, so text changed elsewhere is put right even when nothing
        // was rebuilt.
        if (readout->text != m_stepText) {
            readout->text = m_stepText;
        }
    }
}

} // namespace flowlens
