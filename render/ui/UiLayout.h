#pragma once
// The retained UI of a scene as one frame sees it: every shown element in drawing order, with
// its rectangle on the engine's screen and its faded alpha. The UI renderer draws from it and the
// pointer hit-tests against it, so what is drawn and what is hit are the same rectangles.
//
// Order: active canvases sorted by sortingOrder (stable, so scene order breaks ties; a canvas
// nested in another is a canvas of its own), and in each canvas its active objects depth first,
// a parent before its children. The lists of expanded dropdowns come after every canvas.
//
// Rectangles are RectTransform::screenRect() and alphas CanvasGroup::effectiveAlpha(): engine
// screen pixels, origin at the bottom-left. Both are worked out during one walk down each canvas
// (the same rules as RectTransform's, carried from parent to child) instead of walking up from
// every element, which would cost a frame tens of microseconds in type lookups; a test holds the
// two to the same numbers.
//
// Ownership: the pointers refer to the scene's components and are valid for the frame in which
// the layout was built (until objects are destroyed or components added).
// Thread: frame thread.
#include "platform/core/Math.h"
#include "render/scene/ComponentKinds.h"

#include <cstddef>
#include <vector>

namespace flowlens {
class Button;
class Canvas;
struct CanvasFrame;
class Dropdown;
// The UI model's image element (platform/ui/Image.h), not the renderer's or the glTF one.
class Image; // NOLINT(bugprone-forward-declaration-namespace)
class RectTransform;
class Scene;
class SceneObject;
class Slider;
class Text;
class Toggle;
} // namespace flowlens

namespace flowlens::render::ui {

struct UiElement {
    SceneObject* object = nullptr;
    const Canvas* canvas = nullptr;
    RectTransform* rectTransform = nullptr;
    Rect rect;
    // The product of the canvas groups at and above the object.
    float alpha = 1.0f;
    // Screen pixels per canvas unit (the canvas's scaleFactor()).
    float canvasScale = 1.0f;
    Image* image = nullptr;
    Text* text = nullptr;
    Button* button = nullptr;
    Dropdown* dropdown = nullptr;
    Slider* slider = nullptr;
    Toggle* toggle = nullptr;
    // The object has a component that receives drag events.
    bool dragHandler = false;

    // Something the pointer can hit: an image or an element that takes input. Texts alone are
    // not hit (they belong to the element they label).
    bool hittable() const { return image || button || dropdown || slider || toggle || dragHandler; }
    bool interactive() const { return button || dropdown || slider || toggle || dragHandler; }
};

class UiLayout {
public:
    UiLayout();

    // Rebuilds the layout of `scene` (keeps the vectors' storage between frames).
    void build(Scene& scene);

    const std::vector<UiElement>& elements() const { return m_elements; }
    // Indices into elements() of the dropdowns whose list is open, in drawing order.
    const std::vector<std::size_t>& openDropdowns() const { return m_openDropdowns; }
    // The engine's screen in pixels (what the rectangles are measured on).
    Vec2 screen() const { return m_screen; }
    // The part of it that nothing of the device covers (Screen::safeInsets()), in those pixels.
    Rect safeArea() const { return m_safe; }

    // The rectangle of entry `index` of an open dropdown's list: entries as tall as the
    // dropdown, below it, or above it when the list would leave the screen at the bottom.
    Rect entryRect(const UiElement& dropdown, int index) const;

private:
    // The lower-left corner and size of a parent's rectangle, in canvas units.
    struct Frame {
        Vec2 origin{0.0f};
        Vec2 size{0.0f};
    };
    void collectCanvases(SceneObject& object);
    void addTree(SceneObject& object, const Canvas& canvas, const CanvasFrame& frame,
                 const Frame& parent, float alpha);

    ComponentKinds<unsigned> m_kinds;
    std::vector<UiElement> m_elements;
    std::vector<std::size_t> m_openDropdowns;
    std::vector<std::pair<Canvas*, std::size_t>> m_canvases;
    Vec2 m_screen{0.0f};
    Rect m_safe;
};

} // namespace flowlens::render::ui
