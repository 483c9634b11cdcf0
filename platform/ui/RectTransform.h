#pragma once
// The rectangle of a UI element, laid out in canvas units (see Canvas).
//
// The element's pivot hangs from `anchor` (a point of its parent element's rectangle, or of the
// canvas, in 0..1 of its size) moved by `anchoredPosition`. Its size is `size` plus `stretch`
// times the parent's size (a stretch of 1 on an axis with a size of 0 spans the parent). Its
// local position is the pivot relative to the parent's pivot. Its world position lies on the
// main camera's ray through the pixel where the pivot is drawn: at the canvas's plane distance
// for a camera-space canvas, at (pixel x, pixel y, 0) for an overlay canvas. Setting the world
// position moves the element to where that point is seen on the screen.
//
// An element may be placed differently on a landscape canvas (`landscape`): its anchor, offset,
// size and stretch are then taken from there, and moving it moves that placement. A backdrop
// (`bleed`) reaches past the safe area to the screen's edges on every side where it touches the
// safe area's edge, so that bars and shades cover what lies under a notch; its children are
// still laid out in its rectangle inside the safe area.
#include "platform/core/Math.h"
#include "platform/engine/Component.h"

#include <optional>

namespace flowlens {

class Canvas;
struct CanvasFrame;

struct RectPlacement {
    Vec2 anchor{0.5f, 0.5f};
    Vec2 anchoredPosition{0.0f};
    Vec2 size{100.0f, 100.0f};
    Vec2 stretch{0.0f};
};

class RectTransform : public ComponentOf<RectTransform> {
public:
    Vec2 anchor{0.5f, 0.5f};
    Vec2 anchoredPosition{0.0f};
    Vec2 size{100.0f, 100.0f};
    Vec2 stretch{0.0f};
    Vec2 pivot{0.5f, 0.5f};
    bool bleed = false;
    std::optional<RectPlacement> landscape;

    // The placement in force on a canvas of that orientation.
    RectPlacement placement(bool landscapeCanvas) const;

    // The rectangle relative to the pivot: (−pivot × size, size), of the portrait placement.
    Rect rect() const { return Rect{-pivot.x * size.x, -pivot.y * size.y, size.x, size.y}; }

    Vec3 localPosition() const;
    void setLocalPosition(Vec3 local);

    // The pivot in canvas units from the canvas's lower-left corner, and in screen pixels.
    Vec2 canvasPosition() const;
    Vec2 screenPosition() const;
    // The element's rectangle on the screen, in pixels (origin bottom-left), a backdrop's
    // reaching to the screen's edges.
    Rect screenRect() const;
    bool containsScreenPoint(Vec2 pixel) const;

    Vec3 position() const;
    void setPosition(Vec3 world);

    // The nearest canvas at or above this element, or nullptr.
    Canvas* canvas() const;

private:
    // The element's rectangle in canvas units: its lower-left corner and its size.
    struct Box {
        Vec2 origin{0.0f};
        Vec2 size{0.0f};
    };
    Box box(const CanvasFrame& frame) const;
    CanvasFrame canvasFrame() const;
    Vec2& movedPosition(bool landscapeCanvas);
};

} // namespace flowlens
