/*
 * Turns the button state sampled each frame into a press, moves and a release, and posts what they
 * mean to the engine as UI events. The press picks one target and settles whether it slides, may
 * drag or waits for a click; the moves act on that target wherever the pointer goes; the release
 * ends a drag or checks that the pointer is still over what was pressed. Hit tests read the layout
 * and touch targets, which are rebuilt at the press and again before the release because their
 * pointers do not outlive a frame. In between, the gesture rests on a handle, a few flags and the
 * last positions.
 */
#include "render/ui/UiPointer.h"

#include "platform/engine/Engine.h"
#include "platform/engine/Scene.h"
#include "platform/engine/SceneObject.h"
#include "platform/services/Screen.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/DragHandler.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Toggle.h"
#include "platform/ui/UiInput.h"

#include <algorithm>

namespace flowlens::render::ui {
namespace {

// All four edges count as inside, so a point on a shared edge lies in both rectangles and the
// order of the search decides.
bool contains(const Rect& r, Vec2 p) {
    return p.x >= r.x && p.y >= r.y && p.x <= r.x + r.width && p.y <= r.y + r.height;
}

// Only the presence of a component counts, not `interactable`: a disabled control still takes the
// hit instead of passing it on.
bool takesInput(const SceneObject& o) {
    return o.getComponent<Button>() || o.getComponent<Dropdown>() || o.getComponent<Slider>() ||
           o.getComponent<Toggle>() || o.getComponent<DragHandler>();
}

// The value of the slider under the pointer's x: its rectangle spans the range.
float sliderValueAt(const Slider& slider, Vec2 position) {
    const RectTransform* rt = slider.sceneObject().getComponent<RectTransform>();
    // Without a rectangle there is nothing to measure against, so the slider keeps its present
    // value.
    if (!rt) {
        return slider.value();
    }
    const Rect r = rt->screenRect();
    // With x 100, width 200 and a range of 0 to 10, a pointer at 150 gives t = 0.25 and the value
    // 2.5. Positions beyond the ends clamp to them, and a zero width gives minValue().
    const float t = r.width > 0.0f ? std::clamp((position.x - r.x) / r.width, 0.0f, 1.0f) : 0.0f;
    return slider.minValue() + t * (slider.maxValue() - slider.minValue());
}

// Opens or closes a dropdown's list the way the other user events arrive: between frames, and
// only while it is shown and interactable.
enum class ListChange { Flip, Close };
void changeList(Engine& engine, Dropdown& dropdown, ListChange change) {
    // The event runs later, when the dropdown may be gone; the handle then yields null and nothing
    // happens.
    Handle<Dropdown> target(dropdown);
    engine.postUiEvent([target, change] {
        Dropdown* d = target.get();
        if (!d) {
            return;
        }
        // Closing skips the test for shown and interactable, which guards only the flip.
        if (change == ListChange::Close) {
            d->expanded = false;
        } else if (d->sceneObject().activeInHierarchy() && d->interactable) {
            // Flips the state found when the event runs, not the one at the time of posting.
            d->expanded = !d->expanded;
        }
    });
}

} // namespace

// Scales each axis and turns y over: on an 800 x 600 surface showing a 1600 x 1200 screen, (100,
// 50) becomes (200, 1100). An empty surface gets a scale of 1, which avoids dividing by zero.
Vec2 toScreenPixels(Vec2 surfacePixel, Viewport surface, Vec2 screen) {
    const float sx = surface.width > 0 ? screen.x / float(surface.width) : 1.0f;
    const float sy = surface.height > 0 ? screen.y / float(surface.height) : 1.0f;
    return {surfacePixel.x * sx, (float(surface.height) - surfacePixel.y) * sy};
}

void UiPointer::buildLayout(Scene& scene) {
    m_layout.build(scene);
    Engine& engine = scene.engine();
    // Without a screen service the target side asked for is 0; at 10 pixels per millimetre it is
    // 90.
    const float perMillimetre =
        engine.hasScreenService() ? engine.screen().pixelsPerMillimetre() : 0.0f;
    m_targets.build(m_layout, kTouchTargetMillimetres * perMillimetre);
}

void UiPointer::update(Scene& scene, const PointerSample& sample) {
    const bool down = sample.button == PointerButtonState::Down;
    const Vec2 position = sample.position;
    // m_down still holds the state of the previous sample, so this is the frame in which the
    // button went down.
    if (down && !m_down) {
        buildLayout(scene);
        m_down = true;
        press(scene, position);
    } else if (down) {
        move(scene, position);
    } else if (m_down) {
        // Brings a slide or drag to the final position before the gesture ends. It can also cross
        // the drag threshold here, which makes the release end a drag instead of clicking.
        move(scene, position);
        buildLayout(scene);
        release(scene, position);
        m_down = false;
    }
    // Must follow move(), which takes its deltas from the previous position.
    m_lastPosition = position;
}

UiPointer::Hit UiPointer::hitTest(Vec2 position) const {
    const auto& elements = m_layout.elements();
    const auto& open = m_layout.openDropdowns();
    // Open lists are drawn over every canvas, so they are searched first, the last drawn first.
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        const UiElement& e = elements[*it];
        const int count = int(e.dropdown->options().size());
        for (int i = 0; i < count; ++i) {
            if (contains(m_layout.entryRect(e, i), position)) {
                return Hit{e.object, &e, &e, i};
            }
        }
    }
    // The control at or above an element, up to its canvas; null for a plain image.
    auto control = [](const UiElement& e) -> SceneObject* {
        // The canvas object itself is still tested for input before the walk stops there.
        for (SceneObject* o = e.object; o; o = o->parent()) {
            if (takesInput(*o)) {
                return o;
            }
            if (o->getComponent<Canvas>()) {
                break;
            }
        }
        return nullptr;
    };
    // A touch beside a control, in its touch target, goes to it unless it lands on another
    // control: a plain image (a bar, a panel) under the touch passes it to the nearest
    // control drawn over the image.
    auto beside = [&](int above) -> Hit {
        const int index = m_targets.nearest(position, above);
        if (index < 0) {
            return {};
        }
        const UiElement& e = elements[std::size_t(index)];
        return Hit{control(e), &e, nullptr, -1};
    };
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        const UiElement& e = *it;
        if (!e.hittable() || !contains(e.rect, position)) {
            continue;
        }
        if (SceneObject* o = control(e)) {
            return Hit{o, &e, nullptr, -1};
        }
        // Turns the reverse iterator into a forward index: with 5 elements the last drawn gives 5
        // - 1 = 4. Only controls drawn above that index may claim the touch.
        const Hit near = beside(int(elements.rend() - it) - 1);
        if (near.object) {
            return near;
        }
        // A plain image: it takes the hit, and nothing happens.
        return Hit{e.object, &e, nullptr, -1};
    }
    // No rectangle was hit; -1 lies below every index, so no control is ruled out by drawing
    // order.
    return beside(-1);
}

