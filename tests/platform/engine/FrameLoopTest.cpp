#include "platform/engine/Engine.h"
#include "platform/engine/FrameRenderer.h"
#include "tests/support/Recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace flowlens;
using flowlens::test::Events;
using flowlens::test::Recorder;

namespace {

// Draws nothing; it marks the moment of rendering in the same list the components write to.
class RecordingRenderer : public FrameRenderer {
public:
    explicit RecordingRenderer(std::shared_ptr<Events> events) : m_events(std::move(events)) {}
    void renderFrame(Scene&) override { m_events->push_back("render"); }

private:
    std::shared_ptr<Events> m_events;
};

// Marks where a task resumes. `events` has to be set before the first frame, since `start` runs
// the task at once up to its first `co_await`.
class TaskRecorder : public ComponentOf<TaskRecorder> {
public:
    std::shared_ptr<Events> events;
    void start() override { startTask(run()); }
    Task run() {
        events->push_back("task:begin");
        co_await nextFrame();
        events->push_back("task:next-frame");
        co_await endOfFrame();
        events->push_back("task:end-of-frame");
    }
};

} // namespace

TEST(FrameLoop, HooksRunInFrameOrder) {
    Engine engine;
    auto events = std::make_shared<Events>();
    RecordingRenderer renderer(events);
    engine.setRenderer(&renderer);
    Scene& scene = engine.createEmptyScene();
    scene.createObject("a").addComponent<Recorder>(events, "a");
    scene.createObject("t").addComponent<TaskRecorder>().events = events;
    scene.createObject("b").addComponent<Recorder>(events, "b");
    // Only queued here; it runs when the frame begins, which is why "ui" comes first in the list.
    engine.postUiEvent([&] { events->push_back("ui"); });

    engine.runFrame();
    // "task:begin" sits between the two starts because starts follow the order of creation and the
    // task's first part runs inside its component's `start`.
    EXPECT_EQ(*events,
              (Events{"ui", "a:start", "task:begin", "b:start", "a:update", "b:update", "render"}));
    events->clear();
    engine.runFrame();
    // The task resumes after the updates and then waits for the end of this same frame, so both of
    // its remaining parts fall in the second frame, on either side of "render".
    EXPECT_EQ(*events,
              (Events{"a:update", "b:update", "task:next-frame", "render", "task:end-of-frame"}));
}

// Only the parent is switched off, yet the child's component neither starts nor updates: an
// inactive ancestor is enough. The start is put off, not lost, and comes once, before the first of
// two updates. Switching the parent off again stops the updates, so the list stays at three
// entries.
TEST(FrameLoop, StartWaitsForActiveObjectAndComesBeforeFirstUpdate) {
    Engine engine;
    auto events = std::make_shared<Events>();
    Scene& scene = engine.createEmptyScene();
    SceneObject& parent = scene.createObject("parent");
    parent.setActive(false);
    parent.createChild("child").addComponent<Recorder>(events, "c");
    engine.runFrames(2);
    EXPECT_TRUE(events->empty());
    parent.setActive(true);
    engine.runFrames(2);
    EXPECT_EQ(*events, (Events{"c:start", "c:update", "c:update"}));
    parent.setActive(false);
    engine.runFrame();
    EXPECT_EQ(events->size(), 3u);
}

// "early" is made by a UI event, before the starts of that frame, and joins it in full. "late" is
// made during an update, after the starts, so it waits for the next frame and starts there before
// any update.
TEST(FrameLoop, ComponentsMadeDuringEventsStartThatFrameOthersNextFrame) {
    Engine engine;
    auto events = std::make_shared<Events>();
    Scene& scene = engine.createEmptyScene();
    Recorder& spawner = scene.createObject("spawner").addComponent<Recorder>(events, "spawner");
    bool spawned = false;
    spawner.onUpdate = [&](Recorder& self) {
        // The hook runs in each frame; without this flag the second frame would make another
        // child.
        if (!spawned) {
            spawned = true;
            self.sceneObject().createChild("late").addComponent<Recorder>(events, "late");
        }
    };
    engine.postUiEvent(
        [&] { scene.createObject("early").addComponent<Recorder>(events, "early"); });
    engine.runFrame();
    EXPECT_EQ(*events, (Events{"spawner:start", "early:start", "spawner:update", "early:update"}));
    events->clear();
    engine.runFrame();
    EXPECT_EQ(*events, (Events{"late:start", "spawner:update", "early:update", "late:update"}));
}

