#pragma once
// One run of the app: the platform, the simulated world, the engine with the scenes, and the
// renderers (offscreen or in a window). Used by `flowlens run` and `flowlens demo`.
//
// Ownership: the session owns everything it builds and takes it down in the right order (the
// scene before the renderers that hold its GPU copies).
#include "app/AppPlatform.h"
#include "app/run/AppRun.h"
#include "app/run/DownloadProgress.h"
#include "platform/backends/simulated_ar/SimulatedArWorld.h"
#include "platform/backends/vision/PlainCameraService.h"
#include "platform/backends/vision/VisionArService.h"
#include "platform/engine/Engine.h"
#include "render/Image.h"
#include "render/glfw/GlfwWindow.h"
#include "render/scene/HeadlessSurface.h"
#include "render/scene/SceneRenderer.h"
#include "render/scene/WindowSurface.h"
#include "render/ui/UiRenderer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flowlens {

struct ScreenSize {
    int width = 540;
    int height = 960;
};

// "540x960" → 540 × 960; false for anything else.
bool parseScreenSize(const std::string& text, ScreenSize& size);
// The whole text of a file; nullopt when it cannot be opened or a read fails part-way (such a
// script must not run as an empty or cut one).
std::optional<std::string> readWholeFile(const std::string& path);

class RunSession {
public:
    ~RunSession();

    // Builds everything for `options`; false with `error` set when the run cannot start. A
    // headless session without a GL context still builds (renderError says why no frame can
    // be drawn); a window session without one does not.
    bool build(const RunOptions& options, bool window, std::string& error);
    bool canRender() const { return renderer != nullptr; }

    // Draws the current scene offscreen and writes it as a PNG; the error text, or "".
    std::string screenshot(const std::filesystem::path& path);
    // Runs a script headless; screenshots without a folder go to `frames`. The exit code.
    int runScript(const std::string& script, const std::filesystem::path& frames);

    // "longest frame: N ms" (the longest time from the end of one frame to the end of the next,
    // a blocking request included) and "peak memory: N MB" (the resident set's peak).
    void reportResources(std::FILE* out) const;

    // The log lines go to the file only, not to the terminal.
    bool quiet = false;

    ScreenSize size;
    std::unique_ptr<AppPlatform> platform;
    std::unique_ptr<SimulatedArWorld> world;
    // With --camera: the camera's pictures instead of the room's.
    std::unique_ptr<PlainCameraService> plainCamera;
    // With --tracking vision or --camera: the markers found in the pictures.
    std::unique_ptr<VisionArService> vision;
    std::unique_ptr<DownloadProgress> progress;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<render::HeadlessSurface> headless;
    std::unique_ptr<render::GlfwWindow> window;
    std::unique_ptr<render::WindowSurface> windowSurface;
    std::unique_ptr<render::SceneRenderer> renderer;
    std::unique_ptr<render::ui::UiRenderer> ui;
    std::vector<render::Image> screenshots;
    std::string renderError;

private:
    static NumberFormat numberFormat(const RunOptions& options, std::string& error);
    // The AR service for --tracking and --camera, around or instead of the world; false with
    // `error` set when the camera or its intrinsics cannot be used.
    bool buildTracking(const RunOptions& options, ArService*& ar, std::string& error);
    bool buildRenderers(render::RenderSurface& surface);
    bool buildHeadless();
    bool buildWindow();

    void frameEnded();

    std::ofstream m_logFile;
    std::chrono::steady_clock::time_point m_lastFrameEnd;
    double m_longestFrameSeconds = 0;
    bool m_gizmos = false;
};

} // namespace flowlens
