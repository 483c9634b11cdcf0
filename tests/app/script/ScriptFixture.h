/*
 * Gives script tests an engine whose services are plain fixture members and a scene that reports
 * what happens to it. A test passes script text to run(); the runner drives the engine, listeners
 * and probes in the scene write to the engine's log, and the test then reads the result, the log,
 * the scene or a service. The input probe keeps its own list, one line a frame, read through
 * probeFrames(). Engine and runner last as long as the fixture, so a loaded scene carries over
 * from one run() to the next.
 */
#pragma once
// A small authored scene for the script runner: a button "b" whose click sets the text of
// "label", a dropdown, a slider, a toggle, a draggable "handle", a status line, a prompt, legend
// labels, and probes that record what the input service shows each frame.
#include "app/script/ScriptRunner.h"
#include "platform/backends/simulated_ar/SimulatedArWorld.h"
#include "platform/engine/Camera.h"
#include "platform/services/Screen.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/DragHandler.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toggle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace flowlens::test {

// Writes every drag event it gets into the log.
class DragProbe : public ComponentOf<DragProbe>, public DragHandler {
public:
    void onBeginDrag(Vec2 p) override { log().plain("begin " + point(p)); }
    void onDrag(Vec2 p, Vec2 d) override { log().plain("drag " + point(p) + " by " + point(d)); }
    void onEndDrag(Vec2 p) override { log().plain("end " + point(p)); }

private:
    // Default stream formatting drops trailing zeros, so (25, -12.5) becomes "25,-12.5". The drag
    // test builds its expected lines in the same format, and the two must change together.
    static std::string point(Vec2 p) {
        std::ostringstream s;
        s << p.x << "," << p.y;
        return s.str();
    }
};

// Records, every frame, the touches and the back key as components see them.
class InputProbe : public ComponentOf<InputProbe> {
public:
    std::shared_ptr<std::vector<std::string>> frames = std::make_shared<std::vector<std::string>>();
    // One entry a frame: the touch count, then the place of a single finger or the distance
    // between two. A pinch frame reads "2 apart 300", a frame without touches "0".
    void update() override {
        const Input& in = engine().input();
        std::ostringstream s;
        s << in.touchCount();
        if (in.touchCount() == 2) {
            s << " apart " << glm::length(in.touch(1).position - in.touch(0).position);
        } else if (in.touchCount() == 1) {
            s << " at " << in.touch(0).position.x << "," << in.touch(0).position.y;
        }
        if (in.keyDown(Key::Escape)) {
            s << " escape down";
        }
        frames->push_back(s.str());
    }
};

// Sets its text to "finished" once a thread started by begin() has finished, as a download's
// completion would.
class WorkerProbe : public ComponentOf<WorkerProbe> {
public:
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::thread> worker;
    bool reported = false;
    void begin() {
        // The thread gets its own copy of the shared pointer and not `this`, so it touches no
        // engine object. Text and log are changed in update(), on the thread that runs the frames.
        auto flag = done;
        worker = std::make_shared<std::thread>([flag] {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            flag->store(true);
        });
    }
    void update() override {
        // The flag stays true once set; `reported` limits the text and the log line to the first
        // frame that sees it.
        if (!reported && done->load()) {
            reported = true;
            sceneObject().getComponent<Text>()->setText("finished");
            log().plain("worker finished");
        }
    }
    // Destroying a std::thread that is still joinable ends the program, so a scene dropped early
    // waits here for the rest of the 40 ms.
    ~WorkerProbe() override {
        if (worker && worker->joinable()) {
            worker->join();
        }
    }
};

// Answers from the stored mode and looks at no real network: Offline is not reachable, Auto and
// Online both count as a local network.
class FixedReachability final : public Reachability {
public:
    NetworkReachability reachable() const override {
        return m_mode == ReachabilityMode::Offline
                   ? NetworkReachability::NotReachable
                   : NetworkReachability::ReachableViaLocalAreaNetwork;
    }
    ReachabilityMode mode() const override { return m_mode; }
    void setMode(ReachabilityMode mode) override { m_mode = mode; }

private:
    ReachabilityMode m_mode = ReachabilityMode::Auto;
};

