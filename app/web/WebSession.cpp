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

// The page shows which way marker mode tracks the marker (its hint line).
// clang-format off
EM_JS(void, flowlens_tracking_path, (const char* text), {
    if (Module.onTrackingPath) Module.onTrackingPath(UTF8ToString(text));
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

// What the canvas's mouse and touch events left for the next frame, in frame pixels (origin
// top-left). `samples` are the pointer's changes in order, so that a tap shorter than a frame
// still reaches the UI; `active` says that the page's input has something to say (an event since
// the last frame, or a button or finger held), which a scripted run's own input then gives way
// to.
struct PointerEvents {
    std::vector<Touch> touches;
    std::vector<render::ui::PointerSample> samples;
    Vec2 position{-1.0f};
    bool down = false;
    bool escape = false;
    bool active = false;
    int primaryTouch = 0; // the finger that is the pointer while `down` by touch
    Vec2 frameSize{540.0f, 960.0f};
};
PointerEvents g_events;

render::ui::PointerSample currentSample() {
    return render::ui::PointerSample{g_events.position, g_events.down
                                                            ? render::ui::PointerButtonState::Down
                                                            : render::ui::PointerButtonState::Up};
}

void addSample() {
    g_events.samples.push_back(currentSample());
    g_events.active = true;
}

// A point on the canvas (CSS pixels) in the pixels of the frame shown letterboxed in it.
Vec2 framePixel(double x, double y) {
    double width = 0;
    double height = 0;
    emscripten_get_element_css_size(kCanvas, &width, &height);
    const double scale = std::min(width / g_events.frameSize.x, height / g_events.frameSize.y);
    if (!(scale > 0.0)) {
        return Vec2(-1.0f);
    }
    const double left = (width - g_events.frameSize.x * scale) / 2.0;
    const double top = (height - g_events.frameSize.y * scale) / 2.0;
    return Vec2(static_cast<float>((x - left) / scale), static_cast<float>((y - top) / scale));
}

EM_BOOL onMouse(int type, const EmscriptenMouseEvent* event, void*) {
    g_events.position = framePixel(event->targetX, event->targetY);
    if (type == EMSCRIPTEN_EVENT_MOUSEDOWN && event->button == 0) {
        g_events.down = true;
    } else if (type == EMSCRIPTEN_EVENT_MOUSEUP && event->button == 0) {
        g_events.down = false;
    }
    addSample();
    return EM_TRUE;
}

EM_BOOL onTouch(int type, const EmscriptenTouchEvent* event, void*) {
    g_events.touches.clear();
    // The first finger down is also the UI's pointer, until it is lifted.
    bool primaryDown = false;
    for (int i = 0; i < event->numTouches; ++i) {
        const EmscriptenTouchPoint& t = event->touches[i];
        const bool lifted = t.isChanged && (type == EMSCRIPTEN_EVENT_TOUCHEND ||
                                            type == EMSCRIPTEN_EVENT_TOUCHCANCEL);
        const int id = static_cast<int>(t.identifier);
        const Vec2 at = framePixel(t.targetX, t.targetY);
        if (!lifted) {
            g_events.touches.push_back(Touch{id, at, Vec2(0.0f)});
        }
        if (!g_events.down && !lifted && t.isChanged && type == EMSCRIPTEN_EVENT_TOUCHSTART) {
            g_events.primaryTouch = id;
            g_events.down = true;
        }
        if (g_events.down && id == g_events.primaryTouch) {
            g_events.position = at;
            primaryDown = !lifted;
        }
    }
    g_events.down = g_events.down && primaryDown;
    addSample();
    return EM_TRUE;
}

EM_BOOL onKey(int type, const EmscriptenKeyboardEvent* event, void*) {
    if (std::string(event->key) == "Escape") {
        g_events.escape = type == EMSCRIPTEN_EVENT_KEYDOWN;
        g_events.active = true;
        return EM_TRUE;
    }
    return EM_FALSE;
}

} // namespace

bool WebSession::build(const AppOptions& o, std::string& error) {
    m_options = o;
    PlatformSettings settings;
    if (!platformSettings(o, pageNumberFormat(), settings, error)) {
        return false;
    }
    m_width = settings.screenWidth;
    m_height = settings.screenHeight;
    m_platform = std::make_unique<WebPlatform>(settings);
    SimulatedEnvironment environment = defaultEnvironment();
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
            const std::optional<std::string> text = readWholeFile(o.intrinsics);
            if (!text) {
                error = "cannot read the calibration file " + o.intrinsics;
                return false;
            }
            m_camera->setCalibration(*text);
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
    auto surface = render::WebCanvasSurface::create(kCanvas, m_width, m_height);
    if (!surface) {
        error = surface.error();
        return false;
    }
    m_surface = surface.take();
    description.surface = m_surface.get();
    if (!m_app.setup(o, std::move(description), error)) {
        return false;
    }
    if (!m_app.canRender()) {
        error = m_app.renderError();
        return false;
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
    g_events.frameSize = Vec2(static_cast<float>(m_width), static_cast<float>(m_height));
    if (!followPage()) {
        flowlens_screen_size(m_width, m_height);
    }
    // The screen's input, after every frame (and its scene switch) for the next one; then the
    // page's size, so that input given on the old frame lands where it was aimed.
    engine().setFrameObserver([this] {
        applyInput();
        followPage();
        if (m_camera) {
            followCamera();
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
    return true;
}

bool WebSession::followPage() {
    if (!m_options.followScreen) {
        return false;
    }
    const render::Viewport page = m_surface->pageSize();
    Vec2 size(static_cast<float>(page.width), static_cast<float>(page.height));
    if (m_xr && flowlens_xr_active() && m_xr->viewportSize().x > 0.0f &&
        m_xr->viewportSize().y > 0.0f) {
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
    std::string error;
    if (!m_surface->resize(width, height, error)) {
        engine().log().error("The frame cannot take the new screen size " + std::to_string(width) +
                             "x" + std::to_string(height) + ": " + error);
        m_options.followScreen = false; // keeps the frame it has rather than trying every frame
        return false;
    }
    m_width = width;
    m_height = height;
    // As a phone reports its screen turned: the UI lays out and the cameras see at the new
    // aspect from the next frame on.
    m_platform->screen.setSize(width, height);
    g_events.frameSize = Vec2(static_cast<float>(width), static_cast<float>(height));
    flowlens_screen_size(width, height);
    return true;
}

void WebSession::renderFrame(Scene& scene) {
    if (m_xr) {
        // Inside the session's animation frame: draw into its layer, then wait for the next.
        m_app.drawFrame();
        flowlens_xr_next_frame();
        if (!flowlens_xr_active()) {
            // The user left the session (or the browser ended it): the page offers a new one,
            // and the app goes on inside it; what the old one tracked is gone.
            engine().log().plain("The AR session ended");
            while (!m_xr->waitForSession()) {
            }
        }
        return;
    }
    const double now = emscripten_get_now();
    if (m_interactive || m_camera || now - m_lastPresent >= kScriptPresentInterval) {
        m_app.drawFrame();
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

bool WebSession::startXr() {
    if (!m_xr->waitForSession()) {
        std::fprintf(stderr, "flowlens: the AR session did not start\n");
        return false;
    }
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
    return true;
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
    // The frames yield to the page instead (renderFrame).
    settings.waitSleep = std::chrono::milliseconds(0);
    return m_app.runScript(script, settings);
}

void WebSession::installInput() {
    emscripten_set_mousedown_callback(kCanvas, nullptr, EM_TRUE, onMouse);
    emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, onMouse);
    emscripten_set_mousemove_callback(kCanvas, nullptr, EM_TRUE, onMouse);
    emscripten_set_touchstart_callback(kCanvas, nullptr, EM_TRUE, onTouch);
    emscripten_set_touchmove_callback(kCanvas, nullptr, EM_TRUE, onTouch);
    emscripten_set_touchend_callback(kCanvas, nullptr, EM_TRUE, onTouch);
    emscripten_set_touchcancel_callback(kCanvas, nullptr, EM_TRUE, onTouch);
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, onKey);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, onKey);
}

Vec2 WebSession::xrFramePixel(Vec2 ndc) const {
    const Vec2 frame = g_events.frameSize;
    Vec2 view = m_xr->viewportSize();
    if (view.x <= 0.0f || view.y <= 0.0f) {
        view = frame;
    }
    // The frame is shown letterboxed in the layer's viewport (WebCanvasSurface::present).
    const float scale = std::min(view.x / frame.x, view.y / frame.y);
    const Vec2 offset = (view - frame * scale) * 0.5f;
    const Vec2 layer((ndc.x + 1.0f) * 0.5f * view.x, (1.0f - ndc.y) * 0.5f * view.y);
    return (layer - offset) / scale;
}

void WebSession::takeXrTouches() {
    using render::ui::PointerButtonState;
    const auto& events = m_xr->touchEvents();
    const auto& touches = m_xr->touches();
    if (events.empty() && touches.empty() && m_xrTouches.empty() && m_xrPrimary < 0) {
        return;
    }
    // The first finger down is the UI's pointer, as on the page.
    const int primaryBefore = m_xrPrimary;
    std::vector<int> lifted;
    for (const WebXrArService::ScreenTouch& event : events) {
        const Vec2 at = xrFramePixel(event.point);
        if (event.down && m_xrPrimary < 0) {
            m_xrPrimary = event.id;
            g_events.samples.push_back({at, PointerButtonState::Down});
        } else if (!event.down) {
            lifted.push_back(event.id);
            if (event.id == m_xrPrimary) {
                m_xrPrimary = -1;
                g_events.samples.push_back({at, PointerButtonState::Up});
            }
        }
    }
    const std::vector<Touch> before = std::move(m_xrTouches);
    m_xrTouches.clear();
    bool primaryDown = false;
    for (const WebXrArService::ScreenTouch& touch : touches) {
        if (std::find(lifted.begin(), lifted.end(), touch.id) != lifted.end()) {
            continue;
        }
        const Vec2 at = xrFramePixel(touch.point);
        m_xrTouches.push_back(Touch{touch.id, at, Vec2(0.0f)});
        const bool known = std::any_of(before.begin(), before.end(),
                                       [&](const Touch& t) { return t.fingerId == touch.id; });
        if (m_xrPrimary < 0 && !known) {
            // A new finger without a press reported (its event came without a pose).
            m_xrPrimary = touch.id;
            g_events.samples.push_back({at, PointerButtonState::Down});
        }
        if (touch.id == m_xrPrimary) {
            primaryDown = true;
            g_events.samples.push_back({at, PointerButtonState::Down});
        }
    }
    if (m_xrPrimary >= 0 && !primaryDown && m_xrPrimary == primaryBefore) {
        // Gone without a lift reported: the session lost it.
        m_xrPrimary = -1;
        g_events.samples.push_back(
            {g_events.samples.empty() ? g_events.position : g_events.samples.back().position,
             PointerButtonState::Up});
    }
    if (!g_events.samples.empty()) {
        g_events.position = g_events.samples.back().position;
    }
    g_events.touches = m_xrTouches;
    g_events.down = m_xrPrimary >= 0;
    g_events.active = true;
}

void WebSession::applyInput() {
    if (m_xr) {
        takeXrTouches();
    }
    const bool held = g_events.down || !g_events.touches.empty() || g_events.escape;
    // A scripted run's own input stays as long as nobody touches the screen.
    if (!m_interactive && !g_events.active && !held) {
        return;
    }
    g_events.active = false;
    const Vec2 screen(static_cast<float>(m_width), static_cast<float>(m_height));
    const render::Viewport frame{m_width, m_height};
    auto toScreen = [&](Vec2 p) { return render::ui::toScreenPixels(p, frame, screen); };
    if (g_events.samples.empty()) {
        g_events.samples.push_back(currentSample());
    }
    for (render::ui::PointerSample sample : g_events.samples) {
        sample.position = toScreen(sample.position);
        m_pointer.update(engine().scene(), sample);
    }
    g_events.samples.clear();
    const Vec2 cursor = toScreen(g_events.position);
    Input& input = m_platform->input;
    std::vector<Touch> touches;
    if (!g_events.touches.empty()) {
        for (Touch t : g_events.touches) {
            t.position = toScreen(t.position);
            touches.push_back(t);
        }
    } else if (g_events.down) {
        touches.push_back(Touch{0, cursor, Vec2(0.0f)});
    }
    input.setLiveTouches(std::move(touches));
    input.setMouseButton(g_events.down);
    // As the desktop window does: the pointer's movement as the "Mouse X" and "Mouse Y" axes.
    if (m_lastCursor.x >= 0.0f && g_events.position.x >= 0.0f) {
        input.addMouseMovement((cursor.x - m_lastCursor.x) * 0.05f,
                               (cursor.y - m_lastCursor.y) * 0.05f);
    }
    m_lastCursor = g_events.position.x >= 0.0f ? cursor : Vec2(-1.0f);
    input.setKey(Key::Escape, g_events.escape);
}

void WebSession::runInteractive() {
    if (m_xr && !startXr()) {
        return;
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
