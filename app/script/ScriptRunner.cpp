/*
 * Plays script commands against an engine, one after the other, and stops at the first that fails.
 * run() hands each command to execute(), which acts through the UI helpers, the input service, the
 * AR world or a callback, and runs frames where the command calls for them. Trouble is reported
 * through fail(), whose exception unwinds to run() and becomes a message with the line number.
 * Waits and timeouts are measured on the engine's clock. Two separate cursors into the log
 * remember how far expecting and printing have come.
 */
#include "app/script/ScriptRunner.h"

#include "app/script/ScriptParser.h"
#include "platform/core/Errors.h"
#include "platform/engine/Log.h"
#include "platform/services/ArService.h"
#include "platform/services/Screen.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/DragHandler.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toggle.h"
#include "platform/ui/UiInput.h"

#include <algorithm>
#include <sstream>
#include <thread>

namespace flowlens {

namespace {

// Simulated frame times are whole ticks; the tolerance keeps a wait of 0.5 s from running one
// frame too many because of rounding.
constexpr double kTimeTolerance = 1e-9;
// A clock that does not advance would make a wait run for ever.
constexpr int kMaxFramesWithoutTime = 10000;

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// Goes through a stream because std::to_string would write 30 as 30.000000; this gives "30 s".
std::string seconds(double value) {
    std::ostringstream s;
    s << value << " s";
    return s.str();
}

std::string listOf(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? ", " : "") + quoted(items[i]);
    }
    return out + "]";
}

// Goes depth first and lists a parent before its children. An inactive object ends the descent,
// because everything below it is inactive in the hierarchy as well.
void collectCanvases(const SceneObject& object, std::vector<std::string>& out) {
    if (!object.activeInHierarchy()) {
        return;
    }
    if (object.getComponent<Canvas>()) {
        out.push_back(object.name());
    }
    for (const auto& child : object.children()) {
        collectCanvases(*child, out);
    }
}

} // namespace

ScriptRunner::ScriptRunner(Engine& engine, std::ostream& out, ScriptSettings settings)
    : m_engine(engine), m_out(out), m_settings(std::move(settings)) {}

// The first value of the result tells the outcomes apart: 2 for a script that did not parse, in
// which case nothing has run, 1 for a command that failed while running, and 0 for success.
ScriptResult ScriptRunner::run(std::string_view script) {
    ParsedScript parsed = ScriptParser::parse(script);
    if (!parsed.ok()) {
        return ScriptResult{2, parsed.error};
    }
    return run(parsed.commands);
}

// Commands before the failing one have already taken effect and are not undone.
ScriptResult ScriptRunner::run(const std::vector<ScriptCommand>& commands) {
    for (const ScriptCommand& c : commands) {
        std::string problem;
        try {
            execute(c);
            // Leaves the loop body when the command succeeded, so the code after the handlers is
            // the failure path alone.
            continue;
        } catch (const Failure& f) {
            problem = f.message;
        } catch (const std::exception& e) {
            problem = e.what();
        }
        m_out.flush();
        return ScriptResult{1, "line " + std::to_string(c.line) + ": " + c.source + ": " + problem};
    }
    m_out.flush();
    return ScriptResult{0, "ok: " + std::to_string(commands.size()) + " commands"};
}

// Does not return. Callers count on that when they test a pointer, call this and then use the
// pointer without an else.
void ScriptRunner::fail(const std::string& message) const {
    throw Failure{message};
}

Scene& ScriptRunner::scene() const {
    if (!m_engine.hasScene()) {
        fail("no scene is loaded (start with a scene command)");
    }
    return m_engine.scene();
}

// Gives null both when no scene is loaded and when no object has the name. The waits and prints
// use it because they have to carry on in cases where requireObject() fails the command.
SceneObject* ScriptRunner::findObject(const std::string& name) const {
    return m_engine.hasScene() ? m_engine.scene().findIncludingInactive(name) : nullptr;
}

// Asks for the scene first, so that a missing scene and a missing object get different messages.
// Inactive objects are found too; otherwise `expect-active OBJECT false` could not be checked.
SceneObject& ScriptRunner::requireObject(const ScriptCommand& c) const {
    Scene& s = scene();
    SceneObject* object = s.findIncludingInactive(c.object);
    if (!object) {
        fail("scene " + quoted(s.name()) + " has no object named " + quoted(c.object));
    }
    return *object;
}

