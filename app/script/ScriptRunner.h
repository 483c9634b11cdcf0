#pragma once
// Runs a script against the app as a user would use it: scene switches, frames and waits,
// clicks and other UI actions by scene object name, drags, pinches, the back key, the simulated
// camera, tracking and network, screenshots, printed state and checks. See docs/scripts.md.
//
// Exit codes of a run: 0 every command ran and every check held; 1 a check failed or a command
// could not be carried out (a missing or hidden object, an unregistered scene, ...), the run
// stops there; 2 the script is malformed (nothing has run).
//
// Ownership: the runner refers to the engine, the output stream and the services it is given;
// they must outlive it. Services not given are taken from the engine's (the AR world's controls
// when the engine's AR service offers them, as the simulated world does). Thread: the frame thread
// (the runner runs the frames itself).
#include "app/script/ScriptCommand.h"
#include "platform/core/Result.h"
#include "platform/engine/Engine.h"
#include "platform/services/ArWorldControl.h"
#include "platform/services/Input.h"
#include "platform/services/Reachability.h"

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

struct ScriptResult {
    int exitCode = 0;
    std::string message;
};

// The names the printing commands read and the defaults of the commands.
struct ScriptSettings {
    std::string statusObject = "statusText";
    std::string dropdownObject = "dropdownObject";
    std::vector<std::string> promptObjects = {"downloadPrompt", "deletionPrompt",
                                              "reconnectPrompt"};
    std::vector<std::string> promptTextObjects = {"downloadPromptText", "deletionPromptText"};
    std::string legendObject = "legend";
    std::string legendMinObject = "minnumber";
    std::string legendMaxObject = "maxnumber";
    int dragSteps = 10;
    int pinchSteps = 10;
    // The fingers' distance when a pinch begins (wider when the pinch closes by more).
    float pinchStartSeparation = 200.0f;
    // Real time slept between the frames of wait-until and wait-log, so that worker threads
    // (downloads, file loads) progress while the simulated clock advances.
    std::chrono::milliseconds waitSleep{2};
    // How that time is slept; empty: this thread sleeps. A browser page cannot block its only
    // thread, so it gives the time to the page's event loop instead.
    std::function<void(std::chrono::milliseconds)> sleep;
};

class ScriptRunner {
public:
    // Writes a PNG of the current frame to `file`; a failure says why.
    using Screenshot = std::function<flowlens::Status(const std::string& file)>;

    ScriptRunner(Engine& engine, std::ostream& out, ScriptSettings settings = {});

    void setWorld(ArWorldControl* world) { m_world = world; }
    // The lines of `print tracking`, from the program that assembles the run (it knows the
    // tracker and the truth); without one the line says the run has none.
    void setTrackingReport(std::function<std::vector<std::string>()> report) {
        m_trackingReport = std::move(report);
    }
    void setReachability(Reachability* reachability) { m_reachability = reachability; }
    void setInput(Input* input) { m_input = input; }
    void setScreenshot(Screenshot screenshot) { m_screenshot = std::move(screenshot); }
    // The problems of the current frame's UI layout (nothing leaves the screen, nothing lies over
    // anything else, texts fit, touch targets are a fingertip wide), from the program that draws
    // the UI; none when it is sound.
    using LayoutCheck = std::function<std::vector<std::string>()>;
    void setLayoutCheck(LayoutCheck check) { m_layoutCheck = std::move(check); }

    // Parses the whole script, then runs it command by command.
    ScriptResult run(std::string_view script);
    ScriptResult run(const std::vector<ScriptCommand>& commands);

private:
    // Thrown by a command that fails; run() turns it into exit code 1.
    struct Failure {
        std::string message;
    };

    void execute(const ScriptCommand& c);
    [[noreturn]] void fail(const std::string& message) const;

    Scene& scene() const;
    SceneObject* findObject(const std::string& name) const;
    SceneObject& requireObject(const ScriptCommand& c) const;
    // The object, which must be active in hierarchy, and its component T.
    template <class T> T& requireInteractive(const ScriptCommand& c, const char* kind) const;
    ArWorldControl& world() const;
    Input& input() const;

    // The text shown by an object: its own Text, else the first one below it.
    static const std::string* textOf(const SceneObject& object);
    std::string describeText(const std::string& name) const;

    void runFrame();
    void sleepAndRunFrame();
    Vec2 screenSize() const;
    // Finds `text` in the log from the expect cursor on; moves the cursor past it.
    bool takeLogLine(const std::string& text);

    void print(const ScriptCommand& c);
    void drag(const ScriptCommand& c);
    void pinch(const ScriptCommand& c);

    Engine& m_engine;
    std::ostream& m_out;
    ScriptSettings m_settings;
    ArWorldControl* m_world = nullptr;
    std::function<std::vector<std::string>()> m_trackingReport;
    Reachability* m_reachability = nullptr;
    Input* m_input = nullptr;
    Screenshot m_screenshot;
    LayoutCheck m_layoutCheck;
    std::size_t m_expectCursor = 0;
    std::size_t m_printCursor = 0;
};

} // namespace flowlens
