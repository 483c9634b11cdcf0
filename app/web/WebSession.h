#pragma once
// One run of the app in the browser, the page's driver over AppSession: the web platform, the
// simulated world (or the device's AR through WebXR, or the camera picture with the tracker in a
// worker), the page's canvas, and the page's input
// and turns around every frame. Scripted runs (the page's ?script=) run the
// same scripts as `flowlens run`; without a script the app runs interactively, driven by the
// mouse and touches on the canvas, or in an AR session by the touches on the phone's screen
// (the session's screen input sources). The screen's input also reaches a scripted run whenever
// the screen is touched.
//
// The page keeps running while the program works: after every frame the program yields to the
// browser (Asyncify), so that fetches, timers and the page's drawing go on. See docs/web.md.
//
// Ownership: the session owns everything it builds and takes it down in order (the app before
// the canvas and the services it was built on). Thread: the page's one thread.
#include "app/AppOptions.h"
#include "app/session/AppSession.h"
#include "app/web/PageInput.h"
#include "app/web/WebPlatform.h"
#include "platform/backends/simulated_ar/SimulatedArWorld.h"
#include "platform/backends/web/WebCameraArService.h"
#include "platform/backends/webxr/WebXrArService.h"
#include "platform/engine/FrameRenderer.h"
#include "render/ui/UiPointer.h"
#include "render/web/WebCanvasSurface.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flowlens::web {

class WebSession : private FrameRenderer {
public:
    // Builds the page's session for `options`; a failure when it cannot run (no WebGL 2 canvas
    // among them).
    Status build(const AppOptions& options);
    // Runs the script; the exit code as `flowlens run` gives it.
    int runScript(const std::string& script);
    // Runs until the page goes away.
    void runInteractive();

    // What a program around the session (the browser bench) builds on once it is built.
    Engine& engine() { return m_app.engine(); }
    WebPlatform& platform() { return *m_platform; }
    const AppOptions& options() const { return m_options; }
    // The engine's renderer: draws a frame (or not, between a script's shown frames) and gives
    // the page its turn.
    FrameRenderer& frameRenderer() { return *this; }
    // Called with the milliseconds each frame drawn on the canvas took to draw (CPU side).
    void setDrawObserver(std::function<void(double)> observer) {
        m_drawObserver = std::move(observer);
    }

private:
    void renderFrame(Scene& scene) override;
    void installInput();
    // Feeds the page's mouse and touches, and in an XR session the screen's touches, to the UI
    // pointer and the Input service, as the desktop window does (after every frame).
    void applyInput();
    // Gives the frame, the Screen service and so the UI and the cameras the size of the page's
    // canvas (or of the AR session's view), as a phone turned or a window resized asks for;
    // true when the size changed.
    bool followPage();
    bool takePageSize(const render::WebCanvasSurface::PageMetrics& page, bool inSession);
    // 1 where the back key leads back (a mode scene, the information page), else 0.
    int backDepth();
    // An XR run: offers the session to the page and waits until it runs; false if it never did.
    bool startXr();
    // What a session says when it starts (image tracking, camera access), in the log.
    void sessionStarted();
    // Which way marker mode finds the marker, as the log and the information page say it ("":
    // the simulated world, or before an AR session runs).
    std::string trackingPath() const;
    // Logs and shows which way marker mode tracks the marker.
    void reportTrackingPath();
    // The camera runs in marker mode only; its state changes are logged.
    void followCamera();
    // Marker mode on a device that cannot track marker images: the page's hint says so.
    void followHints();
    // Tells the page of the first frame drawn with a UI and of the first with a dataset's points.
    void noteFirstFrames(const AppSession::DrawnFrame& drawn);

    AppOptions m_options;
    // The frame's size now (it follows the page unless --size fixed it).
    int m_width = 540;
    int m_height = 960;
    std::unique_ptr<WebPlatform> m_platform;
    std::unique_ptr<SimulatedArWorld> m_world;
    std::unique_ptr<WebXrArService> m_xr;
    std::unique_ptr<WebCameraArService> m_camera;
    std::string m_cameraState = "off";
    bool m_cannotTrackHint = false;
    std::unique_ptr<render::WebCanvasSurface> m_surface;
    // After what it is built on: it goes first.
    AppSession m_app;
    PageInput m_input;
    render::ui::UiPointer m_pointer;
    bool m_screenAwake = false;
    int m_backDepth = 0;
    bool m_sessionRunning = false;
    bool m_interactive = false;
    double m_lastPresent = 0.0;
    bool m_menuDrawn = false;
    bool m_pointsDrawn = false;
    std::function<void(double)> m_drawObserver;
};

} // namespace flowlens::web