// Holds the script to what a user could do: the object must be active together with its ancestors,
// carry a T and be interactable. The tests run in this order, so the message names the first
// obstacle. T needs an `interactable` member; `kind` is its name for the messages.
template <class T>
T& ScriptRunner::requireInteractive(const ScriptCommand& c, const char* kind) const {
    SceneObject& object = requireObject(c);
    if (!object.activeInHierarchy()) {
        fail(quoted(c.object) + " is not active" +
             (object.activeSelf() ? " in the hierarchy (an ancestor is inactive)"
                                  : " (its own flag is off)") +
             ", so the user cannot reach it");
    }
    T* component = object.getComponent<T>();
    if (!component) {
        fail(quoted(c.object) + " is not a " + kind + " (it has no " + kind + " component)");
    }
    if (!component->interactable) {
        fail("the " + std::string(kind) + " " + quoted(c.object) + " is not interactable");
    }
    return *component;
}

ArWorldControl& ScriptRunner::world() const {
    // A world set on the runner goes first; otherwise the engine's AR service is used if it also
    // implements ArWorldControl. The cast gives null for a null service too, so both cases end in
    // the same message.
    ArWorldControl* w = m_world;
    if (!w) {
        w = dynamic_cast<ArWorldControl*>(m_engine.services().ar);
    }
    if (!w) {
        fail("this run has no simulated AR world");
    }
    return *w;
}

Input& ScriptRunner::input() const {
    Input* i = m_input ? m_input : m_engine.services().input;
    if (!i) {
        fail("this run has no input service");
    }
    return *i;
}

// A Text on the object itself goes before one below it, so a button can be named to reach its
// label. The pointer leads into the component and must not be kept across a frame, which may
// change or destroy it.
const std::string* ScriptRunner::textOf(const SceneObject& object) {
    if (const Text* t = object.getComponent<Text>()) {
        return &t->text;
    }
    const auto below = object.getComponentsInChildren<Text>();
    return below.empty() ? nullptr : &below.front()->text;
}

// Does not fail: a missing object and an object without text each give a remark in brackets, so
// the result can go straight into a print or an error message.
std::string ScriptRunner::describeText(const std::string& name) const {
    const SceneObject* object = findObject(name);
    if (!object) {
        return "(no object " + quoted(name) + ")";
    }
    const std::string* text = textOf(*object);
    // Texts can come from the server (a dataset's name in the status line); the terminal gets
    // them escaped, as the log does.
    if (text) {
        return printableText(*text);
    }
    // Appended piece by piece (see HttpServer::start: GCC 12's false -Wrestrict at -O3).
    std::string none = "(";
    none += quoted(name);
    none += " shows no text)";
    return none;
}

void ScriptRunner::runFrame() {
    m_engine.runFrame();
}

// The pause lasts real time, while the waits that call this read their deadlines from the engine's
// clock. A sleep function in the settings takes the place of the thread's own sleep, and a pause
// of 0 skips both.
void ScriptRunner::sleepAndRunFrame() {
    if (m_settings.waitSleep.count() > 0) {
        if (m_settings.sleep) {
            m_settings.sleep(m_settings.waitSleep);
        } else {
            std::this_thread::sleep_for(m_settings.waitSleep);
        }
    }
    m_engine.runFrame();
}

Vec2 ScriptRunner::screenSize() const {
    if (m_engine.hasScreenService()) {
        const Screen& s = m_engine.screen();
        return Vec2(static_cast<float>(s.width()), static_cast<float>(s.height()));
    }
    // Without a screen service a portrait size is assumed, so drags and pinches still have a
    // centre to work from, (540, 960).
    return Vec2(1080.0f, 1920.0f);
}

// Uses up the log as it searches. A match moves the cursor just past that line, so expecting the
// same text twice needs two such lines, and lines passed over on the way cannot be matched later.
// The whole line has to be equal. Without a match the cursor stays, so the search can be repeated
// after the next frame.
bool ScriptRunner::takeLogLine(const std::string& text) {
    const auto& lines = m_engine.log().lines();
    if (m_expectCursor > lines.size()) {
        m_expectCursor = 0; // the log was cleared
    }
    for (std::size_t i = m_expectCursor; i < lines.size(); ++i) {
        if (lines[i].text == text) {
            m_expectCursor = i + 1;
            return true;
        }
    }
    return false;
}

