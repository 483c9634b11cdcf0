#pragma once
// One run of the app in the browser: the web platform, the simulated world, the engine with the
// scenes, and the renderers on the page's canvas. Scripted runs (the page's ?script=) run the
// same scripts as `flowlens run`; without a script the app runs interactively, driven by the
// mouse and touches on the canvas, or in an AR session by the touches on the phone's screen
// (the session's screen input sources). The screen's input also reaches a scripted run whenever
// the screen is touched.
//
// The page keeps running while the program works: after every frame the program yields to the
// browser (Asyncify), so that fetches, timers and the page's drawing go on. See docs/web.md.
//
// Ownership: the session owns everything it builds and takes it down in order (the scene before
// the renderers). Thread: the page's one thread.
#include "app/web/WebPlatform.h"
#include "platform/backends/simulated_ar/SimulatedArWorld.h"
#include "platform/backends/webxr/WebXrArService.h"
#include "platform/engine/Engine.h"
#include "platform/engine/FrameRenderer.h"
#include "render/scene/SceneRenderer.h"
#include "render/ui/UiPointer.h"
#include "render/ui/UiRenderer.h"
#include "render/web/WebCanvasSurface.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flowlens::web {

struct WebOptions {
    std::string script;   // a script file in the page's file system
    std::string datasets; // the dataset directory's address
    std::string dataDir = "/flowlens";
    bool offline = false;
    std::string decimal; // the device's decimal separator; empty: the page's locale
    // The frame's size before the first frame; it then follows the page (or the AR session's
    // view) unless --size fixed it.
    int width = 540;
    int height = 960;
    bool fixedSize = false;
    bool phone = true; // Escape is the back key, as on the phone
    bool xr = false;   // the device's AR through WebXR instead of the simulated world
};

// Reads the program's arguments (the page makes them from its address); false with `error` set.
bool parseWebOptions(const std::vector<std::string>& args, WebOptions& options, std::string& error);

class WebSession : private FrameRenderer {
public:
    ~WebSession() override;

    bool build(const WebOptions& options, std::string& error);
    // Runs the script; the exit code as `flowlens run` gives it.
    int runScript(const std::string& script);
    // Runs until the page goes away.
    void runInteractive();

    // What a program around the session (the browser bench) builds on once it is built.
    Engine& engine() { return *m_engine; }
    WebPlatform& platform() { return *m_platform; }
    const WebOptions& options() const { return m_options; }
    // The engine's renderer: draws a frame (or not, between a script's shown frames) and gives
    // the page its turn.
    FrameRenderer& frameRenderer() { return *this; }
    // Called with the milliseconds each frame drawn on the canvas took to draw (CPU side).
    void setDrawObserver(std::function<void(double)> observer) {
        m_drawObserver = std::move(observer);
    }

private:
    void renderFrame(Scene& scene) override;
    std::string screenshot(const std::string& file);
    void installInput();
    // Feeds the page's mouse and touches, and in an XR session the screen's touches, to the UI
    // pointer and the Input service, as the desktop window does (after every frame).
    void applyInput();
    void takeXrTouches();
    // A point of the XR view (normalized device coordinates) in frame pixels (origin top-left).
    Vec2 xrFramePixel(Vec2 ndc) const;
    // Gives the frame, the Screen service and so the UI and the cameras the size of the page's
    // canvas (or of the AR session's view), as a phone turned or a window resized asks for;
    // true when the size changed.
    bool followPage();
    bool takePageSize(const render::WebCanvasSurface::PageMetrics& page, bool inSession);
    // An XR run: offers the session to the page and waits until it runs; false if it never did.
    bool startXr();

    WebOptions m_options;
    std::unique_ptr<WebPlatform> m_platform;
    std::unique_ptr<SimulatedArWorld> m_world;
    std::unique_ptr<WebXrArService> m_xr;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<render::WebCanvasSurface> m_surface;
    std::unique_ptr<render::SceneRenderer> m_renderer;
    std::unique_ptr<render::ui::UiRenderer> m_ui;
    render::ui::UiPointer m_pointer;
    Vec2 m_lastCursor{-1.0f};
    // The XR session's fingers in frame pixels, and the one that is the UI's pointer (-1: none).
    std::vector<Touch> m_xrTouches;
    int m_xrPrimary = -1;
    bool m_screenAwake = false;
    bool m_interactive = false;
    double m_lastPresent = 0.0;
    std::function<void(double)> m_drawObserver;
    std::string m_renderError;
};

} // namespace flowlens::web
