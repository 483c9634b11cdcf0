#include "animation/CustomAnimation.h"

#include "platform/assets/TimeStepData.h"
#include "platform/core/Errors.h"
#include "platform/engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace flowlens {

namespace {

constexpr float kMinInterval = 0.01f;
constexpr float kMaxInterval = 1.0f;
constexpr float kIdleWait = 0.01f;

// Whole steps per second for a positive slider value: its integer part, at least 1. Worked in
// float so that huge values cannot overflow an integer conversion.
float stepsPerSecond(float v) {
    return std::max(1.0f, std::trunc(v));
}

std::int32_t advance(std::int32_t index, std::int32_t count) {
    return (index + 1) % count;
}

} // namespace

void CustomAnimation::collectTimesteps() {
    shapes = {};
    NumberOfTimesteps = dataset->childCount();
    log().plain("timesteps " + std::to_string(NumberOfTimesteps));
    for (int k = 0; k < NumberOfTimesteps; ++k) {
        SceneObject& step = dataset->child(k);
        shapes.emplace_back(step);
        step.setActive(false);
    }
    log().plain("shapes size " + std::to_string(shapes.size()));
}

void CustomAnimation::updateAnimation() {
    animate = false;
    collectTimesteps();
    animate = true;
    i = 0;
    previous = NumberOfTimesteps - 1;
}

void CustomAnimation::StartAnimation() {
    collectTimesteps();
    startTask(AnimatingShapes());
}

void CustomAnimation::showStep(std::int32_t hide, std::int32_t show) const {
    const auto count = static_cast<std::int32_t>(shapes.size());
    for (const std::int32_t index : {hide, show}) {
        if (index < 0 || index >= count) {
            throw IndexError("CustomAnimation: time step " + std::to_string(index) +
                             " does not exist (" + std::to_string(count) + " time steps)");
        }
    }
    shapes[static_cast<std::size_t>(hide)]->setActive(false);
    shapes[static_cast<std::size_t>(show)]->setActive(true);
}

void CustomAnimation::jumpTo(std::int32_t index) {
    const auto count = static_cast<std::int32_t>(shapes.size());
    if (index < 0 || index >= count) {
        throw IndexError("CustomAnimation::jumpTo: time step " + std::to_string(index) +
                         " does not exist (" + std::to_string(count) + " time steps)");
    }
    // Whatever is shown goes (before the first step none is, and `previous` is the last step).
    for (const Handle<SceneObject>& step : shapes) {
        if (step && step->activeSelf()) {
            step->setActive(false);
        }
    }
    // A step still on its way is asked for, and shows as it arrives.
    (void)stepReady(index);
    shapes[static_cast<std::size_t>(index)]->setActive(true);
    reportShown(index);
    previous = index;
    i = advance(index, count);
}

bool CustomAnimation::stepReady(std::int32_t index) const {
    if (index < 0 || index >= static_cast<std::int32_t>(shapes.size())) {
        return true; // showStep() says what is wrong
    }
    const SceneObject* step = shapes[static_cast<std::size_t>(index)].get();
    const TimeStepData* data = step ? step->getComponent<TimeStepData>() : nullptr;
    if (!data || data->ready()) {
        return true;
    }
    data->wanted();
    return false;
}

void CustomAnimation::reportShown(std::int32_t index) const {
    if (index < 0 || index >= static_cast<std::int32_t>(shapes.size())) {
        return;
    }
    const SceneObject* step = shapes[static_cast<std::size_t>(index)].get();
    if (step && step->activeSelf()) {
        if (const TimeStepData* data = step->getComponent<TimeStepData>()) {
            data->shown();
        }
    }
}

void CustomAnimation::update() {
    if (!animate) {
        log().plain("Not animating");
        return;
    }
    if (NumberOfTimesteps <= 0) {
        return;
    }
    reportShown(previous);
    if (paused) {
        return;
    }
    const float v = fpsSlider->value();
    const float now = engine().time();
    if (v > 0.0f && now >= nextFrame && !stepReady(i)) {
        // Due, but not read yet: the shown step stays until it has arrived.
        m_waitingFor = i;
        return;
    }
    m_waitingFor = -1;
    if (v > 0.0f && now >= nextFrame) {
        const float interval = std::clamp(1.0f / stepsPerSecond(v), kMinInterval, kMaxInterval);
        nextFrame = now + interval;
        if (!(nextFrame > now)) {
            // Late in a long run the interval can vanish in the float sum.
            nextFrame = now + kMinInterval;
        }
        showStep(previous, i);
        i = advance(i, NumberOfTimesteps);
        previous = advance(previous, NumberOfTimesteps);
    } else if (v == 0.0f) {
        // So that the first frame with v > 0 steps at once.
        nextFrame = 0.0f;
    }
}

Task CustomAnimation::AnimatingShapes() {
    std::int32_t step = 0;
    std::int32_t last = NumberOfTimesteps - 1;
    for (;;) {
        // Whether this resume steps is decided when the wait begins.
        bool stepping = false;
        const float v = fpsSlider->value();
        if (v > 0.0f) {
            stepping = true;
            co_await seconds(1.0f / stepsPerSecond(v));
        } else {
            co_await seconds(kIdleWait);
        }
        const std::int32_t count = NumberOfTimesteps;
        if (!stepping || count <= 0 || paused) {
            continue;
        }
        // A collection made meanwhile may have changed N; keep both indices inside it.
        step %= count;
        last = ((last % count) + count) % count;
        while (!stepReady(step)) {
            // Not read yet: the shown step stays until it has arrived.
            m_waitingFor = step;
            reportShown(last);
            co_await flowlens::nextFrame(); // the field nextFrame hides the wait's name
        }
        m_waitingFor = -1;
        showStep(last, step);
        step = advance(step, count);
        last = advance(last, count);
    }
}

} // namespace flowlens
