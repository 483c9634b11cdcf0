#include "app/web/WebSession.h"

#include "app/Scenes.h"
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"
#include "platform/backends/web/PageNumberFormat.h"
#include "platform/backends/web/WebJs.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" void flowlens_xr_next_frame();
extern "C" int flowlens_xr_active();
// Whether the browser keeps the store (platform/backends/web/flowlens_web.js): 1, 0, or -1 not
// known yet.
extern "C" int flowlens_store_persistent();

// The page learns the screen's size in pixels (window.flowlens.screen, for the tests).
// clang-format off
EM_JS(void, flowlens_screen_size, (int width, int height), {
    if (Module.onScreenSize) Module.onScreenSize(width, height);
});
// clang-format on

// The screen stays on while `on` (the Screen Wake Lock API, where the browser has it): the lock
// is taken again when the page comes back into view, as the browser lets it go when it is hidden.
// clang-format off
EM_JS(void, flowlens_keep_screen_awake, (int on), {
    var s = Module.flowlensWakeLock || (Module.flowlensWakeLock = { want: false, lock: null });
    s.want = on !== 0;
    var take = function() {
        if (!s.want || s.lock || !navigator.wakeLock || document.visibilityState !== "visible") {
            return;
        }
        s.lock = "pending";
        navigator.wakeLock.request("screen").then(function(lock) {
            s.lock = lock;
            lock.addEventListener("release", function() { s.lock = null; });
            if (!s.want) lock.release();
        }, function() { s.lock = null; });
    };
    if (!s.listening) {
        s.listening = true;
        document.addEventListener("visibilitychange", take);
    }
    if (s.want) {
        take();
    } else if (s.lock && s.lock !== "pending") {
        s.lock.release();
    }
});
// clang-format on

// The page's hint line: a hint of ours, apart from the app's own texts ("" clears it).
// clang-format off
EM_JS(void, flowlens_hint, (const char* text), {
    if (Module.onHint) Module.onHint(UTF8ToString(text));
});
// clang-format on

// Where the app stands for the browser's history: 0 on the menu's main page, 1 on a page the back
// key leaves (a mode scene, the information page). The page keeps one history entry for the
// latter, so that the browser's back returns to the menu and, from there, leaves the page.
// clang-format off
EM_JS(void, flowlens_back_depth, (int depth), {
    if (Module.onBackDepth) Module.onBackDepth(depth);
});
// clang-format on

// The page shows which way marker mode tracks the marker (its hint line).
// clang-format off
EM_JS(void, flowlens_tracking_path, (const char* text), {
    if (Module.onTrackingPath) Module.onTrackingPath(UTF8ToString(text));
});
// clang-format on

// The page learns of the first frame drawn with a UI (`what` 0) and the first with points of a
// dataset (1), for the start-up times (window.flowlens.firstMenuFrameMs, firstPointsFrameMs).
// clang-format off
EM_JS(void, flowlens_first_drawn, (int what), {
    if (Module.onFirstDrawn) Module.onFirstDrawn(what);
});
// clang-format on

