/*
 * Copies the slider's value to the label each frame, but formats it again only when its bits
 * change and writes the label only when the text differs.
 */
#include "marker/SliderValue.h"

#include "platform/engine/SceneObject.h"
#include "platform/services/NumberFormat.h"
#include "platform/services/TextForms.h"
#include "platform/ui/Text.h"

#include <cstring>

namespace flowlens {

void SliderValue::update() {
    const Handle<Text> label(sceneObject().getComponent<Text>());
    const float value = slider->value();
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // Comparing bits treats an unchanged NaN as equal, which == would not. The flag is needed
    // because a first value of 0 has the same bits as the initial m_valueBits.
    if (!m_formatted || bits != m_valueBits) {
        m_valueText = formatFloatShort(value, NumberFormat::invariant());
        m_valueBits = bits;
        m_formatted = true;
    }
    if (label->text != m_valueText) {
        label->text = m_valueText;
    }
}

} // namespace flowlens
