#pragma once
// The rectangle of a UI element, laid out in canvas units (see Canvas).
//
// The element's pivot hangs from `anchor` (a point of its parent element's rectangle, or of the
// canvas, in 0..1 of its size) moved by `anchoredPosition`. Its local position is the pivot
// relative to the parent's pivot. Its world position lies on the main camera's ray through the
// pixel where the pivot is drawn: at the canvas's plane distance for a camera-space canvas, at
// (pixel x, pixel y, 0) for an overlay canvas. Setting the world position moves the element to
// where that point is seen on the screen.
#include "platform/core/Math.h"
#include "platform/engine/Component.h"

namespace flowlens {

class Canvas;

class RectTransform : public ComponentOf<RectTransform> {
public:
    Vec2 anchor{0.5f, 0.5f};
    Vec2 anchoredPosition{0.0f};
    Vec2 size{100.0f, 100.0f};
    Vec2 pivot{0.5f, 0.5f};

    // The rectangle relative to the pivot: (−pivot × size, size).
    Rect rect() const { return Rect{-pivot.x * size.x, -pivot.y * size.y, size.x, size.y}; }

    Vec3 localPosition() const;
    void setLocalPosition(Vec3 local);

    // The pivot in canvas units from the canvas's lower-left corner, and in screen pixels.
    Vec2 canvasPosition() const;
    Vec2 screenPosition() const;
    // The element's rectangle on the screen, in pixels (origin bottom-left).
    Rect screenRect() const;
    bool containsScreenPoint(Vec2 pixel) const;

    Vec3 position() const;
    void setPosition(Vec3 world);

    // The nearest canvas at or above this element, or nullptr.
    Canvas* canvas() const;

private:
    // The parent's lower-left corner in canvas units and its size.
    void parentFrame(Vec2& origin, Vec2& parentSize) const;
    Vec2 effectiveSize() const;
    float scale() const;
};

} // namespace flowlens
