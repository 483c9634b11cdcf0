#pragma once
// Turns a pointer (position + primary button, sampled once a frame) into the UI model's user
// events, so that the desktop window, headless scripts and tests drive the UI the same way.
//
//   UiPointer pointer;
//   every frame, before engine.runFrame():
//       pointer.update(engine.scene(), {position, PointerButtonState::Down});
//
// Rules (hit testing is topmost first: the open dropdown lists, then the elements of the
// highest canvas, the last drawn first; images and input elements are hit, texts are not; a hit
// goes to the nearest element at or above the hit object that takes input; a touch beside a
// control, inside its touch target of kTouchTargetMillimetres (TouchTargets, from the screen's
// density), goes to the nearest such control drawn over whatever image it lands on; and a hit on
// a plain image that no target covers is taken by it and does nothing):
//   - press and release over the same Button → ui::click;
//   - ... over a Dropdown → its `expanded` flag flips (posted like the other events);
//   - ... over an entry of an open dropdown list → ui::select(entry);
//   - ... over a Toggle → ui::toggle(!isOn);
//   - press on a Slider → ui::slide(value under the pointer's x), again each frame it moves;
//   - press on an element with a DragHandler, then a move of kDragThreshold pixels or more →
//     ui::beginDrag, then ui::drag each frame it moves (the first drag's delta counts from the
//     press, so the element follows the pointer exactly), ui::endDrag on release; no click then;
//   - a press anywhere else while a dropdown list is open closes it and does nothing more.
// Events are queued with the engine and delivered at the start of the next frame.
//
// Positions are the engine's screen pixels with the origin at the bottom-left corner (the
// convention of Input and the drag events); toScreenPixels() converts from a surface's pixels.
//
// Ownership: keeps handles to the pressed element only. Thread: frame thread, between frames.
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "render/Renderer.h"
#include "render/ui/TouchTargets.h"
#include "render/ui/UiLayout.h"

namespace flowlens {
class Scene;
class SceneObject;
} // namespace flowlens

namespace flowlens::render::ui {

enum class PointerButtonState { Up, Down };

struct PointerSample {
    // Engine screen pixels, origin bottom-left.
    Vec2 position{0.0f};
    PointerButtonState button = PointerButtonState::Up;
};

// A position in a surface's pixels (origin top-left, as windows report it) in the engine's
// screen pixels (origin bottom-left), for a surface showing the whole screen.
Vec2 toScreenPixels(Vec2 surfacePixel, Viewport surface, Vec2 screen);

class UiPointer {
public:
    static constexpr float kDragThreshold = 5.0f;
    static constexpr float kTouchTargetMillimetres = 9.0f;

    void update(Scene& scene, const PointerSample& sample);

    bool pressed() const { return m_down; }
    bool dragging() const { return m_dragging; }
    // The element that took the current press, or nullptr.
    SceneObject* pressTarget() const { return m_target.get(); }

private:
    struct Hit {
        // The element that takes the input (or the image that swallowed the hit); null when
        // nothing was hit.
        SceneObject* object = nullptr;
        const UiElement* element = nullptr;
        // An entry of an open dropdown list: the dropdown's element and the entry index.
        const UiElement* list = nullptr;
        int entry = -1;
    };

    void buildLayout(Scene& scene);
    Hit hitTest(Vec2 position) const;
    void press(Scene& scene, Vec2 position);
    void move(Scene& scene, Vec2 position);
    void release(Scene& scene, Vec2 position);

    UiLayout m_layout;
    TouchTargets m_targets;
    bool m_down = false;
    bool m_dragging = false;
    bool m_sliding = false;
    bool m_canDrag = false;
    Handle<SceneObject> m_target;
    Handle<SceneObject> m_listOwner;
    int m_entry = -1;
    Vec2 m_pressPosition{0.0f};
    Vec2 m_lastPosition{0.0f};
};

} // namespace flowlens::render::ui
