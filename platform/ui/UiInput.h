#pragma once
// User actions on UI elements, as the desktop window, a script or a test produce them. Each is
// queued with the engine and delivered between frames (step 1 of the next frame). At delivery
// the element must still exist and be active in hierarchy, and be interactable where it has
// that flag; otherwise the action is dropped, as a tap on something no longer there would be.
#include "platform/core/Math.h"

namespace flowlens {

class Button;
class Dropdown;
class Engine;
class SceneObject;
class Slider;
class Toggle;

namespace ui {

void click(Engine& engine, Button& button);
// A user's choice of entry `index`: nothing happens unless the index changes.
void select(Engine& engine, Dropdown& dropdown, int index);
void slide(Engine& engine, Slider& slider, float value);
void toggle(Engine& engine, Toggle& toggle, bool on);
// Drag events go to every component of `element` that is a DragHandler.
void beginDrag(Engine& engine, SceneObject& element, Vec2 pointer);
void drag(Engine& engine, SceneObject& element, Vec2 pointer, Vec2 delta);
void endDrag(Engine& engine, SceneObject& element, Vec2 pointer);

} // namespace ui
} // namespace flowlens
