#pragma once
// A canvas: the root of a tree of UI elements, laid out on a reference screen of 1080 × 1920
// units (a phone in portrait) scaled to the real screen.
//
// Render modes: Overlay draws on the screen; CameraSpace draws the canvas in front of the main
// camera at `planeDistance`. In both modes an element's world position lies on the camera's ray
// through the screen point where the element is drawn (at the screen itself for Overlay: the
// world position is then (pixel x, pixel y, 0)); see RectTransform.
#include "platform/core/Math.h"
#include "platform/engine/Component.h"

namespace flowlens {

enum class CanvasRenderMode { Overlay, CameraSpace };

class Canvas : public ComponentOf<Canvas> {
public:
    static constexpr Vec2 kReferenceSize{1080.0f, 1920.0f};

    CanvasRenderMode renderMode = CanvasRenderMode::Overlay;
    float planeDistance = 100.0f;
    // Canvases with a higher order are drawn on top.
    int sortingOrder = 0;

    // Screen pixels per canvas unit: the screen's height over the reference height.
    float scaleFactor() const;
    // The screen size in pixels (the engine's screen, or the reference size without one).
    Vec2 screenPixels() const;
};

} // namespace flowlens