void ScriptRunner::execute(const ScriptCommand& c) {
    switch (c.verb) {
    case ScriptVerb::Scene: {
        if (!m_engine.isSceneRegistered(c.object)) {
            std::string known;
            for (const auto& n : m_engine.sceneNames()) {
                known += (known.empty() ? "" : ", ") + quoted(n);
            }
            fail("scene " + quoted(c.object) +
                 " is not registered (registered: " + (known.empty() ? "none" : known) + ")");
        }
        m_engine.loadScene(c.object);
        runFrame(); // the switch happens at the end of this frame
        return;
    }
    case ScriptVerb::Frames:
        for (int i = 0; i < c.count; ++i) {
            runFrame();
        }
        return;
    case ScriptVerb::Wait: {
        // A wait of 0 runs no frame. If rounding leaves the clock at 0.4999999999 s when 0.5 s
        // were asked for, the tolerance ends the wait there instead of running another frame.
        const double target = m_engine.timeExact() + c.number;
        int stalled = 0;
        while (m_engine.timeExact() + kTimeTolerance < target) {
            const double before = m_engine.timeExact();
            runFrame();
            // Counts frames in a row without progress; a single advance of the clock sets it back
            // to 0.
            stalled = m_engine.timeExact() > before ? 0 : stalled + 1;
            if (stalled > kMaxFramesWithoutTime) {
                fail("the engine's clock does not advance");
            }
        }
        return;
    }
    case ScriptVerb::Click:
        // Here and in the commands below, the frame after the action lets the engine react before
        // the next line looks at the result.
        ui::click(m_engine, requireInteractive<Button>(c, "Button"));
        runFrame();
        return;
    case ScriptVerb::Select: {
        Dropdown& dropdown = requireInteractive<Dropdown>(c, "Dropdown");
        const int entries = static_cast<int>(dropdown.options().size());
        // Entries count from 0, so with 3 entries index 2 is the last. The parser has already
        // refused negative numbers.
        if (c.count >= entries) {
            fail("the dropdown " + quoted(c.object) + " has " + std::to_string(entries) +
                 " entries; there is no entry " + std::to_string(c.count));
        }
        ui::select(m_engine, dropdown, c.count);
        runFrame();
        return;
    }
    case ScriptVerb::Slide:
        ui::slide(m_engine, requireInteractive<Slider>(c, "Slider"), static_cast<float>(c.number));
        runFrame();
        return;
    case ScriptVerb::Toggle:
        ui::toggle(m_engine, requireInteractive<Toggle>(c, "Toggle"), c.on);
        runFrame();
        return;
    case ScriptVerb::Drag:
        drag(c);
        return;
    case ScriptVerb::Pinch:
        pinch(c);
        return;
    case ScriptVerb::Key:
        input().setKey(Key::Escape, c.on);
        runFrame();
        return;
    // This and the next three commands change a setting without running a frame, so several can be
    // combined before a command that does.
    case ScriptVerb::Camera:
        world().setCameraPose(c.position, c.lookAt);
        return;
    case ScriptVerb::Tracking:
        world().setTracking(c.on);
        return;
    case ScriptVerb::Marker:
        if (!world().stopMarker(c.count)) {
            fail("the environment has no marker with database index " + std::to_string(c.count));
        }
        return;
    case ScriptVerb::Network: {
        Reachability* r = m_reachability ? m_reachability : m_engine.services().reachability;
        if (!r) {
            fail("this run has no reachability service");
        }
        r->setMode(c.network == NetworkSetting::Online    ? ReachabilityMode::Online
                   : c.network == NetworkSetting::Offline ? ReachabilityMode::Offline
                                                          : ReachabilityMode::Auto);
        return;
    }
    case ScriptVerb::Screenshot: {
        if (!m_screenshot) {
            fail("this run takes no screenshots (it has no renderer)");
        }
        if (const flowlens::Status taken = m_screenshot(c.object); !taken) {
            fail(taken.error());
        }
        return;
    }
    case ScriptVerb::ExpectLayout: {
        if (!m_layoutCheck) {
            fail("this run has no layout to check (it has no renderer)");
        }
        const std::vector<std::string> problems = m_layoutCheck();
        if (!problems.empty()) {
            const Vec2 screen = screenSize();
            std::string message = "the layout on the " + std::to_string(int(screen.x)) + "x" +
                                  std::to_string(int(screen.y)) + " screen has " +
                                  std::to_string(problems.size()) + " problems:";
            // All problems go into one message, each on its own line, so a single run shows the
            // whole list.
            for (const std::string& problem : problems) {
                message += "\n  " + problem;
            }
            fail(message);
        }
        return;
    }
    case ScriptVerb::Print:
        print(c);
        return;
    case ScriptVerb::ExpectLog:
        if (!takeLogLine(c.text)) {
            const auto& lines = m_engine.log().lines();
            std::string recent;
            const std::size_t from = lines.size() > 10 ? lines.size() - 10 : 0;
            // Lists at most ten lines and none before the cursor, as those were used up by earlier
            // matches. With 50 lines and the cursor at 45, it shows 45 to 49; with the cursor at
            // 12, it shows 40 to 49.
            for (std::size_t i = std::max(from, m_expectCursor); i < lines.size(); ++i) {
                recent += "\n  " + lines[i].text;
            }
            fail("no log line " + quoted(c.text) + " since the previous expect-log" +
                 (recent.empty() ? " (no lines since then)" : "; the latest lines:" + recent));
        }
        return;
    case ScriptVerb::ExpectText: {
        SceneObject& object = requireObject(c);
        const std::string* text = textOf(object);
        if (!text) {
            fail(quoted(c.object) + " shows no text (no Text component on it or below it)");
        }
        if (*text != c.text) {
            fail("the text of " + quoted(c.object) + " is " + quoted(*text) + ", expected " +
                 quoted(c.text));
        }
        return;
    }
    case ScriptVerb::ExpectActive: {
        SceneObject& object = requireObject(c);
        if (object.activeInHierarchy() != c.on) {
            // The object's own flag is named as well: inactive with the flag on means that an
            // ancestor is switched off.
            fail(quoted(c.object) + " is " + (object.activeInHierarchy() ? "active" : "inactive") +
                 " (own flag " + (object.activeSelf() ? "on" : "off") + "), expected " +
                 (c.on ? "active" : "inactive"));
        }
        return;
    }
    case ScriptVerb::ExpectDropdown: {
        SceneObject& object = requireObject(c);
        const Dropdown* dropdown = object.getComponent<Dropdown>();
        if (!dropdown) {
            fail(quoted(c.object) + " is not a Dropdown");
        }
        // Compares whole lists, so the order and the number of entries count as well as their
        // texts.
        if (dropdown->options() != c.entries) {
            fail("the entries of " + quoted(c.object) + " are " + listOf(dropdown->options()) +
                 ", expected " + listOf(c.entries));
        }
        return;
    }
    case ScriptVerb::ExpectScene: {
        // Without a scene the name reads (none), so `expect-scene (none)` holds while nothing is
        // loaded.
        const std::string name = m_engine.hasScene() ? m_engine.scene().name() : "(none)";
        if (name != c.object) {
            fail("the scene is " + quoted(name) + ", expected " + quoted(c.object));
        }
        return;
    }
    case ScriptVerb::WaitUntil: {
        // The text is tested before the deadline, so a text that appears in the last frame still
        // counts and one that is already there costs no frame. Object and text are looked up again
        // on each pass, because a frame may replace either or switch the scene.
        const double deadline = m_engine.timeExact() + c.timeout;
        for (;;) {
            const SceneObject* object = findObject(c.object);
            const std::string* text = object ? textOf(*object) : nullptr;
            if (text && *text == c.text) {
                return;
            }
            if (m_engine.timeExact() + kTimeTolerance >= deadline) {
                // A null text has two causes, no such object or no Text on it; describeText()
                // tells them apart.
                fail("after " + seconds(c.timeout) + " the text of " + quoted(c.object) + " is " +
                     (text ? quoted(printableText(*text)) : describeText(c.object)) +
                     ", still not " + quoted(c.text));
            }
            sleepAndRunFrame();
        }
    }
    case ScriptVerb::WaitActive: {
        // An object the scene does not have (yet) counts as inactive.
        const double deadline = m_engine.timeExact() + c.timeout;
        for (;;) {
            const SceneObject* object = findObject(c.object);
            // This makes `wait-active OBJECT false` succeed at once for a name the scene does not
            // have, whereas `expect-active` fails on a missing object.
            const bool active = object && object->activeInHierarchy();
            if (active == c.on) {
                return;
            }
            if (m_engine.timeExact() + kTimeTolerance >= deadline) {
                fail("after " + seconds(c.timeout) + " " + quoted(c.object) + " is still " +
                     (object ? (active ? "active" : "inactive") : "not in the scene"));
            }
            sleepAndRunFrame();
        }
    }
    case ScriptVerb::WaitLog: {
        const double deadline = m_engine.timeExact() + c.timeout;
        // Shares its cursor with expect-log: a line logged before this command but after the last
        // match ends the wait at once, without a frame.
        while (!takeLogLine(c.text)) {
            if (m_engine.timeExact() + kTimeTolerance >= deadline) {
                fail("no log line " + quoted(c.text) + " within " + seconds(c.timeout));
            }
            sleepAndRunFrame();
        }
        return;
    }
    }
}

