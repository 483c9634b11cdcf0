// Value semantics of the UI elements that hold a value.
#include "platform/ui/Dropdown.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Toggle.h"

#include <algorithm>
#include <cmath>

namespace flowlens {

void Toggle::setIsOn(bool on) {
    if (m_on == on) {
        return;
    }
    // Stored before the event, so a handler reads the new state, and one that sets the same state
    // again ends at the test above.
    m_on = on;
    onValueChanged.raise(*this, on);
}

void Slider::setRange(float minValue, float maxValue, bool wholeNumbers) {
    m_min = minValue;
    m_max = std::max(minValue, maxValue);
    m_wholeNumbers = wholeNumbers;
    // Refits the value without raising onValueChanged, even when the new range moves it.
    m_value = constrain(m_value);
}

float Slider::constrain(float value) const {
    // std::clamp would let a NaN through, and since NaN equals nothing, setValue() would then
    // raise its event on every call.
    float v = std::isnan(value) ? m_min : std::clamp(value, m_min, m_max);
    if (m_wholeNumbers) {
        v = std::round(v);
    }
    return v;
}

void Slider::setValue(float value) {
    const float v = constrain(value);
    if (v == m_value) {
        return;
    }
    m_value = v;
    onValueChanged.raise(*this, v);
}

float Slider::normalizedValue() const {
    // A range of zero width reads 0 instead of dividing by zero.
    return m_max > m_min ? (m_value - m_min) / (m_max - m_min) : 0.0f;
}

const std::string& Dropdown::optionText(int index) const {
    if (index < 0 || index >= static_cast<int>(m_options.size())) {
        throw IndexError("Dropdown entry " + std::to_string(index) + " does not exist (" +
                         std::to_string(m_options.size()) + " entries)");
    }
    return m_options[static_cast<std::size_t>(index)];
}

int Dropdown::clampIndex(int index) const {
    // Without entries the upper bound would be -1, below the lower one, which std::clamp does not
    // allow.
    if (m_options.empty()) {
        return 0;
    }
    return std::clamp(index, 0, static_cast<int>(m_options.size()) - 1);
}

void Dropdown::setValue(int index) {
    // Compared after clamping: with three entries and 2 selected, setValue(9) raises nothing.
    const int v = clampIndex(index);
    if (v == m_value) {
        return;
    }
    m_value = v;
    onValueChanged.raise(*this, v);
}

} // namespace flowlens
