/*
 * Declares the command line of a run and carries the run out, in a window or headless. The options
 * fill an AppOptions; from it runApp() reads the script, builds the session, loads the main menu
 * and enters one of two loops. A script takes the place of either loop. The window's loop turns
 * mouse and keys into touches, key presses and camera moves before each frame, while the headless
 * one just counts frames. Both number their pictures from 0 and stop at the first that cannot be
 * written.
 */
#include "app/run/AppRun.h"

#include "app/Scenes.h"
#include "app/run/RunSession.h"
#include "render/glfw/GlfwWindow.h"
#include "render/ui/UiPointer.h"
#include "render/ui/WindowPointerQueue.h"

#include <CLI/CLI.hpp>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace flowlens {

// CLI11 keeps references to the fields of `o` and writes to them when it parses, so `o` must live
// until then. An option that is not given leaves its field as it was. The checks run during
// parsing, so a value out of range is refused before a run starts.
void addRunOptions(CLI::App& command, AppOptions& o) {
    command.add_option("--script", o.script, "Run a script (see docs/scripts.md)")
        ->check(CLI::ExistingFile);
    command.add_option("--frames", o.framesDir,
                       "Write PNG frames here: one per screenshot, or per frame without a script");
    command.add_option("--env", o.environment, "The simulated world's environment file")
        ->check(CLI::ExistingFile);
    command.add_option("--datasets", o.datasets, "The dataset directory's address");
    command.add_option("--research-group", o.researchGroup,
                       "The research group's home page (the explanation page's link)");
    command.add_option("--institution", o.institution,
                       "The institution's home page (the explanation page's link)");
    command.add_option("--data-dir", o.dataDir, "The persistent data folder");
    command.add_flag("--offline", o.offline, "Start without network");
    command.add_option("--decimal", o.decimal, "The device's decimal separator (\".\" or \",\")");
    command.add_option("--locale", o.locale, "The device's locale for number formats");
    command.add_option("--size", o.size, "The phone's screen in pixels, WxH (portrait)");
    command.add_flag("--phone", o.phone, "Run as on a phone: Escape is the back key");
    command.add_flag("--headless", o.headless, "No window, even when a display is there");
    command.add_option("--seconds", o.seconds, "Length of a headless run without a script");
    command.add_option("--log", o.logFile, "Also write the debug log to this file");
    command.add_flag("--gizmos", o.gizmos, "Draw the vector-test tool's construction lines");
    // The names are compared exactly: "Vision" is refused, "vision" accepted.
    command
        .add_option("--tracking", o.tracking,
                    "Marker poses from the simulated world (oracle) or from the pictures (vision)")
        ->check(CLI::IsMember({"oracle", "vision"}));
    command
        .add_option("--marker", o.marker,
                    "The printed markers: the environment's own (room, the default) or the "
                    "textured ones phones track (phone; flowlens marker --marker phone prints "
                    "them)")
        ->check(CLI::IsMember({"room", "phone"}));
    command.add_option("--camera", o.camera,
                       "A V4L2 camera (/dev/video0, or 0) or a video file instead of the room");
    command.add_option("--intrinsics", o.intrinsics,
                       "The camera's intrinsics file (default: a 45-degree vertical field of "
                       "view)");
    command
        .add_option("--max-download-memory", o.maxDownloadMemoryMB,
                    "Largest download kept in memory, in MB (default: half the available "
                    "memory, at most 2048)")
        ->check(CLI::Range(1.0, 1048576.0));
    // The range starts above zero, so a value given here passes the test for more than zero in
    // platformSettings() and replaces the default limit.
    command
        .add_option("--max-texture-pixels", o.maxTexturePixelsM,
                    "Most image pixels a bundle may hold when decoded, in millions (default: "
                    "67.1, one 8192 x 8192 image)")
        ->check(CLI::Range(0.001, 4096.0));
    // Zero is within the range here, unlike for the memory and texture limits, because it stands
    // for no budget.
    command
        .add_option("--point-budget", o.pointBudgetM,
                    "Most points drawn in a frame, in millions: large time steps packed by "
                    "levels draw an even part of their points, larger (default: 0, every point)")
        ->check(CLI::Range(0.0, 100000.0));
    command
        .add_option("--step-memory", o.stepMemoryMB,
                    "Memory for the time steps of a large dataset read a step at a time, in MB: "
                    "the steps held around the shown one, and their GPU copies (default: 384 "
                    "and 256)")
        ->check(CLI::Range(1.0, 1048576.0));
    command
        .add_option("--download-time-limit", o.downloadTimeLimit,
                    "Longest time for one dataset's bundle or description, in seconds (default: "
                    "none; a download that stalls is given up anyway)")
        ->check(CLI::Range(0.0, 1e9));
    command.add_flag("--report-resources", o.reportResources,
                     "At the end, print the longest frame and the peak memory");
}

