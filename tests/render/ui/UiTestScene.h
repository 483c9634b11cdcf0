#pragma once
// A small UI scene for the UI drawing and pointer tests: an engine whose screen is the surface,
// and helpers that place elements in screen pixels (origin bottom-left) instead of canvas units.
#include "platform/engine/Engine.h"
#include "platform/services/Screen.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/RectTransform.h"

#include <algorithm>

namespace flowlens::render::testing {

class UiTestScene {
public:
    UiTestScene(int width, int height) : m_screen(width, height) {}

    Engine& engine() { return m_engine; }
    Screen& screen() { return m_screen; }
    Scene& scene() { return *m_sceneRef; }
    // Screen pixels per canvas unit, as Canvas::frame() works it out.
    float scale() const {
        const Vec2 screen(float(m_screen.width()), float(m_screen.height()));
        const Vec2 reference =
            screen.x > screen.y ? Canvas::kLandscapeReferenceSize : Canvas::kReferenceSize;
        return std::min(screen.x / reference.x, screen.y / reference.y);
    }

    SceneObject& canvas(const char* name, int sortingOrder = 0) {
        SceneObject& object = m_sceneRef->createObject(name);
        object.addComponent<RectTransform>();
        object.addComponent<Canvas>().sortingOrder = sortingOrder;
        return object;
    }

    // An element whose lower-left corner is `position` pixels from its parent's lower-left
    // corner, `size` pixels large.
    SceneObject& element(SceneObject& parent, const char* name, Vec2 position, Vec2 size) {
        SceneObject& object = parent.createChild(name);
        auto& rt = object.addComponent<RectTransform>();
        rt.anchor = {0.0f, 0.0f};
        rt.pivot = {0.0f, 0.0f};
        rt.anchoredPosition = position / scale();
        rt.size = size / scale();
        return object;
    }

    // A font size in canvas units that is `pixels` high on the screen.
    float fontSize(float pixels) const { return pixels / scale(); }

private:
    Screen m_screen;
    Services m_services = [this] {
        Services s;
        s.screen = &m_screen;
        return s;
    }();
    Engine m_engine{m_services};
    Scene* m_sceneRef = &m_engine.createEmptyScene();
};

} // namespace flowlens::render::testing
