/*
 * Flattens the active canvases of a scene into one list of UI elements with screen rectangles and
 * combined alpha. build() collects the canvases, sorts them by sortingOrder and walks each one's
 * objects with addTree(), which places a parent before its children, so list order is back to
 * front. Layout is computed in canvas units with y pointing up and converted to screen pixels only
 * when an element is stored. Elements point into the scene, so the list must be rebuilt after
 * objects or components are destroyed.
 */
#include "render/ui/UiLayout.h"

#include "platform/engine/Scene.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/ui/DragHandler.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toggle.h"

#include <algorithm>

namespace flowlens::render::ui {
namespace {

// Each bit's position is also the slot in Parts::first, so a new kind needs a line in classify()
// and a larger array.
enum Kind : unsigned {
    kImage = 1u << 0,
    kText = 1u << 1,
    kButton = 1u << 2,
    kDropdown = 1u << 3,
    kSlider = 1u << 4,
    kToggle = 1u << 5,
    kDrag = 1u << 6,
    kGroup = 1u << 7,
    kCanvas = 1u << 8,
    kRect = 1u << 9,
};

// The result depends only on the component's dynamic type, never on its state. A component may
// match several kinds and then carries several bits.
unsigned classify(const Component& c) {
    unsigned k = 0;
    k |= dynamic_cast<const flowlens::Image*>(&c) ? kImage : 0u;
    k |= dynamic_cast<const Text*>(&c) ? kText : 0u;
    k |= dynamic_cast<const Button*>(&c) ? kButton : 0u;
    k |= dynamic_cast<const Dropdown*>(&c) ? kDropdown : 0u;
    k |= dynamic_cast<const Slider*>(&c) ? kSlider : 0u;
    k |= dynamic_cast<const Toggle*>(&c) ? kToggle : 0u;
    k |= dynamic_cast<const DragHandler*>(&c) ? kDrag : 0u;
    k |= dynamic_cast<const CanvasGroup*>(&c) ? kGroup : 0u;
    k |= dynamic_cast<const Canvas*>(&c) ? kCanvas : 0u;
    k |= dynamic_cast<const RectTransform*>(&c) ? kRect : 0u;
    return k;
}

// The first component of each kind on an object (as getComponent<T>() picks it).
struct Parts {
    unsigned kinds = 0;
    Component* first[10] = {};

