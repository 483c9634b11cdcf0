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

void collectCanvases(SceneObject& object, std::vector<std::pair<Canvas*, std::size_t>>& out) {
    if (auto* canvas = object.getComponent<Canvas>()) {
        out.emplace_back(canvas, out.size());
    }
    for (const auto& child : object.children()) {
        if (child->activeSelf()) {
            collectCanvases(*child, out);
        }
    }
}

} // namespace

void UiLayout::build(Scene& scene) {
    m_elements.clear();
    m_openDropdowns.clear();
    m_canvases.clear();
    m_screen = Canvas::kReferenceSize;
    for (int i = 0; i < scene.rootCount(); ++i) {
        SceneObject& root = scene.root(i);
        if (root.activeInHierarchy()) {
            collectCanvases(root, m_canvases);
        }
    }
    std::stable_sort(m_canvases.begin(), m_canvases.end(), [](const auto& a, const auto& b) {
        return a.first->sortingOrder < b.first->sortingOrder;
    });
    if (!m_canvases.empty()) {
        m_screen = m_canvases.front().first->screenPixels();
    }
    for (const auto& [canvas, sceneIndex] : m_canvases) {
        (void)sceneIndex;
        addCanvasTree(canvas->sceneObject(), *canvas);
    }
    for (std::size_t i = 0; i < m_elements.size(); ++i) {
        const UiElement& e = m_elements[i];
        if (e.dropdown && e.dropdown->expanded && !e.dropdown->options().empty()) {
            m_openDropdowns.push_back(i);
        }
    }
}

void UiLayout::addCanvasTree(SceneObject& object, const Canvas& canvas) {
    if (auto* rt = object.getComponent<RectTransform>()) {
        UiElement e;
        e.object = &object;
        e.canvas = &canvas;
        e.rectTransform = rt;
        e.image = object.getComponent<Image>();
        e.text = object.getComponent<Text>();
        e.button = object.getComponent<Button>();
        e.dropdown = object.getComponent<Dropdown>();
        e.slider = object.getComponent<Slider>();
        e.toggle = object.getComponent<Toggle>();
        e.dragHandler = object.getComponent<DragHandler>() != nullptr;
        if (e.image || e.text || e.interactive()) {
            e.rect = rt->screenRect();
            e.alpha = CanvasGroup::effectiveAlpha(object);
            m_elements.push_back(e);
        }
    }
    for (const auto& child : object.children()) {
        // A nested canvas is drawn in its own place in the canvas order.
        if (child->activeSelf() && !child->getComponent<Canvas>()) {
            addCanvasTree(*child, canvas);
        }
    }
}

Rect UiLayout::entryRect(const UiElement& dropdown, int index) const {
    const Rect r = dropdown.rect;
    const int count = dropdown.dropdown ? int(dropdown.dropdown->options().size()) : 0;
    const bool fitsBelow = r.y - float(count) * r.height >= 0.0f;
    const float y = fitsBelow ? r.y - float(index + 1) * r.height
                              : r.y + r.height + float(count - 1 - index) * r.height;
    return Rect{r.x, y, r.width, r.height};
}

} // namespace flowlens::render::ui
