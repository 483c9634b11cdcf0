#pragma once
// A list of handlers that a UI element runs in order when its event is raised: handlers bound
// when the scene was authored first, then those added at run time, in the order of adding.
// An error in one handler is logged by the engine and the next one still runs.
//
// A handler added with an owner component is skipped once that component is destroyed, so a
// handler never runs on freed state.
#include "platform/core/Handle.h"
#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"

#include <functional>
#include <vector>

namespace flowlens {

template <class... Args> class UiEvent {
public:
    using Handler = std::function<void(Args...)>;

    void addListener(Handler handler) {
        m_handlers.push_back({Handle<Component>(), false, std::move(handler)});
    }
    void addListener(Component& owner, Handler handler) {
        m_handlers.push_back({Handle<Component>(owner), true, std::move(handler)});
    }
    void removeAllListeners() { m_handlers.clear(); }
    std::size_t listenerCount() const { return m_handlers.size(); }

    // Runs every live handler in order; `boundary` wraps each call (the engine's error boundary).
    template <class Boundary> void invoke(Boundary&& boundary, Args... args) const {
        // A snapshot: handlers added while the event runs wait for the next one.
        const auto handlers = m_handlers;
        for (const auto& h : handlers) {
            if (h.owned && !h.owner) {
                continue;
            }
            boundary([&] { h.handler(args...); });
        }
    }

    // Runs the handlers for `element`: inside its engine's error boundary when it is in a
    // scene, directly otherwise (an element made on its own in a test).
    void raise(const Component& element, Args... args) const {
        if (element.hasSceneObject() && element.sceneObject().scene()) {
            Engine& engine = element.engine();
            invoke([&](auto&& call) { engine.guarded(call); }, args...);
        } else {
            invoke([](auto&& call) { call(); }, args...);
        }
    }

private:
    struct Entry {
        Handle<Component> owner;
        bool owned;
        Handler handler;
    };
    std::vector<Entry> m_handlers;
};

} // namespace flowlens