namespace flowlens::web {
namespace {

constexpr const char* kCanvas = "#canvas";
// A scripted run shows a frame on the page at most this often (milliseconds); the frames in
// between run without drawing, as headless runs do.
constexpr double kScriptPresentInterval = 16.0;
// The longer side of a frame that follows the page, in pixels: a large desktop window or a
// phone's session layer is drawn at most this large (and shown scaled up).
constexpr float kMaxFrameSide = 2048.0f;
// A page narrower or lower than this (a canvas hidden or collapsed) keeps the frame it has.
constexpr int kMinFrameSide = 64;

// The page's input of the session, handed the browser's events.
PageInput& pageInput(void* user) {
    return *static_cast<PageInput*>(user);
}

void measureCanvas(PageInput& input) {
    double width = 0;
    double height = 0;
    emscripten_get_element_css_size(kCanvas, &width, &height);
    input.setCanvasSize(width, height);
}

EM_BOOL onMouse(int type, const EmscriptenMouseEvent* event, void* user) {
    PageInput& input = pageInput(user);
    measureCanvas(input);
    const PageInput::MouseEvent kind =
        type == EMSCRIPTEN_EVENT_MOUSEDOWN ? PageInput::MouseEvent::Down
        : type == EMSCRIPTEN_EVENT_MOUSEUP ? PageInput::MouseEvent::Up
                                           : PageInput::MouseEvent::Move;
    input.mouse(kind, event->button, event->targetX, event->targetY);
    return EM_TRUE;
}

EM_BOOL onTouch(int type, const EmscriptenTouchEvent* event, void* user) {
    PageInput& input = pageInput(user);
    measureCanvas(input);
    std::vector<PageInput::Finger> fingers;
    for (int i = 0; i < event->numTouches; ++i) {
        const EmscriptenTouchPoint& t = event->touches[i];
        fingers.push_back(PageInput::Finger{static_cast<int>(t.identifier),
                                            static_cast<double>(t.targetX),
                                            static_cast<double>(t.targetY), t.isChanged != 0});
    }
    const PageInput::TouchEvent kind =
        type == EMSCRIPTEN_EVENT_TOUCHSTART    ? PageInput::TouchEvent::Start
        : type == EMSCRIPTEN_EVENT_TOUCHEND    ? PageInput::TouchEvent::End
        : type == EMSCRIPTEN_EVENT_TOUCHCANCEL ? PageInput::TouchEvent::Cancel
                                               : PageInput::TouchEvent::Move;
    input.touch(kind, fingers);
    return EM_TRUE;
}

// The running session's input, for the page's calls (one session a page).
PageInput* g_pageInput = nullptr;

EM_BOOL onKey(int type, const EmscriptenKeyboardEvent* event, void* user) {
    if (std::string(event->key) == "Escape") {
        pageInput(user).escape(type == EMSCRIPTEN_EVENT_KEYDOWN);
        return EM_TRUE;
    }
    return EM_FALSE;
}

} // namespace

// The browser's back (the history's back, Android's back gesture) as a press of the back key,
// from the page (flowlens-page.js).
extern "C" EMSCRIPTEN_KEEPALIVE void flowlens_press_back() {
    if (g_pageInput) {
        g_pageInput->pressBack();
    }
}

Status WebSession::build(const AppOptions& o) {
    m_options = o;
    const PlatformSettings settings = TRY(platformSettings(o, pageNumberFormat()));
    m_width = settings.screenWidth;
    m_height = settings.screenHeight;
    m_platform = std::make_unique<WebPlatform>(settings);
    SimulatedEnvironment environment = defaultEnvironment();
    useMarkerSet(environment, markerSetNamed(o.marker).value_or(MarkerSet::Room));
    SessionPlatform description;
    ArService* ar = nullptr;
    if (o.xr) {
        // The device's AR: the marker database is the simulated world's, so that the same
        // printed markers work; frames follow the session's real time.
        m_xr = std::make_unique<WebXrArService>();
        for (const EnvironmentMarker& marker : environment.markers) {
            m_xr->addImage(marker.picture.width, marker.picture.height, marker.picture.rgba,
                           marker.width);
        }
        ar = m_xr.get();
        description.clock = std::make_unique<RealClock>();
        // The browser composes the camera picture behind the frame.
        description.rendering.backgroundColor = glm::vec4(0.0f);
        description.trackingNote = [this] {
            const std::string path = trackingPath();
            return path.empty() ? path : path + ".";
        };
    } else if (o.camera == kBrowserCamera) {
        description.trackingNote = [this] { return trackingPath() + "."; };
        // The camera picture and the tracker, as `flowlens run --camera` natively: the same
        // printed markers; frames follow real time, as the camera does.
        m_camera = std::make_unique<WebCameraArService>();
        for (const EnvironmentMarker& marker : environment.markers) {
            m_camera->addImage(marker.picture.width, marker.picture.height, marker.picture.rgba,
                               marker.width);
        }
        if (!o.intrinsics.empty()) {
            const Result<std::string> text = readWholeFile(o.intrinsics);
            if (!text) {
                return failure("cannot read the calibration file " + o.intrinsics + " (" +
                               text.error() + ")");
            }
            m_camera->setCalibration(text.value());
        }
        ar = m_camera.get();
        description.clock = std::make_unique<RealClock>();
        // The page's video element is behind the canvas.
        description.rendering.backgroundColor = glm::vec4(0.0f);
        description.overlapNotice =
            "Geometry overlap needs an AR session (WebXR immersive-ar), which this browser does "
            "not offer: the camera picture alone has no planes or feature points";
    } else {
        m_world = std::make_unique<SimulatedArWorld>(std::move(environment));
        ar = m_world.get();
        description.world = m_world.get();
    }
    description.services = m_platform->services(ar);
    // Whether the browser keeps what is saved (asked now; it answers a moment later).
    flowlens_store_persistent();
    description.storeNote = [] {
        switch (flowlens_store_persistent()) {
        case 1:
            return std::string("The datasets saved on this device are kept: the browser stores "
                               "them persistently.");
        case 0:
            return std::string("The browser may remove the datasets saved on this device when "
                               "space runs short: it keeps this page's storage only as long as "
                               "it has room.");
        default:
            return std::string();
        }
    };
    m_surface = TRY(render::WebCanvasSurface::create(kCanvas, m_width, m_height));
    description.surface = m_surface.get();
    TRY(m_app.setup(o, std::move(description)));
    if (!m_app.canRender()) {
        return failure(m_app.renderError());
    }
    // WebGL answers glGetError only after a round trip to the GPU process: the frames read it
    // about every two seconds (the browser's console names WebGL errors besides).
    m_app.renderer()->renderer()->setErrorCheckInterval(120);
    m_app.setScreenshotFolder("/screenshots");
    m_app.setScreenshotTaken([this](const std::filesystem::path& path, const render::Image&) {
        m_surface->present();
        flowlens_screenshot_taken(path.c_str());
    });
    engine().setRenderer(this);
    m_input.setFrameSize(m_width, m_height);
    if (!followPage()) {
        flowlens_screen_size(m_width, m_height);
    }
    // The screen's input, after every frame (and its scene switch) for the next one; then the
    // page's size, so that input given on the old frame lands where it was aimed.
    engine().setFrameObserver([this] {
        applyInput();
        followPage();
        const int depth = backDepth();
        if (depth != m_backDepth) {
            m_backDepth = depth;
            flowlens_back_depth(depth);
        }
        if (m_camera) {
            followCamera();
        }
        if (m_xr && m_interactive) {
            // A session the user started from the page, or left.
            const bool running = flowlens_xr_active() != 0;
            if (running && !m_sessionRunning) {
                sessionStarted();
                reportTrackingPath();
            }
            m_sessionRunning = running;
        }
        if (m_xr) {
            // With the session's camera picture, marker mode runs the app's own tracker on it.
            m_xr->setTrackerActive(m_xr->cameraAccess() &&
                                   engine().scene().name() == kSimulationsScene);
            followHints();
        }
        // The scenes ask the phone to keep its screen on while they show a dataset.
        const bool awake = m_platform->screen.sleepTimeout() == SleepTimeout::NeverSleep;
        if (awake != m_screenAwake) {
            m_screenAwake = awake;
            flowlens_keep_screen_awake(awake ? 1 : 0);
        }
    });
    return Done{};
}

int WebSession::backDepth() {
    Scene& scene = engine().scene();
    if (scene.name() != kMainMenuScene) {
        return 1;
    }
    return scene.find("info") ? 1 : 0;
}

bool WebSession::followPage() {
    const render::WebCanvasSurface::PageMetrics page = m_surface->pageMetrics();
    const bool inSession = m_xr && flowlens_xr_active() && m_xr->viewportSize().x > 0.0f &&
                           m_xr->viewportSize().y > 0.0f;
    const bool changed = m_options.followScreen && takePageSize(page, inSession);
    // The screen's density and what the device and the page's notices cover, in the frame's
    // pixels: the frame is the page's canvas at its pixels per CSS pixel, or the session's view
    // (under the page as its overlay); a fixed frame is shown letterboxed, clear of both.
    const Vec2 css(static_cast<float>(page.size.width / page.pixelsPerCssPixel),
                   static_cast<float>(page.size.height / page.pixelsPerCssPixel));
    const float framePerCss = css.x > 0.0f && css.y > 0.0f
                                  ? std::max(float(m_width) / css.x, float(m_height) / css.y)
                                  : 1.0f;
    Screen& screen = m_platform->screen;
    screen.setPixelsPerMillimetre(framePerCss * Screen::kDpPerMillimetre);
    ScreenInsets insets;
    if (m_options.followScreen) {
        auto px = [&](double v) { return static_cast<int>(std::lround(v * framePerCss)); };
        insets = ScreenInsets{px(page.insets[0]), px(page.insets[1]), px(page.insets[2]),
                              px(page.insets[3])};
    }
    screen.setSafeInsets(insets);
    return changed;
}

bool WebSession::takePageSize(const render::WebCanvasSurface::PageMetrics& page, bool inSession) {
    Vec2 size(static_cast<float>(page.size.width), static_cast<float>(page.size.height));
    if (inSession) {
        // In a session the layer's view is the screen, whatever the page measures.
        size = m_xr->viewportSize();
    }
    const float scale = std::min(1.0f, kMaxFrameSide / std::max(size.x, size.y));
    const int width = static_cast<int>(std::lround(size.x * scale));
    const int height = static_cast<int>(std::lround(size.y * scale));
    if (width < kMinFrameSide || height < kMinFrameSide ||
        (width == m_width && height == m_height)) {
        return false;
    }
    if (const Status resized = m_surface->resize(width, height); !resized) {
        engine().log().error("The frame cannot take the new screen size " + std::to_string(width) +
                             "x" + std::to_string(height) + ": " + resized.error());
        m_options.followScreen = false; // keeps the frame it has rather than trying every frame
        return false;
    }
    m_width = width;
    m_height = height;
    // As a phone reports its screen turned: the UI lays out and the cameras see at the new
    // aspect from the next frame on.
    m_platform->screen.setSize(width, height);
    m_input.setFrameSize(width, height);
    flowlens_screen_size(width, height);
    return true;
}

void WebSession::renderFrame(Scene& scene) {
    // An interactive run goes on on the page until the user starts a session, and between
    // sessions; a scripted one waits for each session (the tests start them).
    if (m_xr && (flowlens_xr_active() || !m_interactive)) {
        // Inside the session's animation frame: draw into its layer, then wait for the next.
        noteFirstFrames(m_app.drawFrame());
        flowlens_xr_next_frame();
        if (!flowlens_xr_active()) {
            // The user left the session (or the browser ended it): the page offers a new one,
            // and the app goes on; what the old one tracked is gone.
            engine().log().plain("The AR session ended");
            if (m_interactive) {
                m_xr->offerSession();
            } else {
                while (!m_xr->waitForSession()) {
                }
            }
        }
        return;
    }
    const double now = emscripten_get_now();
    if (m_interactive || m_camera || now - m_lastPresent >= kScriptPresentInterval) {
        noteFirstFrames(m_app.drawFrame());
        m_lastPresent = now;
        if (m_drawObserver) {
            m_drawObserver(emscripten_get_now() - now);
        }
    }
    // Let the page run: fetches, timers, and the frame just drawn reaching the screen. An
    // interactive run waits for the browser's next frame; a script runs on at once, but with
    // the camera at the browser's pace too (its pictures come in real time).
    flowlens_yield(m_interactive || m_camera ? 1 : 0);
}

void WebSession::noteFirstFrames(const AppSession::DrawnFrame& drawn) {
    if (!m_menuDrawn && drawn.uiVertices > 0) {
        m_menuDrawn = true;
        flowlens_first_drawn(0);
    }
    if (!m_pointsDrawn && drawn.points > 0) {
        m_pointsDrawn = true;
        flowlens_first_drawn(1);
    }
}

bool WebSession::startXr() {
    if (!m_xr->waitForSession()) {
        std::fprintf(stderr, "flowlens: the AR session did not start\n");
        return false;
    }
    sessionStarted();
    return true;
}

void WebSession::sessionStarted() {
    m_sessionRunning = true;
    if (m_xr->cameraAccess()) {
        // The session's camera picture and the app's own tracker: no image tracking needed.
    } else if (!m_xr->imageTracking()) {
        engine().log().error(
            "This browser offers no image tracking: marker mode cannot find a marker here; "
            "overlap mode works");
    } else {
        for (int i = 0; i < m_xr->imageCount(); ++i) {
            if (m_xr->untrackable(i)) {
                engine().log().error("This browser's image tracking cannot find marker " +
                                     std::to_string(i) +
                                     ": it scored the marker's picture untrackable");
            }
        }
    }
}

void WebSession::followHints() {
    // Marker mode on a device that cannot track marker images: our hint says so, in the page's
    // hint line (the status line keeps the texts of marker mode).
    const bool inMarkerMode = engine().scene().name() == kSimulationsScene;
    const bool cannotTrack = inMarkerMode && !engine().ar().tracksImages();
    if (cannotTrack == m_cannotTrackHint) {
        return;
    }
    m_cannotTrackHint = cannotTrack;
    static constexpr const char* kCannotTrack =
        "This browser cannot track marker images; use Geometry overlap";
    if (cannotTrack) {
        engine().log().plain(kCannotTrack);
    }
    flowlens_hint(cannotTrack ? kCannotTrack : "");
}

std::string WebSession::trackingPath() const {
    if (m_camera) {
        return "Marker mode finds the marker in the camera picture (getUserMedia) with the app's "
               "own tracker";
    }
    if (m_xr && flowlens_xr_active() && m_xr->cameraAccess()) {
        return "Marker mode finds the marker in the AR session's camera picture (camera-access) "
               "with the app's own tracker";
    }
    if (m_xr && flowlens_xr_active() && m_xr->imageTracking()) {
        return "Marker mode finds the marker with the AR session's image tracking";
    }
    if (m_xr && flowlens_xr_active()) {
        return "This browser cannot track marker images; use Geometry overlap";
    }
    return "";
}

void WebSession::reportTrackingPath() {
    const std::string path = trackingPath();
    if (!path.empty() && (m_camera || m_xr->cameraAccess() || m_xr->imageTracking())) {
        engine().log().plain(path);
        flowlens_tracking_path(path.c_str());
    }
}

void WebSession::followCamera() {
    // Marker mode looks for the marker in the camera picture; elsewhere the camera is off.
    m_camera->setActive(engine().scene().name() == kSimulationsScene);
    const std::string& state = m_camera->cameraState();
    if (state == m_cameraState) {
        return;
    }
    m_cameraState = state;
    if (state == "running") {
        engine().log().plain("The camera is on");
    } else if (state == "failed") {
        engine().log().plain(m_camera->cameraError());
    }
}

int WebSession::runScript(const std::string& script) {
    if (m_xr && !startXr()) {
        return 1;
    }
    reportTrackingPath();
    engine().loadSceneNow(kMainMenuScene);
    // The screen's touches reach a scripted run too (the tests touch the page).
    installInput();
    ScriptSettings settings;
    // The waits give their real time to the page's event loop. Without it a frame only yields
    // to the tasks already due (renderFrame), and a wait's simulated minute passed in under a
    // second, before a download on a loaded machine had arrived.
    settings.sleep = [](std::chrono::milliseconds ms) {
        emscripten_sleep(static_cast<unsigned>(ms.count()));
    };
    return m_app.runScript(script, settings);
}

void WebSession::installInput() {
    void* input = &m_input;
    emscripten_set_mousedown_callback(kCanvas, input, EM_TRUE, onMouse);
    emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, input, EM_TRUE, onMouse);
    emscripten_set_mousemove_callback(kCanvas, input, EM_TRUE, onMouse);
    emscripten_set_touchstart_callback(kCanvas, input, EM_TRUE, onTouch);
    emscripten_set_touchmove_callback(kCanvas, input, EM_TRUE, onTouch);
    emscripten_set_touchend_callback(kCanvas, input, EM_TRUE, onTouch);
    emscripten_set_touchcancel_callback(kCanvas, input, EM_TRUE, onTouch);
    g_pageInput = &m_input;
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, input, EM_TRUE, onKey);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, input, EM_TRUE, onKey);
}

void WebSession::applyInput() {
    if (m_xr) {
        m_input.xrTouches(m_xr->touchEvents(), m_xr->touches(), m_xr->viewportSize());
    }
    m_input.apply(engine().scene(), m_pointer, m_platform->input, m_interactive);
}

void WebSession::runInteractive() {
    if (m_xr) {
        // The menu, the catalogue and the store work before a session: the page offers one
        // ("Start AR") and the app runs on the page until it starts.
        m_xr->offerSession();
    }
    reportTrackingPath();
    m_interactive = true;
    engine().loadSceneNow(kMainMenuScene);
    installInput();
    for (;;) {
        engine().runFrame();
    }
}

} // namespace flowlens::web