// Plays a one-finger drag in two ways at once: as drag events sent to the object and as live
// touches in the input service, kept at the same position. It takes one frame to put the finger
// down, one for each step and one after the release.
void ScriptRunner::drag(const ScriptCommand& c) {
    SceneObject& object = requireObject(c);
    if (!object.activeInHierarchy()) {
        fail(quoted(c.object) + " is not active, so the user cannot drag it");
    }
    // The handler has to sit on the object itself; its ancestors are not searched.
    const bool handles =
        std::any_of(object.components().begin(), object.components().end(), [](const auto& comp) {
            return dynamic_cast<DragHandler*>(comp.get()) != nullptr;
        });
    if (!handles) {
        fail(quoted(c.object) + " takes no drags (no component on it handles drag events)");
    }
    const RectTransform* rect = object.getComponent<RectTransform>();
    // The finger goes down at the object's place on the screen, or in the middle of the screen if
    // it has no RectTransform.
    const Vec2 start = rect ? rect->screenPosition() : screenSize() * 0.5f;
    // The count from the line goes first, then the setting, raised to at least 1 because the loop
    // below divides by it.
    const int steps = c.steps > 0 ? c.steps : std::max(1, m_settings.dragSteps);
    // Unlike in pinch(), a missing input service is no error: the events reach the object without
    // it, and only the touches are left out.
    Input* in = m_input ? m_input : m_engine.services().input;
    // A drag event or a frame may destroy the object, so from here on it is reached through the
    // handle and not through the reference above.
    const Handle<SceneObject> target(object);
    auto finger = [&](std::vector<Touch> touches) {
        if (in) {
            in->setLiveTouches(std::move(touches));
        }
    };
    auto alive = [&]() -> SceneObject& {
        if (!target) {
            // Lifts the finger before failing, so that no touch stays down in the input service.
            finger({});
            fail(quoted(c.object) + " was destroyed during the drag");
        }
        return *target;
    };

    Vec2 pointer = start;
    ui::beginDrag(m_engine, alive(), pointer);
    finger({Touch{0, pointer, Vec2(0.0f)}});
    runFrame();
    for (int i = 1; i <= steps; ++i) {
        // Worked out from the start and not from the previous point, so rounding does not add up
        // and the last step lands on start plus delta. A delta of (100, 0) in 4 steps goes to 25,
        // 50, 75 and 100, and each event carries a move of 25.
        const Vec2 next = start + c.delta * (static_cast<float>(i) / static_cast<float>(steps));
        ui::drag(m_engine, alive(), next, next - pointer);
        pointer = next;
        finger({Touch{0, pointer, Vec2(0.0f)}});
        runFrame();
    }
    ui::endDrag(m_engine, alive(), pointer);
    finger({});
    runFrame();
}

