/*
 * Turns the screen's size and safe insets into the frame that canvas elements are laid out in.
 * Nothing is cached, so a changed screen shows at the next frame() call. Without a scene or a
 * screen service, the reference size stands in for the screen.
 */
#include "platform/ui/Canvas.h"

#include "platform/engine/Engine.h"
#include "platform/services/Screen.h"

#include <algorithm>

namespace flowlens {

Vec2 Canvas::screenPixels() const {
    if (hasSceneObject() && sceneObject().scene() && engine().hasScreenService()) {
        const Screen& s = engine().screen();
        return Vec2(static_cast<float>(s.width()), static_cast<float>(s.height()));
    }
    return kReferenceSize;
}

CanvasFrame Canvas::frame() const {
    CanvasFrame f;
    const Vec2 screen = screenPixels();
    f.screen = Rect{0.0f, 0.0f, screen.x, screen.y};
    f.safe = f.screen;
    if (hasSceneObject() && sceneObject().scene() && engine().hasScreenService()) {
        const ScreenInsets insets = engine().screen().safeInsets();
        f.safe = Rect{static_cast<float>(insets.left), static_cast<float>(insets.bottom),
                      screen.x - static_cast<float>(insets.left + insets.right),
                      screen.y - static_cast<float>(insets.top + insets.bottom)};
    }
    // At least one pixel per axis keeps the scale above zero, because the size is divided by it
    // below.
    const Vec2 safe(std::max(f.safe.width, 1.0f), std::max(f.safe.height, 1.0f));
    f.landscape = safe.x > safe.y;
    const Vec2 reference = f.landscape ? kLandscapeReferenceSize : kReferenceSize;
    // The smaller ratio fits the reference on both axes: a 720 × 1600 safe area gives min(0.667,
    // 0.833) = 0.667, hence 1080 × 2400 units.
    f.scale = std::min(safe.x / reference.x, safe.y / reference.y);
    f.size = safe / f.scale;
    return f;
}

Rect CanvasFrame::bleed(Rect r) const {
    // Half a pixel of slack: the sides are sums of floats.
    constexpr float kSlack = 0.5f;
    float x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
    if (x0 <= safe.x + kSlack) {
        // min and max only push sides outwards, so a rectangle already reaching past the screen is
        // not cut.
        x0 = std::min(x0, screen.x);
    }
    if (y0 <= safe.y + kSlack) {
        y0 = std::min(y0, screen.y);
    }
    if (x1 >= safe.x + safe.width - kSlack) {
        x1 = std::max(x1, screen.x + screen.width);
    }
    if (y1 >= safe.y + safe.height - kSlack) {
        y1 = std::max(y1, screen.y + screen.height);
    }
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

} // namespace flowlens