TEST(FrameLoop, DeferredDestroyKeepsObjectForTheUpdateAndRemovesItBeforeEndOfFrame) {
    Engine engine;
    auto events = std::make_shared<Events>();
    Scene& scene = engine.createEmptyScene();
    SceneObject& parent = scene.createObject("parent");
    SceneObject& doomed = parent.createChild("doomed");
    doomed.addComponent<Recorder>(events, "doomed");
    Handle<SceneObject> handle(doomed);
    Recorder& destroyer = scene.createObject("destroyer").addComponent<Recorder>(events, "d");
    // Starting values that fail the checks at the end, so a hook or probe that never ran cannot
    // pass unnoticed.
    int childCountInUpdate = -1;
    int childCountAtEndOfFrame = -1;
    bool aliveAtEndOfFrame = true;

    // Runs a given function once the frame it was started in reaches its end, after destroyed
    // objects have been removed.
    class EndOfFrameProbe : public ComponentOf<EndOfFrameProbe> {
    public:
        std::function<void()> probe;
        Task run() {
            co_await endOfFrame();
            probe();
        }
    };
    engine.runFrame();
    // Set only after a first frame, so that everything has started and the destruction falls in
    // the frame being observed.
    destroyer.onUpdate = [&](Recorder&) {
        scene.destroy(doomed);
        childCountInUpdate = parent.childCount();
    };
    EndOfFrameProbe& probe = scene.createObject("probe").addComponent<EndOfFrameProbe>();
    probe.probe = [&] {
        childCountAtEndOfFrame = parent.childCount();
        aliveAtEndOfFrame = static_cast<bool>(handle);
    };
    // Started from a UI event so that the task is already waiting when the update destroys the
    // object, and resumes at the end of that same frame. The parent then counts 1 child during the
    // update and 0 in the probe, and the handle reads as false.
    engine.postUiEvent([&] { probe.startTask(probe.run()); });
    engine.runFrame();
    EXPECT_EQ(childCountInUpdate, 1);
    EXPECT_EQ(childCountAtEndOfFrame, 0);
    EXPECT_FALSE(aliveAtEndOfFrame);
}

// The failing component is not switched off: it is updated, and fails, in both frames, which gives
// two log lines. "good" comes after it and still gets each of its updates.
TEST(FrameLoop, AnExceptionInAHookIsLoggedAndTheOtherHooksRun) {
    Engine engine;
    auto events = std::make_shared<Events>();
    Scene& scene = engine.createEmptyScene();
    scene.createObject("bad").addComponent<Recorder>(events, "bad").throwInUpdate = true;
    scene.createObject("good").addComponent<Recorder>(events, "good");
    engine.runFrames(2);
    EXPECT_EQ(*events, (Events{"bad:start", "good:start", "bad:update", "good:update", "bad:update",
                               "good:update"}));
    ASSERT_EQ(engine.log().lines().size(), 2u);
    EXPECT_EQ(engine.log().lines()[0], (LogLine{LogKind::Plain, "bad failed on purpose"}));
}

