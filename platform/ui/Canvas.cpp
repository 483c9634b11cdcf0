/*
 * Derives the canvas's scale from the screen's height alone: 1440 × 2400 pixels give 2400 / 1920 =
 * 1.25, and without a screen the factor is 1.
 */
#include "platform/ui/Canvas.h"

#include "platform/engine/Engine.h"
#include "platform/services/Screen.h"

namespace flowlens {

Vec2 Canvas::screenPixels() const {
    if (hasSceneObject() && sceneObject().scene() && engine().hasScreenService()) {
        const Screen& s = engine().screen();
        return Vec2(static_cast<float>(s.width()), static_cast<float>(s.height()));
    }
    return kReferenceSize;
}

float Canvas::scaleFactor() const {
    return screenPixels().y / kReferenceSize.y;
}

} // namespace flowlens
