#include "platform/engine/Engine.h"

#include "platform/services/ArService.h"
#include "platform/services/Input.h"

#include <algorithm>

namespace flowlens {

Engine::Engine(Services services, std::unique_ptr<Clock> clock)
    : m_services(services), m_clock(std::move(clock)),
      m_tasks([this](const std::string& text) { m_log.plain(text); }) {
    if (!m_clock) {
        m_clock = std::make_unique<SimulatedClock>();
    }
}

Engine::~Engine() {
    // The scene goes first: its components' destructors may still use the log and services.
    m_scene.reset();
}

void Engine::registerScene(const std::string& name, SceneBuilder builder) {
    m_builders[name] = std::move(builder);
}

bool Engine::isSceneRegistered(const std::string& name) const {
    return m_builders.count(name) != 0;
}

std::vector<std::string> Engine::sceneNames() const {
    std::vector<std::string> names;
    for (const auto& [name, builder] : m_builders) {
        names.push_back(name);
    }
    return names;
}

void Engine::loadScene(const std::string& name) {
    if (!isSceneRegistered(name)) {
        std::string known;
        for (const auto& n : sceneNames()) {
            known += (known.empty() ? "\"" : ", \"") + n + "\"";
        }
        throw MissingObjectError("Scene \"" + name + "\" is not registered (registered: " +
                                 (known.empty() ? std::string("none") : known) + ")");
    }
    m_requestedScene = name;
}

namespace {

// Marks what is running for the time of a scope (the frame, a scene builder).
class Running {
public:
    Running(const char*& slot, const char* what) : m_slot(slot), m_before(slot) { slot = what; }
    ~Running() { m_slot = m_before; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    const char*& m_slot;
    const char* m_before;
};

} // namespace

void Engine::requireOutsideFrame(const char* call, std::string_view instead) const {
    if (m_running) {
        throw InvalidOperationError(std::string(call) + " was called inside " + m_running +
                                    ", where it would pull the scene from under the code that " +
                                    "runs on it; " + std::string(instead));
    }
}

void Engine::loadSceneNow(const std::string& name) {
    requireOutsideFrame(("loadSceneNow(\"" + name + "\")").c_str(),
                        "call loadScene(\"" + name + "\") instead, which switches after the frame");
    loadScene(name);
    m_requestedScene.reset();
    switchScene(name);
}

Scene& Engine::createEmptyScene(const std::string& name) {
    requireOutsideFrame("createEmptyScene()",
                        "build the objects in the current scene, or switch with loadScene()");
    m_scene.reset();
    m_scene = std::make_unique<Scene>(*this, name);
    return *m_scene;
}

Scene& Engine::scene() const {
    if (!m_scene) {
        throw MissingObjectError("No scene is loaded");
    }
    return *m_scene;
}

void Engine::postUiEvent(std::function<void()> event) {
    m_uiEvents.push_back(std::move(event));
}

void Engine::switchScene(const std::string& name) {
    // Every object of the old scene goes, with its components and their tasks, before the new
    // scene is built.
    m_scene.reset();
    m_uiEvents.clear();
    m_scene = std::make_unique<Scene>(*this, name);
    auto it = m_builders.find(name);
    const Running running(m_running, "a scene builder");
    guarded([&] { it->second(*m_scene); });
}

void Engine::runStarts() {
    Scene& scene = *m_scene;
    if (scene.m_pendingStart.empty()) {
        return;
    }
    // Two buffers kept across frames: components waiting for their object to become active
    // cost no allocation per frame.
    m_startBatch.clear();
    m_startBatch.swap(scene.m_pendingStart);
    m_startWaiting.clear();
    for (Component* c : m_startBatch) {
        if (c->m_dead || c->m_started) {
            continue;
        }
        if (!c->m_owner->activeInHierarchy()) {
            m_startWaiting.push_back(c);
            continue;
        }
        c->m_started = true;
        guarded([c] { c->start(); });
    }
    // Components created by the start hooks above joined m_pendingStart meanwhile; they start
    // in the next frame, after the ones still waiting for their object to become active.
    m_startWaiting.insert(m_startWaiting.end(), scene.m_pendingStart.begin(),
                          scene.m_pendingStart.end());
    scene.m_pendingStart.swap(m_startWaiting);
}

void Engine::runUpdates() {
    // The registry only grows during the update (destruction is deferred), so iterating up to
    // the size at the start visits a stable snapshot without copying it.
    const std::size_t count = m_scene->m_components.size();
    std::size_t next = 0;
    // One try around the loop rather than one per component: a hook that throws is logged and
    // the loop goes on after it. (The web build's exceptions make every call inside a try block
    // a round trip through JavaScript; here that is one call a frame, not one per component.)
    while (next < count) {
        try {
            updateComponents(next, count);
        } catch (const std::exception& e) {
            m_log.plain(e.what());
        }
    }
}

void Engine::updateComponents(std::size_t& next, std::size_t count) {
    const std::vector<Component*>& registry = m_scene->m_components;
    while (next < count) {
        Component* c = registry[next++];
        if (!c->m_started || c->m_dead || !c->m_owner->activeInHierarchy()) {
            continue;
        }
        c->update();
    }
}

void Engine::runUiEvents() {
    if (m_uiEvents.empty()) {
        return;
    }
    std::vector<std::function<void()>> events;
    events.swap(m_uiEvents);
    for (auto& event : events) {
        guarded(event);
    }
}

void Engine::runSceneFrame() {
    if (m_services.ar) {
        guarded([&] { m_anchors.update(*m_scene, *m_services.ar); });
    }
    if (m_services.input) {
        m_services.input->beginFrame();
    }
    runUiEvents();
    runStarts();
    runUpdates();
    m_tasks.resumeDue();
    m_scene->flushDestroyed();
    if (m_renderer) {
        guarded([&] { m_renderer->renderFrame(*m_scene); });
    }
    m_tasks.resumeEndOfFrame();
}

void Engine::runFrame() {
    requireOutsideFrame("runFrame()",
                        "frames run one at a time: wait for the next one in a frame task "
                        "(co_await nextFrame())");
    ++m_frame;
    const double now = m_clock->sampleFrameTime();
    m_deltaTime = m_firstFrame ? 0.0f : static_cast<float>(now - m_time);
    m_firstFrame = false;
    m_time = now;
    m_tasks.beginFrame(m_frame, time());

    if (m_scene) {
        // "a frame" while the scene's code runs, put back however it ends. Written out rather
        // than with a guard object: in the web build every call in the scope of an object with a
        // destructor is a round trip through JavaScript (as inside a try block), and the frame's
        // steps are one call here.
        const char* before = m_running;
        m_running = "a frame";
        try {
            runSceneFrame();
        } catch (...) {
            m_running = before;
            throw;
        }
        m_running = before;
    }
    if (m_requestedScene) {
        const std::string name = *m_requestedScene;
        m_requestedScene.reset();
        switchScene(name);
    }
    if (m_frameObserver) {
        m_frameObserver();
    }
}

void Engine::runFrames(int count) {
    for (int i = 0; i < count; ++i) {
        runFrame();
    }
}

} // namespace flowlens