    // Gives null when the object has no component of the kind. T must be the type classify() tests
    // for that bit, since the cast is unchecked.
    template <class T> T* get(Kind kind) const {
        const int bit = __builtin_ctz(kind);
        return static_cast<T*>(first[bit]);
    }
};

Parts partsOf(const SceneObject& object, ComponentKinds<unsigned>& kinds) {
    Parts parts;
    for (const auto& c : object.components()) {
        const unsigned k = kinds.of(*c);
        // Visits only the kinds not seen yet, so the first component of each kind wins. With
        // kImage (1) already found and k = 5 (kImage and kButton), rest is 4 and only slot 2 is
        // filled; rest &= rest - 1 clears the lowest set bit.
        for (unsigned rest = k & ~parts.kinds; rest != 0; rest &= rest - 1) {
            parts.first[__builtin_ctz(rest)] = c.get();
        }
        parts.kinds |= k;
    }
    return parts;
}

} // namespace

UiLayout::UiLayout() : m_kinds(classify) {}

// Goes on below a canvas it has found, so nested canvases get entries of their own; addTree()
// relies on this when it skips them.
void UiLayout::collectCanvases(SceneObject& object) {
    for (const auto& c : object.components()) {
        if (m_kinds.of(*c) & kCanvas) {
            m_canvases.emplace_back(static_cast<Canvas*>(c.get()), m_canvases.size());
            break;
        }
    }
    for (const auto& child : object.children()) {
        if (child->activeSelf()) {
            collectCanvases(*child);
        }
    }
}

void UiLayout::build(Scene& scene) {
    m_elements.clear();
    m_openDropdowns.clear();
    m_canvases.clear();
    // Stays in force when the scene has no active canvas.
    m_screen = Canvas::kReferenceSize;
    for (int i = 0; i < scene.rootCount(); ++i) {
        SceneObject& root = scene.root(i);
        if (root.activeInHierarchy()) {
            collectCanvases(root);
        }
    }
    // Canvases of equal sortingOrder must keep the order in which the scene walk found them, hence
    // the stable sort.
    std::stable_sort(m_canvases.begin(), m_canvases.end(), [](const auto& a, const auto& b) {
        return a.first->sortingOrder < b.first->sortingOrder;
    });
    m_safe = Rect{0.0f, 0.0f, m_screen.x, m_screen.y};
    if (!m_canvases.empty()) {
        // The screen and its safe area are read from the lowest canvas and stand for the whole
        // layout.
        const CanvasFrame frame = m_canvases.front().first->frame();
        m_screen = Vec2(frame.screen.width, frame.screen.height);
        m_safe = frame.safe;
    }
    for (const auto& entry : m_canvases) {
        const Canvas& canvas = *entry.first;
        SceneObject& object = canvas.sceneObject();
        const CanvasFrame frame = canvas.frame();
        // A canvas covers its whole frame, whatever its authored size.
        const Frame full{Vec2(0.0f), frame.size};
        // Groups above the canvas fade it too.
        const float above = object.parent() ? CanvasGroup::effectiveAlpha(*object.parent()) : 1.0f;
        addTree(object, canvas, frame, full, above);
    }
    // Runs after all trees are added, because it stores indices into the finished list. An
    // expanded dropdown without options does not count as open.
    for (std::size_t i = 0; i < m_elements.size(); ++i) {
        const UiElement& e = m_elements[i];
        if (e.dropdown && e.dropdown->expanded && !e.dropdown->options().empty()) {
            m_openDropdowns.push_back(i);
        }
    }
}

void UiLayout::addTree(SceneObject& object, const Canvas& canvas, const CanvasFrame& frame,
                       const Frame& parent, float alpha) {
    const Parts parts = partsOf(object, m_kinds);
    if (parts.kinds & kGroup) {
        // alpha is a by-value parameter, so the fade reaches this object and its descendants but
        // not its siblings. Groups of 0.5 inside 0.5 give 0.25.
        alpha *= parts.get<CanvasGroup>(kGroup)->alpha;
    }
    // What this object's children measure from: its own rectangle, or the canvas's when it has
    // no rect transform (RectTransform's rule).
    Frame own{Vec2(0.0f), frame.size};
    // An object without a rect transform adds no element, even with an image or text on it, but
    // its children are still visited.
    if (auto* rt = parts.get<RectTransform>(kRect)) {
        Vec2 lowerLeft, size;
        if (parts.kinds & kCanvas) {
            size = frame.size;
            lowerLeft = Vec2(0.0f);
        } else {
            const RectPlacement p = rt->placement(frame.landscape);
            // For a parent at (0, 0) sized (1000, 500), anchor (0.5, 0.5), anchoredPosition (10,
            // 0), size (100, 40), no stretch and pivot (0.5, 0.5), the pivot lands at (510, 250)
            // and the lower left corner at (460, 230). A stretch of (1, 0) widens it to 1100 and
            // moves the left edge to -40.
            const Vec2 pivotPosition = parent.origin + p.anchor * parent.size + p.anchoredPosition;
            size = p.size + p.stretch * parent.size;
            lowerLeft = pivotPosition - rt->pivot * size;
        }
        own = Frame{lowerLeft, size};
        const unsigned shown = kImage | kText | kButton | kDropdown | kSlider | kToggle | kDrag;
        if (parts.kinds & shown) {
            UiElement e;
            e.object = &object;
            e.canvas = &canvas;
            e.rectTransform = rt;
            const Vec2 at = frame.toScreen(lowerLeft);
            e.rect = Rect{at.x, at.y, size.x * frame.scale, size.y * frame.scale};
            // Bleeding changes only the stored screen rectangle; children still measure from the
            // unextended frame in own.
            if (rt->bleed) {
                e.rect = frame.bleed(e.rect);
            }
            e.alpha = alpha;
            e.canvasScale = frame.scale;
            e.image = parts.get<flowlens::Image>(kImage);
            e.text = parts.get<Text>(kText);
            e.button = parts.get<Button>(kButton);
            e.dropdown = parts.get<Dropdown>(kDropdown);
            e.slider = parts.get<Slider>(kSlider);
            e.toggle = parts.get<Toggle>(kToggle);
            e.dragHandler = (parts.kinds & kDrag) != 0;
            m_elements.push_back(e);
        }
    }
    for (const auto& child : object.children()) {
        // Checking activeSelf() is enough, as the walk only comes here through active parents.
        if (!child->activeSelf()) {
            continue;
        }
        // A nested canvas is drawn in its own place in the canvas order.
        bool nestedCanvas = false;
        for (const auto& c : child->components()) {
            if (m_kinds.of(*c) & kCanvas) {
                nestedCanvas = true;
                break;
            }
        }
        if (!nestedCanvas) {
            addTree(*child, canvas, frame, own, alpha);
        }
    }
}

// Places entry `index` of an open list, in screen pixels with y up. The list hangs below the
// dropdown if all entries fit above y = 0, else it stands on top of it; entry 0 is uppermost both
// ways. With height 30 and three options, a dropdown at y = 100 puts entries at 70, 40 and 10,
// while one at y = 50 puts them at 140, 110 and 80. The index is not checked against the number of
// options.
Rect UiLayout::entryRect(const UiElement& dropdown, int index) const {
    const Rect r = dropdown.rect;
    const int count = dropdown.dropdown ? int(dropdown.dropdown->options().size()) : 0;
    const bool fitsBelow = r.y - float(count) * r.height >= 0.0f;
    const float y = fitsBelow ? r.y - float(index + 1) * r.height
                              : r.y + r.height + float(count - 1 - index) * r.height;
    return Rect{r.x, y, r.width, r.height};
}

} // namespace flowlens::render::ui
