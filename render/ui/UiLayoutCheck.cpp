/*
 * Tests each shown element of a layout by itself, then compares the kept ones in pairs, and
 * returns the findings as lines of text. The first pass covers placement, text fit and touch
 * target size, and works out where a bare text really draws; the second covers overlaps, covered
 * content and targets that reach a neighbour. Rectangles from UiLayout and TouchTargets are
 * matched by element index, so the targets are built from the very layout under test. The records
 * kept between the passes point into the layout's element vector, which must not change until the
 * check returns.
 */
#include "render/ui/UiLayoutCheck.h"

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"
#include "platform/services/Screen.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/DragHandler.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toggle.h"
#include "render/ui/TouchTargets.h"
#include "render/ui/UiRenderer.h"

#include <algorithm>
#include <cstdio>

namespace flowlens::render::ui {
namespace {

// Sums of floats: rectangles that meet at an edge, or lie on the safe area's edge, are sound.
constexpr float kSlack = 0.5f;

// The shared width and height are negative when the rectangles lie apart. Both must exceed the
// slack: 0..100 against 99.8..150 shares 0.2 pixels and does not count.
bool overlap(const Rect& a, const Rect& b) {
    const float w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const float h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > kSlack && h > kSlack;
}

// The slack widens the area on every side: with the area starting at 0, an x of -0.4 passes and
// -0.6 does not.
bool inside(const Rect& r, const Rect& area) {
    return r.x >= area.x - kSlack && r.y >= area.y - kSlack &&
           r.x + r.width <= area.x + area.width + kSlack &&
           r.y + r.height <= area.y + area.height + kSlack;
}

bool hasText(const UiElement& e) {
    return e.text && !e.text->text.empty();
}

// An image with zero alpha in its colour shows nothing, so it neither hides content nor backs a
// text.
bool showsImage(const UiElement& e) {
    return e.image && e.image->color.a > 0.0f;
}

// A text or a control: what the user reads or touches.
bool content(const UiElement& e) {
    return e.interactive() || hasText(e);
}

// True for the same object or when either is an ancestor of the other, whichever comes first.
// Siblings are not related, so they are still compared.
bool related(const SceneObject& a, const SceneObject& b) {
    for (const SceneObject* o = &a; o; o = o->parent()) {
        if (o == &b) {
            return true;
        }
    }
    for (const SceneObject* o = &b; o; o = o->parent()) {
        if (o == &a) {
            return true;
        }
    }
    return false;
}

// Part of a control (a button's label): the control stands for it.
bool insideControl(const UiElement& e) {
    // Starting at the parent keeps a control from counting as a part of itself.
    for (const SceneObject* o = e.object->parent(); o; o = o->parent()) {
        if (o->getComponent<Button>() || o->getComponent<Dropdown>() || o->getComponent<Slider>() ||
            o->getComponent<Toggle>() || o->getComponent<DragHandler>()) {
            return true;
        }
    }
    return false;
}

// "mainCanvas/legend/minnumber": the object's path from its root.
std::string nameOf(const UiElement& e) {
    // Collected from the object up to its root, then read backwards so that the root comes first.
    std::vector<const SceneObject*> path;
    for (const SceneObject* o = e.object; o; o = o->parent()) {
        path.push_back(o);
    }
    std::string name;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        name += (*it)->name();
        name += it + 1 == path.rend() ? "" : "/";
    }
    return name;
}

std::string pixels(const Rect& r) {
    char text[96];
    std::snprintf(text, sizeof text, "(%.0f, %.0f, %.0f x %.0f)", double(r.x), double(r.y),
                  double(r.width), double(r.height));
    return text;
}

struct Checked {
    const UiElement* element = nullptr;
    std::size_t index = 0;
    // Where it shows: a text's lines, or the rectangle.
    Rect drawn;
    // Backdrops covering the whole screen drawn before it.
    int layer = 0;
};

} // namespace

