/*
 * Ties a button click to a flag and logs the distance between two stored coordinates; clicks count
 * only after start() has registered the listener, while ButtonPressed() sets the flag directly.
 */
#include "overlap/TouchRecognition.h"

#include "platform/engine/Log.h"
#include "platform/services/NumberFormat.h"
#include "platform/services/TextForms.h"

#include <cmath>

namespace flowlens {

void TouchRecognition::start() {
    setButton->onClick.addListener(*this, [this] { pressed = true; });
}

void TouchRecognition::update() {}

void TouchRecognition::saveTouch() {
    log().plain("saveTouch()");
}

void TouchRecognition::Calculate() {
    log().plain("Length: " + formatFloatShort(std::abs(x1 - x2), NumberFormat::invariant()));
}

void TouchRecognition::ButtonPressed() {
    pressed = true;
}

} // namespace flowlens
