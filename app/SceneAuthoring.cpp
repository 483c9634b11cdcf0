/*
 * Makes scene objects with the components that a canvas or a UI element needs, and returns a
 * reference for the caller to adjust or bind. An element starts as a child object, gets its
 * rectangle from rect(), and then its look and behaviour. That rectangle holds the portrait place;
 * inLandscape() adds the turned one afterwards, so it needs an element that already has a
 * rectangle.
 */
#include "app/SceneAuthoring.h"

#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/services/Input.h"

namespace flowlens::authoring {

// Adds a new rectangle rather than changing one, so it is meant to be called once for an object.
RectTransform& rect(SceneObject& object, const Place& place) {
    auto& r = object.addComponent<RectTransform>();
    r.anchor = place.anchor;
    r.anchoredPosition = place.position;
    r.size = place.size;
    r.stretch = place.stretch;
    return r;
}

bool hasBackKey(Scene& scene) {
    return scene.engine().input().capabilities().backKey;
}

SceneObject& camera(Scene& scene) {
    SceneObject& object = scene.createObject("Main Camera");
    auto& c = object.addComponent<Camera>();
    c.fieldOfView = 60.0f;
    c.nearClip = 0.03f;
    c.farClip = 1000.0f;
    return object;
}

SceneObject& canvas(Scene& scene, const std::string& name, int sortingOrder,
                    CanvasRenderMode mode) {
    SceneObject& object = scene.createObject(name);
    auto& c = object.addComponent<Canvas>();
    c.sortingOrder = sortingOrder;
    c.renderMode = mode;
    // The canvas's own rectangle keeps its default values: a canvas takes no Place, unlike the
    // elements under it.
    object.addComponent<RectTransform>();
    return object;
}

SceneObject& panel(SceneObject& parent, const std::string& name, const Place& place, Color color) {
    SceneObject& object = parent.createChild(name);
    rect(object, place);
    object.addComponent<Image>().color = color;
    return object;
}

SceneObject& backdrop(SceneObject& parent, const std::string& name, const Place& place,
                      Color color) {
    SceneObject& object = panel(parent, name, place, color);
    // panel() has just added the rectangle, so the lookup finds it.
    object.getComponent<RectTransform>()->bleed = true;
    return object;
}

// Leaves the portrait values alone and stores a second placement beside them. The rectangle is
// used without a test, so the element must have one. A further call replaces the earlier landscape
// place, as the information page does for its text.
void inLandscape(SceneObject& element, const Place& place) {
    element.getComponent<RectTransform>()->landscape =
        RectPlacement{place.anchor, place.position, place.size, place.stretch};
}

void inLandscape(Component& element, const Place& place) {
    inLandscape(element.sceneObject(), place);
}

Text& text(SceneObject& parent, const std::string& name, const std::string& content,
           const Place& place, float fontSize) {
    SceneObject& object = parent.createChild(name);
    rect(object, place);
    auto& t = object.addComponent<Text>();
    t.text = content;
    t.fontSize = fontSize;
    t.color = kText;
    return t;
}

Button& button(SceneObject& parent, const std::string& name, const std::string& label,
               const Place& place) {
    SceneObject& object = parent.createChild(name);
    rect(object, place);
    object.addComponent<Image>().color = kButton;
    auto& b = object.addComponent<Button>();
    // The label fills its parent: on a button of 340 by 100 its size is 0 plus 1 times that, again
    // 340 by 100. It therefore follows the button's landscape size and needs no landscape place of
    // its own.
    text(object, "Text", label, kFill, 40.0f);
    return b;
}

Dropdown& dropdown(SceneObject& parent, const std::string& name, const Place& place) {
    SceneObject& object = parent.createChild(name);
    rect(object, place);
    object.addComponent<Image>().color = Color{0.95f, 0.95f, 0.97f, 1.0f};
    return object.addComponent<Dropdown>();
}

Slider& slider(SceneObject& parent, const std::string& name, float minValue, float maxValue,
               float value, bool wholeNumbers, const Place& place) {
    SceneObject& object = parent.createChild(name);
    rect(object, place);
    auto& s = object.addComponent<Slider>();
    // The range goes in before the value, so that the value meets the slider's final limits. It is
    // set without notifying, as this is a starting value and not a user's move.
    s.setRange(minValue, maxValue, wholeNumbers);
    s.setValueWithoutNotify(value);
    return s;
}

Toggle& toggle(SceneObject& parent, const std::string& name, const std::string& label, bool on,
               const Place& place) {
    SceneObject& object = parent.createChild(name);
    rect(object, place);
    auto& t = object.addComponent<Toggle>();
    t.setIsOnWithoutNotify(on);
    // The label stands to the right of the box, left-aligned.
    const Vec2 labelSize(320.0f, place.size.y);
    // The label's centre lies 20 + 320 / 2 = 180 units right of the toggle's right edge, so its
    // left edge stands 20 from the box. It lies outside the toggle's own rectangle: leave 340
    // units free beside it.
    Text& caption = text(object, "Label", label,
                         Place{{1.0f, 0.5f}, {20.0f + labelSize.x * 0.5f, 0.0f}, labelSize}, 36.0f);
    caption.alignment = TextAlignment::Left;
    return t;
}

} // namespace flowlens::authoring
