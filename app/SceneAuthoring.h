#pragma once
// Small builders for authoring scenes in code: canvases and UI elements with their rectangle,
// look and behaviour, named as the fields that refer to them.
//
// Layout is in canvas units of the 1080 × 1920 reference screen; `anchor` is the point of the
// parent's rectangle the element hangs from (0..1), `position` its offset from there.
#include "platform/engine/Scene.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toggle.h"

#include <functional>
#include <string>

namespace flowlens::authoring {

struct Place {
    Vec2 anchor{0.5f, 0.5f};
    Vec2 position{0.0f};
    Vec2 size{400.0f, 120.0f};
    // Added to the size: this share of the parent's size (1 on an axis spans the parent).
    Vec2 stretch{0.0f};
};

// The whole of the parent.
inline constexpr Place kFill{{0.5f, 0.5f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}};

// Colours of the app's look.
inline constexpr Color kPanel{0.08f, 0.10f, 0.14f, 0.85f};
inline constexpr Color kButton{0.16f, 0.42f, 0.72f, 1.0f};
inline constexpr Color kText{1.0f, 1.0f, 1.0f, 1.0f};

SceneObject& camera(Scene& scene);
SceneObject& canvas(Scene& scene, const std::string& name, int sortingOrder = 0,
                    CanvasRenderMode mode = CanvasRenderMode::Overlay);
// Gives `object` a rectangle at `place` (an element that only groups others).
RectTransform& rect(SceneObject& object, const Place& place);
SceneObject& panel(SceneObject& parent, const std::string& name, const Place& place,
                   Color color = kPanel);
// A panel behind others that reaches past the safe area to the screen's edges wherever it
// touches the safe area's edge (a bar, a page's background, a prompt's shade).
SceneObject& backdrop(SceneObject& parent, const std::string& name, const Place& place,
                      Color color = kPanel);
// Where the element stands on a landscape canvas (its portrait place is the one it was made
// with).
void inLandscape(SceneObject& element, const Place& place);
void inLandscape(Component& element, const Place& place);
Text& text(SceneObject& parent, const std::string& name, const std::string& content,
           const Place& place, float fontSize = 44.0f);
Button& button(SceneObject& parent, const std::string& name, const std::string& label,
               const Place& place);
Dropdown& dropdown(SceneObject& parent, const std::string& name, const Place& place);
Slider& slider(SceneObject& parent, const std::string& name, float minValue, float maxValue,
               float value, bool wholeNumbers, const Place& place);
Toggle& toggle(SceneObject& parent, const std::string& name, const std::string& label, bool on,
               const Place& place);

// Whether the device has a back key (Input's capabilities); without one, the pages the back key
// leaves get a "Back" button (OnScreenBack).
bool hasBackKey(Scene& scene);

// Binds a button to an operation of a component, as an authored handler (it runs before the
// handlers that components add at run time).
template <class T> void bind(Button& button, T& component, void (T::*operation)()) {
    Handle<T> target(component);
    button.onClick.addListener(component, [target, operation] { ((*target).*operation)(); });
}
template <class T> void bindToggle(Toggle& toggle, T& component, void (T::*operation)()) {
    Handle<T> target(component);
    toggle.onValueChanged.addListener(component,
                                      [target, operation](bool) { ((*target).*operation)(); });
}

} // namespace flowlens::authoring