namespace {

// A variable that is set but empty counts as missing. A name in the environment does not prove
// that a window can be opened, so runApp() still asks the session whether it can render.
bool displayAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// Frame `index` as frames/frame-NNNNN.png when a frames folder was given; false (the reason on
// stderr) when it cannot be written.
bool writeFrame(RunSession& s, const std::filesystem::path& frames, int index) {
    // No folder means no pictures are wanted, which counts as success, so the loops can call this
    // after each frame without asking.
    if (frames.empty()) {
        return true;
    }
    char name[32];
    // Padding to five digits keeps the files in order when sorted by name: frame 7 becomes
    // frame-00007.png. A longer number takes more digits, and the buffer has room for the longest
    // int.
    std::snprintf(name, sizeof name, "frame-%05d.png", index);
    if (const Status written = s.screenshot(frames / name); !written) {
        std::fprintf(stderr, "flowlens run: %s\n", written.error().c_str());
        return false;
    }
    return true;
}

// The desktop preview: the mouse is the finger (Ctrl + drag up and down is a two-finger
// pinch), W A S D Q E move the camera, the arrow keys turn it.
int runWindow(RunSession& s, const AppOptions& o, const std::optional<std::string>& script) {
    Engine& engine = s.engine();
    render::ui::UiPointer pointer;
    Vec2 lastCursor(0.0f);
    bool pinching = false;
    Vec2 pinchCentre(0.0f);
    float pinchStartY = 0.0f;
    GLFWwindow* handle = s.window->handle();
    const Vec2 screen(static_cast<float>(s.size.width), static_cast<float>(s.size.height));

    // Passes the engine's drawing on to the session. It also polls the window's events after each
    // frame, because a script runs its frames without the loop below, and the window would
    // otherwise not respond.
    struct Presenter : FrameRenderer {
        AppSession* app;
        void renderFrame(Scene&) override {
            app->drawFrame();
            render::GlfwWindow::pollEvents();
        }
    } presenter;
    presenter.app = &s.app;
    // The engine is given the address of a local object, so frames may run with it only until this
    // function returns. It is set ahead of the script, so that a script's frames are drawn in the
    // window too.
    engine.setRenderer(&presenter);
    // A script given runs, even an empty one: the window then closes as a headless run ends.
    if (script) {
        return s.runScript(*script, o.framesDir);
    }
    // Clicks come from the window's button events, so that one shorter than a frame counts.
    render::ui::WindowPointerQueue pointerEvents(*s.window, screen);
    const std::filesystem::path frames = o.framesDir;
    for (int frame = 0; !s.window->shouldClose(); ++frame) {
        // Polled before the queue is read, so that this frame works with the newest events.
        render::GlfwWindow::pollEvents();
        const std::vector<render::ui::PointerSample> samples = pointerEvents.take();
        // The last sample is the mouse's state as the frame starts. back() needs at least one
        // sample, so take() must not return an empty list.
        const render::ui::PointerSample sample = samples.back();
        const bool ctrl = glfwGetKey(handle, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS ||
                          glfwGetKey(handle, GLFW_KEY_RIGHT_CONTROL) == GLFW_PRESS;
        const bool down = sample.button == render::ui::PointerButtonState::Down;
        Input& input = s.platform->input;
        if (ctrl && down) {
            // The point where the drag starts stays the pinch's centre; from then on only the
            // vertical distance to it matters.
            if (!pinching) {
                pinching = true;
                pinchCentre = sample.position;
                pinchStartY = sample.position.y;
            }
            // Each finger starts 100 pixels from the centre. Dragging 50 down makes it 150, so the
            // fingers go from 200 to 300 apart, a spread of 1.5 times. Dragging up brings them
            // together, but the floor of 20 keeps them from meeting or changing sides.
            const float half = std::max(20.0f, 100.0f + (sample.position.y - pinchStartY));
            input.setLiveTouches({Touch{0, pinchCentre - Vec2(half, 0.0f), Vec2(0.0f)},
                                  Touch{1, pinchCentre + Vec2(half, 0.0f), Vec2(0.0f)}});
        } else {
            if (pinching) {
                pinching = false;
                input.setLiveTouches({});
            }
            // The UI gets each change in order, while the touch set below shows just the last
            // state. A press and release within one frame thus reaches the UI but leaves no touch.
            // While pinching, the UI gets no samples, so the drag does not press what lies under
            // it.
            for (const render::ui::PointerSample& change : samples) {
                pointer.update(engine.scene(), change);
            }
            input.setLiveTouches(down ? std::vector<Touch>{Touch{0, sample.position, Vec2(0.0f)}}
                                      : std::vector<Touch>{});
        }
        input.setMouseButton(down);
        // Movement is the change since the last frame, scaled: 40 pixels give 2.0. The position is
        // remembered in both branches, so the movement does not jump when a pinch ends.
        input.addMouseMovement((sample.position.x - lastCursor.x) * 0.05f,
                               (sample.position.y - lastCursor.y) * 0.05f);
        lastCursor = sample.position;
        // The back key's presses in order: one shorter than a frame still goes down.
        for (bool down : pointerEvents.takeEscape()) {
            // This `down` is the key's state and hides the mouse button's variable of the same
            // name.
            input.setKey(Key::Escape, down);
        }

        // A distance per frame, not per second: at 60 frames a second a held key moves the camera
        // 0.6 units in a second. Opposite movement keys cancel out, as each adds its own step.
        const float step = 0.01f;
        Vec3 move(0.0f);
        float yaw = 0.0f;
        float pitch = 0.0f;
        auto key = [&](int k) { return glfwGetKey(handle, k) == GLFW_PRESS; };
        move.z += key(GLFW_KEY_W) ? step : 0.0f;
        move.z -= key(GLFW_KEY_S) ? step : 0.0f;
        move.x -= key(GLFW_KEY_A) ? step : 0.0f;
        move.x += key(GLFW_KEY_D) ? step : 0.0f;
        move.y += key(GLFW_KEY_E) ? step : 0.0f;
        move.y -= key(GLFW_KEY_Q) ? step : 0.0f;
        // Left wins over right when both are held, and up over down in the next line, unlike the
        // movement keys.
        yaw += key(GLFW_KEY_LEFT) ? -1.0f : key(GLFW_KEY_RIGHT) ? 1.0f : 0.0f;
        pitch += key(GLFW_KEY_UP) ? -1.0f : key(GLFW_KEY_DOWN) ? 1.0f : 0.0f;
        if (move != Vec3(0.0f) || yaw != 0.0f || pitch != 0.0f) {
            s.world->moveCamera(move, yaw, pitch);
        }
        // Runs after the input and the camera are set, so that the frame already answers to them.
        engine.runFrame();
        if (!writeFrame(s, frames, frame)) {
            return 1;
        }
    }
    return 0;
}

int runHeadless(RunSession& s, const AppOptions& o, const std::optional<std::string>& script) {
    Engine& engine = s.engine();
    const std::filesystem::path frames = o.framesDir;
    if (script) {
        // A script decides the run's length itself; the seconds are not used then.
        return s.runScript(*script, frames);
    }
    // Counts 60 frames for each second asked for, and drops a fraction: 2.5 seconds give 150
    // frames, and less than a sixtieth of a second gives none.
    const int count = static_cast<int>(o.seconds * 60.0);
    for (int i = 0; i < count; ++i) {
        engine.runFrame();
        if (!writeFrame(s, frames, i)) {
            return 1;
        }
    }
    return 0;
}

} // namespace

// Returns 2 when the run cannot start, as the script cannot be read or the session cannot be
// built, and 1 when a frame cannot be written. Otherwise the code comes from the loop or the
// script.
int runApp(const AppOptions& o) {
    std::optional<std::string> script;
    if (!o.script.empty()) {
        // Read before the session is built, so that an unreadable script ends the run before that
        // work is done.
        Result<std::string> text = readWholeFile(o.script);
        if (!text) {
            std::fprintf(stderr, "flowlens run: cannot read the script %s (%s)\n", o.script.c_str(),
                         text.error().c_str());
            return 2;
        }
        script = std::move(text).value();
    }
    const bool wantWindow = !o.headless && displayAvailable();
    RunSession s;
    if (const Status built = s.build(o, wantWindow); !built) {
        std::fprintf(stderr, "flowlens run: %s\n", built.error().c_str());
        return 2;
    }
    // A display was announced but no window came of it, so the run starts over without one. The
    // copy has `headless` set, which makes `wantWindow` false in the second call, so this cannot
    // repeat. The script is read again, and this session lives on until the inner run returns.
    if (wantWindow && !s.canRender()) {
        std::fprintf(stderr, "flowlens run: no window (%s); running headless\n",
                     s.renderError().c_str());
        AppOptions headless = o;
        headless.headless = true;
        return runApp(headless);
    }
    // Only a warning: a headless run can go on without rendering, for example for a script that
    // takes no pictures.
    if (!wantWindow && !s.renderError().empty()) {
        std::fprintf(stderr, "flowlens run: frames cannot be rendered: %s\n",
                     s.renderError().c_str());
    }
    // Loaded at once rather than with the first frame, because the window's loop passes the
    // engine's scene to the pointer before it runs a frame.
    s.engine().loadSceneNow(kMainMenuScene);
    const int code = wantWindow ? runWindow(s, o, script) : runHeadless(s, o, script);
    // Comes after the loop but while the session still exists, and also when the run ended with an
    // error code.
    if (o.reportResources) {
        s.reportResources(stdout);
    }
    return code;
}

} // namespace flowlens