std::vector<std::string> checkLayout(const UiLayout& layout, const UiRenderer& texts,
                                     const LayoutCheckSettings& settings) {
    std::vector<std::string> problems;
    const Vec2 screenSize = layout.screen();
    const Rect screen{0.0f, 0.0f, screenSize.x, screenSize.y};
    const Rect safe = layout.safeArea();
    const float targetSide = settings.touchTargetMillimetres * settings.pixelsPerMillimetre;
    TouchTargets targets;
    targets.build(layout, targetSide);

    std::vector<Checked> checked;
    // An empty layout must not reach elements.size() - 1 in the choice of `top`: the unsigned
    // subtraction would wrap round.
    const auto& elements = layout.elements();
    // Only the top layer takes touches: a prompt's shade covers the rest.
    const int top = elements.empty() ? 0 : targets.layer(elements.size() - 1);
    for (std::size_t index = 0; index < elements.size(); ++index) {
        const UiElement& e = elements[index];
        if (!TouchTargets::shown(e)) {
            continue;
        }
        // A backdrop may run on under what covers the device's edges, so it is held to the whole
        // screen; an element without a RectTransform is held to the safe area.
        const bool backdrop = e.rectTransform && e.rectTransform->bleed;
        if (!inside(e.rect, backdrop ? screen : safe)) {
            problems.push_back(
                nameOf(e) + " " + pixels(e.rect) + " leaves the " +
                (backdrop ? "screen " + pixels(screen) : "safe area " + pixels(safe)));
        }
        Checked c{&e, index, e.rect, targets.layer(index)};
        if (hasText(e)) {
            // From canvas units to the pixels of e.rect: size 20 at a scale of 1.5 is 30 pixels.
            const float fontPixels = e.text->fontSize * e.canvasScale;
            const TextExtent extent =
                texts.measureText(e.text->text, Vec2(e.rect.width, e.rect.height), fontPixels);
            if (!extent.fits) {
                problems.push_back(nameOf(e) + " \"" + e.text->text + "\" does not fit its " +
                                   pixels(e.rect) + " (" + std::to_string(extent.lines) +
                                   " lines)");
            }
            // Only a bare text shrinks to its lines. On a control or a visible image the whole
            // rectangle is seen or touched, so `drawn` stays as it is.
            if (!e.interactive() && !showsImage(e)) {
                float x = e.rect.x;
                if (e.text->alignment == TextAlignment::Center) {
                    x += 0.5f * (e.rect.width - extent.width);
                } else if (e.text->alignment == TextAlignment::Right) {
                    x += e.rect.width - extent.width;
                }
                const float y = e.rect.y + 0.5f * (e.rect.height - extent.height);
                c.drawn = Rect{x, y, std::min(extent.width, e.rect.width),
                               std::min(extent.height, e.rect.height)};
            }
        }
        if (e.interactive() && c.layer == top) {
            const Rect& t = targets.of(index);
            if (t.width < targetSide - kSlack || t.height < targetSide - kSlack) {
                // Given in millimetres, like the setting. At a density of 0 targetSide is 0 too,
                // so no rectangle of non-negative size gets here to be divided by it.
                char size[64];
                std::snprintf(size, sizeof size, "%.1f x %.1f mm",
                              double(t.width / settings.pixelsPerMillimetre),
                              double(t.height / settings.pixelsPerMillimetre));
                problems.push_back("the touch target of " + nameOf(e) + " is only " + size);
            }
        }
        // The tests above still hold for these elements. In the pairs, a full-screen one would
        // clash with everything, and a control's parts would repeat its findings.
        if (!TouchTargets::coversScreen(e, screenSize) && !insideControl(e)) {
            checked.push_back(c);
        }
    }

    for (std::size_t i = 0; i < checked.size(); ++i) {
        const Checked& a = checked[i];
        const UiElement& ea = *a.element;
        // `checked` keeps the drawing order, so each pair comes up once and b is always drawn
        // after a. The image test below relies on that.
        for (std::size_t j = i + 1; j < checked.size(); ++j) {
            const Checked& b = checked[j];
            const UiElement& eb = *b.element;
            if (a.layer != b.layer || related(*ea.object, *eb.object) ||
                TouchTargets::movedUnder(ea, eb) || TouchTargets::movedUnder(eb, ea)) {
                continue;
            }
            // Two pieces of content clash in either order, but an image clashes only when drawn
            // after the content. A panel behind a text therefore matches neither branch.
            if (content(ea) && content(eb) && overlap(a.drawn, b.drawn)) {
                problems.push_back(nameOf(ea) + " " + pixels(a.drawn) + " and " + nameOf(eb) + " " +
                                   pixels(b.drawn) + " overlap");
            } else if (content(ea) && !content(eb) && showsImage(eb) && !eb.image->outline &&
                       overlap(a.drawn, b.drawn)) {
                problems.push_back(nameOf(eb) + " " + pixels(b.drawn) + " is drawn over " +
                                   nameOf(ea) + " " + pixels(a.drawn));
            }
            // A target is held against the other control's rectangle, not its target: one ending
            // at x 65 reaches a control starting at 60, while two targets may meet in the gap
            // between. The layers are equal here, so testing a's is enough.
            if (ea.interactive() && eb.interactive() && a.layer == top &&
                (overlap(targets.of(a.index), eb.rect) || overlap(targets.of(b.index), ea.rect))) {
                problems.push_back("the touch targets of " + nameOf(ea) + " and " + nameOf(eb) +
                                   " reach each other");
            }
        }
    }
    return problems;
}

std::vector<std::string> checkLayout(Scene& scene, const UiRenderer& texts) {
    UiLayout layout;
    layout.build(scene);
    LayoutCheckSettings settings;
    Engine& engine = scene.engine();
    // Without a screen service one pixel stands for one millimetre, so the default target side
    // becomes 9 pixels.
    settings.pixelsPerMillimetre =
        engine.hasScreenService() ? engine.screen().pixelsPerMillimetre() : 1.0f;
    return checkLayout(layout, texts, settings);
}

} // namespace flowlens::render::ui