TEST(FrameLoop, SceneSwitchDestroysTheWholeOldSceneAfterTheFrame) {
    Engine engine;
    auto events = std::make_shared<Events>();
    Handle<SceneObject> oldObject;
    engine.registerScene("First", [&](Scene& scene) {
        SceneObject& o = scene.createObject("first");
        // `loadScene` only records the request: the hook runs on to "after-request" with its own
        // scene still alive. The switch follows within the same `runFrame`, and the new scene's
        // objects start in the next one.
        o.addComponent<Recorder>(events, "first").onUpdate = [&](Recorder&) {
            engine.loadScene("Second");
            events->push_back("after-request");
        };
        oldObject = Handle<SceneObject>(o);
    });
    engine.registerScene("Second", [&](Scene& scene) {
        scene.createObject("second").addComponent<Recorder>(events, "second");
    });
    engine.loadSceneNow("First");
    engine.runFrame();
    EXPECT_FALSE(oldObject);
    EXPECT_EQ(engine.scene().name(), "Second");
    engine.runFrame();
    EXPECT_EQ(*events, (Events{"first:start", "first:update", "after-request", "second:start",
                               "second:update"}));
    // An unknown name fails at the call itself, not later when the switch would happen.
    EXPECT_THROW(engine.loadScene("Nowhere"), MissingObjectError);
}

// Calls reserved for outside the frame, made from inside one, fail with a message that names
// the call to use instead; the frame goes on over the scene it started with. Under
// AddressSanitizer this also shows that no hook runs on a destroyed scene.
TEST(FrameLoop, CallsReservedForOutsideTheFrameFailInsideItAndSayWhatToCallInstead) {
    struct Case {
        const char* where;
        std::function<void(Engine&)> call;
        const char* expected; // in the logged text
    };
    const Case cases[] = {
        {"start", [](Engine& e) { e.loadSceneNow("Other"); }, "call loadScene(\"Other\") instead"},
        {"update", [](Engine& e) { e.loadSceneNow("Other"); }, "call loadScene(\"Other\") instead"},
        {"update", [](Engine& e) { e.createEmptyScene(); }, "createEmptyScene() was called inside"},
        {"start", [](Engine& e) { e.runFrame(); }, "co_await nextFrame()"},
    };
    for (const Case& c : cases) {
        // A new engine for each case, so the first log line belongs to this case alone.
        Engine engine;
        auto events = std::make_shared<Events>();
        engine.registerScene("Other", [&](Scene&) { events->push_back("other built"); });
        engine.registerScene("Here", [&](Scene& scene) {
            Recorder& first = scene.createObject("first").addComponent<Recorder>(events, "first");
            (std::string(c.where) == "start" ? first.onStart : first.onUpdate) = [&](Recorder&) {
                c.call(engine);
            };
            scene.createObject("second").addComponent<Recorder>(events, "second");
        });
        engine.loadSceneNow("Here");
        engine.runFrames(2);
        EXPECT_EQ(engine.scene().name(), "Here") << c.expected;
        // One update for each of the two frames: the failed call cost the other component nothing.
        EXPECT_EQ(std::count(events->begin(), events->end(), "second:update"), 2) << c.expected;
        EXPECT_EQ(std::count(events->begin(), events->end(), "other built"), 0) << c.expected;
        // Stops here if nothing was logged, since the next check reads the first line.
        ASSERT_FALSE(engine.log().lines().empty()) << c.expected;
        EXPECT_NE(engine.log().lines()[0].text.find(c.expected), std::string::npos)
            << engine.log().lines()[0].text;
    }
}

// The refused call does not reach the caller of `loadSceneNow("Here")`; it leaves one line in the
// log. The scene being built becomes the current one and keeps what was made before the call.
TEST(FrameLoop, ASceneBuilderCannotSwitchTheSceneItBuilds) {
    Engine engine;
    engine.registerScene("Other", [](Scene& scene) { scene.createObject("other"); });
    engine.registerScene("Here", [&](Scene& scene) {
        scene.createObject("before");
        engine.loadSceneNow("Other");
        scene.createObject("after");
    });
    engine.loadSceneNow("Here");
    EXPECT_EQ(engine.scene().name(), "Here");
    EXPECT_NE(engine.scene().find("before"), nullptr);
    ASSERT_EQ(engine.log().lines().size(), 1u);
    EXPECT_NE(engine.log().lines()[0].text.find("inside a scene builder"), std::string::npos);
    // Outside the frame the same call works.
    engine.loadSceneNow("Other");
    EXPECT_EQ(engine.scene().name(), "Other");
}
