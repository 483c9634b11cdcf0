#pragma once
// The engine: the scene set, the frame loop, frame tasks, the log and the platform services.
//
// Frame order (one thread), as runFrame() carries it out:
//   0. the AR service updates (the marker images changed this frame, the point cloud, ...) and
//      the anchor system applies it: the main camera's pose, the anchors' poses and their
//      children's activation (see ArAnchorSystem);
//   1. the input snapshot for the frame; UI events queued since the last frame are delivered;
//   2. start hooks of components that have not started and whose object is active in
//      hierarchy (a component created later in the frame starts in the next frame);
//   3. per-frame hooks, in the order in which the components joined the scene;
//   4. frame tasks whose wait is over (next frame, seconds, async operation done);
//   5. deferred destruction;
//   6. rendering;
//   7. end-of-frame tasks;
//   8. a requested scene switch: the whole old scene is destroyed, the new one is built (its
//      components start in the next frame).
//
// Errors: an exception raised by a start hook, per-frame hook, UI event handler or frame task is
// caught at that boundary; its text is written to the log as a plain line and the frame goes on
// with the next one.
//
// Thread: frame thread only.
#include "platform/core/Errors.h"
#include "platform/engine/ArAnchorSystem.h"
#include "platform/engine/Clock.h"
#include "platform/engine/FrameRenderer.h"
#include "platform/engine/Log.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Services.h"
#include "platform/engine/TaskScheduler.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

class Engine {
public:
    using SceneBuilder = std::function<void(Scene&)>;

    explicit Engine(Services services = {},
                    std::unique_ptr<Clock> clock = std::make_unique<SimulatedClock>());
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The scene set.
    void registerScene(const std::string& name, SceneBuilder builder);
    bool isSceneRegistered(const std::string& name) const;
    std::vector<std::string> sceneNames() const;
    // Requests a switch to `name`, carried out after the current frame (step 8). Throws
    // MissingObjectError for a name that is not registered.
    void loadScene(const std::string& name);
    // Builds `name` at once, outside the frame loop (the program's first scene, tests).
    // Reserved for outside the frame: called from a hook, handler, task or scene builder it
    // throws InvalidOperationError (which names loadScene() as the call to use there).
    void loadSceneNow(const std::string& name);
    // An empty scene, built at once (tests that author their objects by hand). Reserved for
    // outside the frame, as loadSceneNow().
    Scene& createEmptyScene(const std::string& name = "Test");

    bool hasScene() const { return m_scene != nullptr; }
    // Throws MissingObjectError when no scene is loaded.
    Scene& scene() const;
    const std::optional<std::string>& requestedScene() const { return m_requestedScene; }

    // Runs one frame (the program's loop, tests). Reserved for outside the frame: a frame does
    // not run inside another (InvalidOperationError).
    void runFrame();
    void runFrames(int count);

    // The frame's time in seconds since the first frame, and the time since the previous frame.
    float time() const { return static_cast<float>(m_time); }
    double timeExact() const { return m_time; }
    float deltaTime() const { return m_deltaTime; }
    // The number of frames run so far (the current frame's index + 1 inside a frame).
    unsigned long long frameCount() const { return m_frame; }

    Log& log() { return m_log; }
    TaskScheduler& tasks() { return m_tasks; }
    Clock& clock() { return *m_clock; }

    Services& services() { return m_services; }
    // Typed access; throws MissingObjectError when the program gave no such service.
    Http& http() const { return require(m_services.http, "HTTP"); }
    Files& files() const { return require(m_services.files, "files"); }
    Regex& regex() const { return require(m_services.regex, "regular expression"); }
    Reachability& reachability() const { return require(m_services.reachability, "reachability"); }
    Browser& browser() const { return require(m_services.browser, "browser"); }
    Input& input() const { return require(m_services.input, "input"); }
    Screen& screen() const { return require(m_services.screen, "screen"); }
    bool hasScreenService() const { return m_services.screen != nullptr; }
    ArService& ar() const { return require(m_services.ar, "AR tracking"); }
    // AR anchors as scene objects, kept on the service's poses in step 0.
    ArAnchorSystem& anchors() { return m_anchors; }
    BundleLoader& bundles() const { return require(m_services.bundles, "asset bundle"); }
    const NumberFormat& deviceNumberFormat() const {
        return require(m_services.deviceNumberFormat, "device number format");
    }

    // Queues a user-interface event; it is delivered in step 1 of the next frame.
    void postUiEvent(std::function<void()> event);
    std::size_t pendingUiEvents() const { return m_uiEvents.size(); }

    void setRenderer(FrameRenderer* renderer) { m_renderer = renderer; }
    // Called after every frame, outside the scene (the program shows progress with it).
    void setFrameObserver(std::function<void()> observer) { m_frameObserver = std::move(observer); }

    // Assets that live as long as the engine (the primitives' meshes, the default material),
    // created on first use and found again by key.
    Asset* builtinAsset(const std::string& key) const {
        const auto it = m_builtins.find(key);
        return it == m_builtins.end() ? nullptr : it->second.get();
    }
    Asset& addBuiltinAsset(const std::string& key, std::unique_ptr<Asset> asset) {
        auto& slot = m_builtins[key];
        slot = std::move(asset);
        return *slot;
    }

    // Runs `f` inside the engine's error boundary (logs and swallows platform errors).
    template <class F> void guarded(F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            m_log.plain(e.what());
        }
    }

private:
    template <class T> static T& require(T* service, const char* what) {
        if (!service) {
            throw MissingObjectError(std::string("No ") + what +
                                     " service was given to the engine");
        }
        return *service;
    }

    // A frame of the scene: anchors, input, UI events, start and update hooks, tasks, deferred
    // destruction, drawing. Kept out of runFrame() so that no object with a destructor shares
    // its scope (see runFrame()).
    [[gnu::noinline]] void runSceneFrame();
    void runUiEvents();
    void runStarts();
    void runUpdates();
    // The update hooks of the registry's components from `next` (advanced past each one before
    // its hook runs) up to `count`; an exception of a hook leaves it.
    [[gnu::noinline]] void updateComponents(std::size_t& next, std::size_t count);
    void switchScene(const std::string& name);
    // Throws InvalidOperationError when `call` is made inside a frame or a scene builder;
    // `instead` says what to do there.
    void requireOutsideFrame(const char* call, std::string_view instead) const;

    Services m_services;
    std::unique_ptr<Clock> m_clock;
    Log m_log;
    TaskScheduler m_tasks;
    ArAnchorSystem m_anchors{*this};
    std::map<std::string, SceneBuilder> m_builders;
    std::map<std::string, std::unique_ptr<Asset>> m_builtins;
    std::unique_ptr<Scene> m_scene;
    std::optional<std::string> m_requestedScene;
    std::vector<std::function<void()>> m_uiEvents;
    std::vector<Component*> m_startBatch;
    std::vector<Component*> m_startWaiting;
    FrameRenderer* m_renderer = nullptr;
    std::function<void()> m_frameObserver;
    unsigned long long m_frame = 0;
    double m_time = 0.0;
    float m_deltaTime = 0.0f;
    bool m_firstFrame = true;
    // What is running now that a scene switch at once would pull the scene from under: "a
    // frame", "a scene builder", or nullptr between frames.
    const char* m_running = nullptr;
};

} // namespace flowlens
