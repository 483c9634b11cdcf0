#include "marker/SliderValue.h"

#include "platform/engine/SceneObject.h"
#include "platform/services/NumberFormat.h"
#include "platform/services/TextForms.h"
#include "platform/ui/Text.h"

namespace flowlens {

void SliderValue::update() {
    const Handle<Text> label(sceneObject().getComponent<Text>());
    label->text = formatFloatShort(slider->value(), NumberFormat::invariant());
}

} // namespace flowlens
