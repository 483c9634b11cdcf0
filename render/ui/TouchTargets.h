#pragma once
// Where each control of a frame's UI takes touches: its rectangle, grown to a fingertip's size
// (`side` pixels, 9 mm) on each axis where it is smaller. A control grows evenly on both sides
// of an axis unless another control stands there: then it grows up to that control's edge and
// takes the rest on the other side, so that a small button under a dropdown reaches down
// rather than into the dropdown. Growing never covers another control's rectangle; targets may
// share the room between two controls, where the nearer control takes the touch (UiPointer).
//
// A control is only grown against the controls of its own layer: a backdrop covering the whole
// screen (a prompt's shade) puts everything drawn under it out of reach.
//
// Thread: the frame thread, on a layout built this frame (indices are the layout's).
#include "platform/core/Math.h"
#include "render/ui/UiLayout.h"

#include <cstddef>
#include <vector>

namespace flowlens::render::ui {

class TouchTargets {
public:
    void build(const UiLayout& layout, float side);

    // The target of element `index` of the layout; an empty rectangle for an element that takes
    // no input or is not shown.
    const Rect& of(std::size_t index) const { return m_targets[index]; }
    // The layer of element `index`: the backdrops covering the whole screen drawn before it.
    int layer(std::size_t index) const { return m_layers[index]; }
    // The control nearest to `point` among the elements after `above` (all with `above` < 0)
    // whose targets hold it, by the distance from the point to its rectangle; -1 for none.
    int nearest(Vec2 point, int above) const;

    // Whether the element shows anything, and whether it covers the screen as a backdrop.
    static bool shown(const UiElement& element);
    static bool coversScreen(const UiElement& element, Vec2 screen);
    // An element the user moves (a screen anchor) under a page opened over it (a canvas of a
    // higher order): out of the page's way, as the user moves it where the page leaves room.
    static bool movedUnder(const UiElement& moved, const UiElement& page);

private:
    const UiLayout* m_layout = nullptr;
    std::vector<Rect> m_targets;
    std::vector<int> m_layers;
};

} // namespace flowlens::render::ui