// Exists as touches alone, with no events sent to an object, so it cannot do without an input
// service.
void ScriptRunner::pinch(const ScriptCommand& c) {
    Input& in = input();
    const Vec2 centre = screenSize() * 0.5f;
    const float spread = static_cast<float>(c.number);
    // Keeps the fingers at least 50 pixels apart when they close. For a change of -600, a start
    // setting of 300 is raised to 650, and the pinch ends at 650 - 600 = 50. For a positive change
    // the setting holds as long as it is not below 50 minus the change.
    const float first = std::max(m_settings.pinchStartSeparation, -spread + 50.0f);
    const int steps = c.steps > 0 ? c.steps : std::max(1, m_settings.pinchSteps);
    // Puts the fingers on a level line, half the separation to each side of the centre. Their ids
    // stay 0 and 1 throughout, so each keeps its identity from frame to frame.
    auto place = [&](float separation) {
        const Vec2 half(separation * 0.5f, 0.0f);
        in.setLiveTouches(
            {Touch{0, centre - half, Vec2(0.0f)}, Touch{1, centre + half, Vec2(0.0f)}});
    };
    place(first);
    runFrame();
    for (int i = 1; i <= steps; ++i) {
        place(first + spread * (static_cast<float>(i) / static_cast<float>(steps)));
        runFrame();
    }
    // The frame that follows runs without touches, so the release has been seen before the next
    // command starts.
    in.setLiveTouches({});
    runFrame();
}

