#pragma once
// The app assembled from a platform description: the engine on the platform's services and
// clock, its log, the scenes, and on the platform's surface the renderers (the scene and the
// retained UI over it); then what every platform does with it: draw a frame, take a screenshot,
// run a script. The native run (app/run/RunSession) and the page (app/web/WebSession) are thin
// drivers: each makes its backends, AR service, surface and input pump, hands them over here,
// and drives the frames (a window's loop, a headless loop, the page's turns).
//
// Ownership: the session owns the engine and the renderers and takes them down in order (the
// scene before the renderers that hold its GPU copies); the driver owns everything the
// description points to and keeps it alive longer than the session (declared before it).
// Thread: the frame thread, which is the surface's GL thread.
// Failure: setup() returns false with the reason when the app cannot run; a session whose
// surface could not be made still runs, and frames and screenshots say why they cannot be drawn.
#include "app/AppOptions.h"
#include "app/script/ScriptRunner.h"
#include "platform/engine/Engine.h"
#include "platform/services/ArWorldControl.h"
#include "render/Image.h"
#include "render/scene/RenderSurface.h"
#include "render/scene/SceneRenderer.h"
#include "render/ui/UiRenderer.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flowlens {

// What a platform brings to a session.
struct SessionPlatform {
    // The engine's services (the platform's backends, the AR service); required.
    Services services;
    // What a script steers (the simulated camera, tracking); null: the AR service's own, when
    // it offers them.
    ArWorldControl* world = nullptr;
    // The frames' clock; null: simulated at 60 frames a second.
    std::unique_ptr<Clock> clock;
    // Where frames are drawn; null: nowhere, and `surfaceError` says why.
    render::RenderSurface* surface = nullptr;
    std::string surfaceError;
    render::SceneRendererOptions rendering;
    // The lines of a script's `print tracking` (null: the run has none).
    std::function<std::vector<std::string>()> trackingReport;
    // A notice for the overlap scene's status line (empty: none).
    std::string overlapNotice;
    // How marker mode finds the marker, for the information page (AppSettings::trackingNote).
    std::function<std::string()> trackingNote;
    // What the store is to the platform, for the information page (AppSettings::storeNote).
    std::function<std::string()> storeNote;
    // The log lines go to the log file only, not to the terminal (the demo, benchmarks).
    bool quiet = false;
};

class AppSession {
public:
    AppSession() = default;
    ~AppSession();
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    // Builds the engine with the scenes for `options` on `platform`, and the renderers on its
    // surface; a failure when the app cannot run (a log file that cannot be written). The
    // renderers failing is not such a reason: renderError() says why.
    Status setup(const AppOptions& options, SessionPlatform platform);

    Engine& engine() { return *m_engine; }
    bool canRender() const { return m_renderer != nullptr; }
    // Why frames cannot be drawn (empty when they can).
    const std::string& renderError() const { return m_renderError; }
    render::SceneRenderer* renderer() { return m_renderer.get(); }

    // What a frame drawn held: the points of the scene's points items and the vertices of the
    // UI over it (zero both when nothing could be drawn).
    struct DrawnFrame {
        std::size_t points = 0;
        std::size_t uiVertices = 0;
    };
    // Draws the current scene on the surface and shows it (a headless surface keeps it).
    DrawnFrame drawFrame();
    // Draws the current scene and writes it as a PNG (a relative path under the folder set with
    // setScreenshotFolder); a failure says why.
    Status screenshot(const std::filesystem::path& path);
    void setScreenshotFolder(std::filesystem::path folder) {
        m_screenshotFolder = std::move(folder);
    }
    // Called with every screenshot written, and its picture.
    void setScreenshotTaken(
        std::function<void(const std::filesystem::path&, const render::Image&)> taken) {
        m_screenshotTaken = std::move(taken);
    }

    // Runs a script from the current scene; the exit code (docs/scripts.md), its message on
    // stderr.
    int runScript(const std::string& script, const ScriptSettings& settings = {});

private:
    bool buildRenderers(render::RenderSurface& surface, const render::SceneRendererOptions& options,
                        bool gizmos);

    SessionPlatform m_platform;
    std::ofstream m_logFile;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<render::SceneRenderer> m_renderer;
    std::unique_ptr<render::ui::UiRenderer> m_ui;
    std::string m_renderError;
    std::filesystem::path m_screenshotFolder;
    std::function<void(const std::filesystem::path&, const render::Image&)> m_screenshotTaken;
};

// The whole text of a file; a failure when it cannot be opened or a read fails part-way (such a
// script must not run as an empty or cut one), with the system's reason ("No such file or
// directory") for the caller's sentence, which names what the file was for.
Result<std::string> readWholeFile(const std::string& path);

} // namespace flowlens
