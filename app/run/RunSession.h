#pragma once
// One run of the app on this machine, the native driver over AppSession: the native platform,
// the simulated world (or a camera) and the tracking on it, and a surface (offscreen or in a
// window). Used by `flowlens run` and `flowlens demo`.
//
// Ownership: the session owns everything it builds and takes it down in the right order (the
// app before the surfaces it draws on).
#include "app/AppPlatform.h"
#include "app/run/DownloadProgress.h"
#include "app/session/AppSession.h"
#include "platform/backends/simulated_ar/SimulatedArWorld.h"
#include "platform/backends/vision/PlainCameraService.h"
#include "platform/backends/vision/VisionArService.h"
#include "render/Image.h"
#include "render/glfw/GlfwWindow.h"
#include "render/scene/HeadlessSurface.h"
#include "render/scene/WindowSurface.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace flowlens {

class RunSession {
public:
    // Builds everything for `options`; a failure when the run cannot start. A session without a
    // GL context or a window still builds: canRender() is false and renderError() says why (a
    // window run then runs headless).
    Status build(const AppOptions& options, bool window);
    bool canRender() const { return app.canRender(); }
    const std::string& renderError() const { return app.renderError(); }
    Engine& engine() { return app.engine(); }

    // Draws the current scene offscreen and writes it as a PNG; the error text, or "".
    Status screenshot(const std::filesystem::path& path) { return app.screenshot(path); }
    // Runs a script; screenshots without a folder go to `frames`. The exit code.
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
    std::unique_ptr<render::HeadlessSurface> headless;
    std::unique_ptr<render::GlfwWindow> window;
    std::unique_ptr<render::WindowSurface> windowSurface;
    // The screenshots taken, in order (the demo's contact sheet).
    std::vector<render::Image> screenshots;
    // Last: it goes before the surfaces and the services it was built on.
    AppSession app;

private:
    // The AR service for --tracking and --camera, around or instead of the world; a failure when
    // the camera or its intrinsics cannot be used.
    Status buildTracking(const AppOptions& options, ArService*& ar);
    // The surface of the run: a window or offscreen; none (and the platform's surfaceError, the
    // session's renderError) when it cannot be made.
    void buildSurface(bool wantWindow, SessionPlatform& platform);

    void frameEnded();

    std::chrono::steady_clock::time_point m_lastFrameEnd;
    double m_longestFrameSeconds = 0;
};

} // namespace flowlens
