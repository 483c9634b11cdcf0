#pragma once
// A canvas: the root of a tree of UI elements, laid out on a reference screen scaled to the real
// one. The reference is a phone's screen, 1080 × 1920 units in portrait and 1920 × 1080 units in
// landscape (the screen's safe area wider than high). It is scaled as a whole, as large as it
// fits into the safe area, and centred on neither axis: the canvas covers the whole safe area,
// so that on a taller or a wider screen the canvas is taller or wider than the reference, and
// elements hung from its edges stay at the edges. A 9:16 portrait screen is the reference
// exactly.
//
// Render modes: Overlay draws on the screen; CameraSpace draws the canvas in front of the main
// camera at `planeDistance`. In both modes an element's world position lies on the camera's ray
// through the screen point where the element is drawn (at the screen itself for Overlay: the
// world position is then (pixel x, pixel y, 0)); see RectTransform.
#include "platform/core/Math.h"
#include "platform/engine/Component.h"

namespace flowlens {

enum class CanvasRenderMode { Overlay, CameraSpace };

// Where a canvas lies on the screen, as a frame works it out once for all its elements.
struct CanvasFrame {
    // The whole screen and the safe area, in pixels (origin bottom-left).
    Rect screen;
    Rect safe;
    // Screen pixels per canvas unit.
    float scale = 1.0f;
    // The canvas's size in units (its origin is the safe area's lower-left corner).
    Vec2 size{1080.0f, 1920.0f};
    bool landscape = false;

    Vec2 toScreen(Vec2 units) const { return Vec2(safe.x, safe.y) + units * scale; }
    Vec2 toUnits(Vec2 pixel) const { return (pixel - Vec2(safe.x, safe.y)) / scale; }
    // A backdrop's rectangle: each side at or past the safe area's edge moved out to the
    // screen's edge (when it lies inside the screen).
    Rect bleed(Rect r) const;
};

class Canvas : public ComponentOf<Canvas> {
public:
    static constexpr Vec2 kReferenceSize{1080.0f, 1920.0f};
    static constexpr Vec2 kLandscapeReferenceSize{1920.0f, 1080.0f};

    CanvasRenderMode renderMode = CanvasRenderMode::Overlay;
    float planeDistance = 100.0f;
    // Canvases with a higher order are drawn on top.
    int sortingOrder = 0;

    // The canvas's frame on the engine's screen (the reference screen without one).
    CanvasFrame frame() const;
    // Screen pixels per canvas unit (frame().scale).
    float scaleFactor() const { return frame().scale; }
    // The screen size in pixels (the engine's screen, or the reference size without one).
    Vec2 screenPixels() const;
};

} // namespace flowlens
