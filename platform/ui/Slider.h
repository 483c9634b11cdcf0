#pragma once
// A slider: a value in [minValue, maxValue], optionally whole numbers. A written value is
// clamped (and rounded for whole numbers); handlers of onValueChanged run when it changes.
#include "platform/ui/UiEvent.h"

namespace flowlens {

class Slider : public ComponentOf<Slider> {
public:
    UiEvent<float> onValueChanged;
    bool interactable = true;

    float minValue() const { return m_min; }
    float maxValue() const { return m_max; }
    bool wholeNumbers() const { return m_wholeNumbers; }
    // Sets the range (and whole numbers) as authored; the value is clamped without notifying.
    void setRange(float minValue, float maxValue, bool wholeNumbers = false);

    float value() const { return m_value; }
    void setValue(float value);
    void setValueWithoutNotify(float value) { m_value = constrain(value); }
    // The value as a fraction of the range (0 at the minimum, 1 at the maximum).
    float normalizedValue() const;

private:
    float constrain(float value) const;

    float m_min = 0.0f;
    float m_max = 1.0f;
    bool m_wholeNumbers = false;
    float m_value = 0.0f;
};

} // namespace flowlens
