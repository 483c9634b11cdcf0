/*
 * Turns each user action into a closure posted to the engine. The closure holds a Handle to its
 * target, not a reference, because the element may be destroyed before delivery, and it looks the
 * target up and tests its state only then. Clicks and value changes go to the one named widget;
 * drags fan out through toDragHandlers.
 */
#include "platform/ui/UiInput.h"

#include "platform/engine/Engine.h"
#include "platform/ui/Button.h"
#include "platform/ui/DragHandler.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Toggle.h"

namespace flowlens::ui {

namespace {

// The handle is tested first, as the other two checks go through it.
template <class T> bool usable(const Handle<T>& element) {
    return element && element->sceneObject().activeInHierarchy() && element->interactable;
}

template <class F> void toDragHandlers(Engine& engine, SceneObject& element, F&& f) {
    Handle<SceneObject> target(element);
    engine.postUiEvent([target, f] {
        SceneObject* object = target.get();
        if (!object || !object->activeInHierarchy()) {
            return;
        }
        // A snapshot of the handlers: a handler may add components.
        std::vector<Handle<Component>> handlers;
        for (const auto& c : object->components()) {
            if (dynamic_cast<DragHandler*>(c.get())) {
                handlers.emplace_back(c.get());
            }
        }
        // Handles let this loop skip a component that an earlier handler destroyed, and each call
        // has its own guard, so an error in one does not stop the rest.
        for (auto& h : handlers) {
            if (Component* c = h.get()) {
                c->engine().guarded([&] { f(*dynamic_cast<DragHandler*>(c)); });
            }
        }
    });
}

} // namespace

void click(Engine& engine, Button& button) {
    Handle<Button> target(button);
    engine.postUiEvent([target] {
        if (usable(target)) {
            target->onClick.raise(*target);
        }
    });
}

void select(Engine& engine, Dropdown& dropdown, int index) {
    Handle<Dropdown> target(dropdown);
    engine.postUiEvent([target, index] {
        if (usable(target)) {
            // Closed before setValue, so whatever that runs sees a closed list; choosing the
            // current index closes it too.
            target->expanded = false;
            target->setValue(index);
        }
    });
}

void slide(Engine& engine, Slider& slider, float value) {
    Handle<Slider> target(slider);
    engine.postUiEvent([target, value] {
        if (usable(target)) {
            target->setValue(value);
        }
    });
}

void toggle(Engine& engine, Toggle& toggle, bool on) {
    Handle<Toggle> target(toggle);
    engine.postUiEvent([target, on] {
        if (usable(target)) {
            // Sets the given state instead of flipping it, so two queued requests for "on" run the
            // handlers at most once.
            target->setIsOn(on);
        }
    });
}

void beginDrag(Engine& engine, SceneObject& element, Vec2 pointer) {
    toDragHandlers(engine, element, [pointer](DragHandler& h) { h.onBeginDrag(pointer); });
}

void drag(Engine& engine, SceneObject& element, Vec2 pointer, Vec2 delta) {
    toDragHandlers(engine, element, [pointer, delta](DragHandler& h) { h.onDrag(pointer, delta); });
}

void endDrag(Engine& engine, SceneObject& element, Vec2 pointer) {
    toDragHandlers(engine, element, [pointer](DragHandler& h) { h.onEndDrag(pointer); });
}

} // namespace flowlens::ui