inline void buildTestScene(Scene& scene) {
    scene.createObject("Main Camera").addComponent<Camera>();
    SceneObject& canvas = scene.createObject("mainCanvas");
    canvas.addComponent<Canvas>();
    canvas.addComponent<RectTransform>();

    auto element = [&](SceneObject& parent, const char* name) -> SceneObject& {
        SceneObject& o = parent.createChild(name);
        o.addComponent<RectTransform>();
        return o;
    };
    element(canvas, "statusText").addComponent<Text>().text = "Searching for the marker";
    element(canvas, "label").addComponent<Text>().text = "not clicked";

    SceneObject& b = element(canvas, "b");
    Button& button = b.addComponent<Button>();
    // The caption is a child and the button object has no Text itself, so expect-text on b has to
    // look below it to find "Press".
    element(b, "caption").addComponent<Text>().text = "Press";
    button.onClick.addListener([&scene] {
        scene.findIncludingInactive("label")->getComponent<Text>()->setText("clicked");
        scene.engine().log().plain("clicked b");
    });

    Dropdown& dropdown = element(canvas, "dropdownObject").addComponent<Dropdown>();
    dropdown.addOptions({"Select dataset", "alpha", "beta"});
    dropdown.onValueChanged.addListener(
        [&scene](int i) { scene.engine().log().plain("selected " + std::to_string(i)); });

    Slider& slider = element(canvas, "xPos").addComponent<Slider>();
    slider.setRange(-1.0f, 1.0f);
    slider.onValueChanged.addListener([&scene](float v) {
        std::ostringstream s;
        s << "slid " << v;
        scene.engine().log().plain(s.str());
    });

    Toggle& toggle = element(canvas, "flip").addComponent<Toggle>();
    toggle.onValueChanged.addListener(
        [&scene](bool on) { scene.engine().log().plain(on ? "flip on" : "flip off"); });

    SceneObject& handle = element(canvas, "handle");
    handle.getComponent<RectTransform>()->anchoredPosition = Vec2(100.0f, 200.0f);
    handle.addComponent<DragProbe>();

    SceneObject& prompt = element(canvas, "downloadPrompt");
    prompt.addComponent<Canvas>();
    element(prompt, "downloadPromptText").addComponent<Text>().text = "Save it?";
    // Turning off the parent hides its children while their own flags stay on. That gives the
    // tests both kinds of unreachable object: downloadPrompt by its own flag, downloadYesButton by
    // its ancestor.
    prompt.setActive(false);
    SceneObject& hiddenButton = element(prompt, "downloadYesButton");
    hiddenButton.addComponent<Button>();

    SceneObject& legend = element(canvas, "legend");
    element(legend, "minnumber").addComponent<Text>().text = "0 m/s";
    element(legend, "maxnumber").addComponent<Text>().text = "1.5 m/s";

    SceneObject& info = scene.createObject("info");
    info.addComponent<Canvas>();
    info.setActive(false);

    scene.createObject("probe").addComponent<InputProbe>();
    SceneObject& worker = element(canvas, "worker");
    worker.addComponent<Text>().text = "idle";
    WorkerProbe& probe = worker.addComponent<WorkerProbe>();
    worker.addComponent<Button>().onClick.addListener([&probe] { probe.begin(); });
}

struct ScriptFixture : ::testing::Test {
    ScriptFixture() {
        // Registering stores the builders under their names and loads nothing; there is no scene
        // until a script's scene command.
        engine.registerScene("Test", buildTestScene);
        engine.registerScene(
            "Other", [](Scene& s) { s.createObject("Main Camera").addComponent<Camera>(); });
    }

    ScriptResult run(const std::string& script) { return runner.run(script); }
    // Returns a copy, so a test can note the size before a command and cut out the frames which
    // that command added. The Test scene must be loaded, as Other has no probe.
    std::vector<std::string> probeFrames() {
        auto* probe = engine.scene().findIncludingInactive("probe");
        return *probe->getComponent<InputProbe>()->frames;
    }

    Screen screen{1080, 1920};
    Input input;
    FixedReachability reachability;
    SimulatedArWorld world;
    // Holds plain pointers to the members above. They are declared before the engine and so are
    // destroyed after it.
    Services services = [this] {
        Services s;
        s.screen = &screen;
        s.input = &input;
        s.reachability = &reachability;
        s.ar = &world;
        return s;
    }();
    Engine engine{services};
    std::ostringstream out;
    // The two lists name what print prompts reports: objects of the first as shown or hidden,
    // objects of the second with their text.
    ScriptRunner runner{engine, out, [] {
                            ScriptSettings s;
                            s.promptObjects = {"downloadPrompt"};
                            s.promptTextObjects = {"downloadPromptText"};
                            return s;
                        }()};
};

} // namespace flowlens::test
