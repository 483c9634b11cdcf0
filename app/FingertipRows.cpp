#include "app/FingertipRows.h"

#include "platform/engine/Engine.h"
#include "platform/services/Screen.h"
#include "platform/ui/Canvas.h"

#include <cstddef>

namespace flowlens {

namespace {

// The vertical offset of the placement in force on a canvas of that orientation.
float& verticalOffset(RectTransform& rect, bool landscape) {
    return landscape && rect.landscape ? rect.landscape->anchoredPosition.y
                                       : rect.anchoredPosition.y;
}

} // namespace

void FingertipRows::update() {
    const std::size_t count = controls.size();
    if (count < 2 || !hasSceneObject() || !sceneObject().scene() || !engine().hasScreenService()) {
        return;
    }
    const Canvas* canvas = controls.front() ? controls.front()->canvas() : nullptr;
    if (!canvas) {
        return;
    }
    const CanvasFrame frame = canvas->frame();
    // Rows without a landscape placement keep their upright one when turned.
    const bool landscape = frame.landscape && controls.front()->landscape.has_value();
    std::vector<float>& moved = m_moved[landscape ? 1 : 0];
    moved.resize(count, 0.0f);
    // Back where they were authored, to measure their spacing on this canvas.
    for (std::size_t i = 0; i < count; ++i) {
        RectTransform* control = controls[i].get();
        RectTransform* label = i < labels.size() ? labels[i].get() : nullptr;
        if (!control) {
            return;
        }
        verticalOffset(*control, landscape) -= moved[i];
        if (label) {
            verticalOffset(*label, landscape) -= moved[i];
        }
        moved[i] = 0.0f;
    }
    const float spacing = controls[0]->canvasPosition().y - controls[1]->canvasPosition().y;
    const float height = controls[0]->placement(frame.landscape).size.y;
    // A target spans from the control above's lower edge to the one below's upper edge, which
    // is twice the spacing less a control's height; a unit more than the fingertip keeps the
    // sum of floats from falling short.
    const float fingertip =
        millimetres * engine().screen().pixelsPerMillimetre() / frame.scale + 1.0f;
    const float needed = (fingertip + height) / 2.0f;
    if (spacing <= 0.0f || spacing >= needed) {
        return;
    }
    const float middle = static_cast<float>(count - 1) / 2.0f;
    for (std::size_t i = 0; i < count; ++i) {
        moved[i] = (middle - static_cast<float>(i)) * (needed - spacing);
        verticalOffset(*controls[i], landscape) += moved[i];
        if (RectTransform* label = i < labels.size() ? labels[i].get() : nullptr) {
            verticalOffset(*label, landscape) += moved[i];
        }
    }
}

} // namespace flowlens