void UiPointer::press(Scene& scene, Vec2 position) {
    Engine& engine = scene.engine();
    const Hit hit = hitTest(position);
    m_target.reset();
    m_entry = -1;
    m_dragging = m_sliding = m_canDrag = false;
    m_pressPosition = position;

    // An open list closes on a press outside it (and outside its own box, which flips it on
    // release); such a press does nothing else.
    bool closed = false;
    for (std::size_t index : m_layout.openDropdowns()) {
        const UiElement& e = m_layout.elements()[index];
        if (hit.object != e.object) {
            changeList(engine, *e.dropdown, ListChange::Close);
            closed = true;
        }
    }
    // m_target stays empty here, so the moves and the release of this press do nothing.
    if (closed || !hit.object) {
        return;
    }
    m_target = Handle<SceneObject>(hit.object);
    m_entry = hit.list ? hit.entry : -1;
    // An entry neither slides nor drags; it waits for the release.
    if (m_entry >= 0) {
        return;
    }
    // The slider jumps to the pointer at once. Returning here means a slider that also has a
    // DragHandler slides and never drags.
    if (Slider* slider = hit.object->getComponent<Slider>()) {
        m_sliding = true;
        flowlens::ui::slide(engine, *slider, sliderValueAt(*slider, position));
        return;
    }
    m_canDrag = hit.object->getComponent<DragHandler>() != nullptr;
}

void UiPointer::move(Scene& scene, Vec2 position) {
    // The target may have been destroyed or hidden since the press; the gesture then sends nothing
    // from here.
    SceneObject* target = m_target.get();
    if (!target || !target->activeInHierarchy()) {
        return;
    }
    Engine& engine = scene.engine();
    const bool moved = position != m_lastPosition;
    if (m_sliding) {
        if (moved) {
            if (Slider* slider = target->getComponent<Slider>()) {
                flowlens::ui::slide(engine, *slider, sliderValueAt(*slider, position));
            }
        }
        return;
    }
    // From a press at (100, 100), a move to (103, 104) is exactly 5 pixels and starts the drag
    // with a first delta of (3, 4). Later deltas count from the previous frame, so they add up to
    // the whole way.
    if (m_canDrag && !m_dragging && glm::length(position - m_pressPosition) >= kDragThreshold) {
        m_dragging = true;
        flowlens::ui::beginDrag(engine, *target, position);
        flowlens::ui::drag(engine, *target, position, position - m_pressPosition);
        return;
    }
    if (m_dragging && moved) {
        flowlens::ui::drag(engine, *target, position, position - m_lastPosition);
    }
}

void UiPointer::release(Scene& scene, Vec2 position) {
    Engine& engine = scene.engine();
    SceneObject* target = m_target.get();
    if (target && m_dragging) {
        flowlens::ui::endDrag(engine, *target, position);
    } else if (target && !m_sliding) {
        // Runs on the layout rebuilt for this release, so a target that has moved away or been
        // covered since the press is not clicked.
        const Hit hit = hitTest(position);
        const int entry = hit.list ? hit.entry : -1;
        // Both must match: a press on the dropdown's box (-1) released over its entry 2 has the
        // same object but selects nothing.
        if (hit.object == target && entry == m_entry) {
            if (m_entry >= 0) {
                if (Dropdown* dropdown = target->getComponent<Dropdown>()) {
                    flowlens::ui::select(engine, *dropdown, m_entry);
                }
            } else {
                // These tests are not exclusive: an object with both a Button and a Toggle gets
                // both events.
                if (Button* button = target->getComponent<Button>()) {
                    flowlens::ui::click(engine, *button);
                }
                if (Toggle* toggle = target->getComponent<Toggle>()) {
                    flowlens::ui::toggle(engine, *toggle, !toggle->isOn());
                }
                if (Dropdown* dropdown = target->getComponent<Dropdown>()) {
                    changeList(engine, *dropdown, ListChange::Flip);
                }
            }
        }
    }
    // Also reached when nothing was clicked, so no state of this gesture carries into the next.
    m_target.reset();
    m_entry = -1;
    m_dragging = m_sliding = m_canDrag = false;
}

} // namespace flowlens::render::ui