// Runs no frame and treats a missing object as something to print, a remark in brackets, not as a
// failed command. Most names come from the settings; only `print text` takes its object from the
// script line.
void ScriptRunner::print(const ScriptCommand& c) {
    switch (c.print) {
    case PrintWhat::Status:
        m_out << "status: " << describeText(m_settings.statusObject) << "\n";
        break;
    case PrintWhat::Tracking:
        if (!m_trackingReport) {
            m_out << "tracking: (this run has no tracking report)\n";
            break;
        }
        for (const std::string& line : m_trackingReport()) {
            m_out << line << "\n";
        }
        break;
    case PrintWhat::Text:
        m_out << "text " << c.object << ": " << describeText(c.object) << "\n";
        break;
    case PrintWhat::Dropdown: {
        const SceneObject* object = findObject(m_settings.dropdownObject);
        const Dropdown* dropdown = object ? object->getComponent<Dropdown>() : nullptr;
        if (!dropdown) {
            m_out << "dropdown: (no dropdown " << quoted(m_settings.dropdownObject) << ")\n";
            break;
        }
        m_out << "dropdown: " << dropdown->options().size() << " entries, selected "
              << dropdown->value() << (dropdown->interactable ? "" : ", locked") << "\n";
        for (std::size_t i = 0; i < dropdown->options().size(); ++i) {
            // The number in brackets is the index a `select` line takes. Entries are escaped for
            // the terminal, like the texts from describeText().
            m_out << "  [" << i << "] " << printableText(dropdown->options()[i]) << "\n";
        }
        break;
    }
    case PrintWhat::Prompts:
        m_out << "prompts:\n";
        for (const std::string& name : m_settings.promptObjects) {
            const SceneObject* object = findObject(name);
            m_out << "  " << name << ": "
                  << (!object                       ? "(missing)"
                      : object->activeInHierarchy() ? "shown"
                                                    : "hidden")
                  << "\n";
        }
        for (const std::string& name : m_settings.promptTextObjects) {
            m_out << "  " << name << ": " << describeText(name) << "\n";
        }
        break;
    case PrintWhat::Legend: {
        m_out << "legend:";
        // A legend object that is not in the scene prints neither word, and the two limits follow
        // all the same.
        if (const SceneObject* legend = findObject(m_settings.legendObject)) {
            m_out << (legend->activeInHierarchy() ? " shown," : " hidden,");
        }
        m_out << " min " << describeText(m_settings.legendMinObject) << ", max "
              << describeText(m_settings.legendMaxObject) << "\n";
        break;
    }
    case PrintWhat::Canvases: {
        std::vector<std::string> names;
        if (m_engine.hasScene()) {
            const Scene& s = m_engine.scene();
            for (int i = 0; i < s.rootCount(); ++i) {
                collectCanvases(s.root(i), names);
            }
        }
        m_out << "canvases:";
        if (names.empty()) {
            m_out << " (none)";
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            m_out << (i ? ", " : " ") << names[i];
        }
        m_out << "\n";
        break;
    }
    case PrintWhat::Log: {
        const auto& lines = m_engine.log().lines();
        // A cursor beyond the end means that the log has become shorter, so printing starts over.
        // Without this the unsigned subtraction below would wrap round to a huge count.
        if (m_printCursor > lines.size()) {
            m_printCursor = 0;
        }
        const std::size_t count = lines.size() - m_printCursor;
        m_out << "log: " << count << (count == 1 ? " new line\n" : " new lines\n");
        for (std::size_t i = m_printCursor; i < lines.size(); ++i) {
            m_out << "  " << (lines[i].kind == LogKind::Error ? "[error] " : "") << lines[i].text
                  << "\n";
        }
        // Moves this cursor alone; the one for expect-log stays where it is, so printing the log
        // takes no lines away from later expectations.
        m_printCursor = lines.size();
        break;
    }
    }
}

} // namespace flowlens
