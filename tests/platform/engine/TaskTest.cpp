/*
 * Tests coroutine tasks that components start and that the engine resumes as it runs frames. A
 * task waits for a time, for the next frame or for an asynchronous operation; after resuming it
 * records the frame number, time or a count, which the test compares with the frames it ran. Tests
 * run one frame before starting a task, so the first possible resume is in frame 2. Tasks end by
 * returning, by throwing or with the destruction of their component.
 */
#include "platform/engine/Engine.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace flowlens;

namespace {

class Waiter : public ComponentOf<Waiter> {
public:
    std::vector<unsigned long long> resumedInFrames;
    std::vector<float> resumedAtTimes;
    int loops = 1;
    float wait = 0.1f;

    Task waitSeconds() {
        for (int i = 0; i < loops; ++i) {
            co_await seconds(wait);
            resumedInFrames.push_back(engine().frameCount());
            resumedAtTimes.push_back(engine().time());
        }
    }
    // Has no end of its own, so it suits tests in which something outside the task must stop it.
    Task waitFrames() {
        for (;;) {
            co_await nextFrame();
            resumedInFrames.push_back(engine().frameCount());
        }
    }
    Task failAfterAFrame() {
        co_await nextFrame();
        throw FormatError("the task failed");
    }
};

// Stands for work whose end the test decides: it counts as done from the moment the flag is set.
class FakeOperation : public AsyncOperation {
public:
    bool isDone() const override { return done.load(); }
    std::atomic<bool> done{false};
};

} // namespace

TEST(Tasks, SecondsWaitResumesInTheFirstFrameAtOrAfterTheDeadline) {
    Engine engine(Services{}, std::make_unique<SimulatedClock>(1.0 / 60.0));
    Scene& scene = engine.createEmptyScene();
    Waiter& w = scene.createObject("w").addComponent<Waiter>();
    engine.runFrame(); // frame 1, time 0
    // Started at time 0, so the deadline is 0.1. Frame 6 runs at 5/60, about 0.083, which is too
    // early.
    w.startTask(w.waitSeconds());
    engine.runFrames(10);
    // Frame n runs at time (n − 1) / 60: time 0.1 is frame 7.
    ASSERT_EQ(w.resumedInFrames.size(), 1u);
    EXPECT_EQ(w.resumedInFrames[0], 7u);
    EXPECT_GE(w.resumedAtTimes[0], 0.1f);
}

TEST(Tasks, FrameTimesAreCountedWithoutDrift) {
    Engine engine(Services{}, std::make_unique<SimulatedClock>(1.0 / 60.0));
    engine.createEmptyScene();
    // Runs 36000 frames, the last at 35999/60 seconds. Adding 1/60 to a running sum would pile up
    // rounding errors beyond the few units in the last place that the check allows.
    for (int i = 0; i < 60 * 600; ++i) {
        engine.runFrame();
    }
    EXPECT_DOUBLE_EQ(engine.timeExact(), (60.0 * 600 - 1) / 60.0);
}

TEST(Tasks, ZeroWaitAndRepeatedWaitsResumeAtMostOncePerFrame) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    Waiter& w = scene.createObject("w").addComponent<Waiter>();
    // A zero wait still gives up the rest of the frame: three loops resume in frames 2, 3 and 4,
    // not three times in one.
    w.wait = 0.0f;
    w.loops = 3;
    engine.runFrame();
    w.startTask(w.waitSeconds());
    engine.runFrames(3);
    EXPECT_EQ(w.resumedInFrames, (std::vector<unsigned long long>{2, 3, 4}));
}

TEST(Tasks, TasksOfADestroyedComponentNeverResume) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& object = scene.createObject("w");
    Waiter& w = object.addComponent<Waiter>();
    engine.runFrame();
    w.startTask(w.waitFrames());
    engine.runFrames(2);
    EXPECT_EQ(engine.tasks().waitingCount(), 1u);
    // The task would wait forever, so a waiting count of 0 shows that it was dropped with its
    // component.
    scene.destroy(object);
    engine.runFrames(3);
    EXPECT_EQ(engine.tasks().waitingCount(), 0u);
}

TEST(Tasks, TasksRunWhateverTheActiveFlag) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& object = scene.createObject("w");
    Waiter& w = object.addComponent<Waiter>();
    engine.runFrame();
    w.startTask(w.waitFrames());
    // Switched off before the first resume, yet the task must still run in frames 2 and 3.
    object.setActive(false);
    engine.runFrames(2);
    EXPECT_EQ(w.resumedInFrames.size(), 2u);
}

TEST(Tasks, AsyncOperationResumesTheFirstFrameItIsDone) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    struct Loader : ComponentOf<Loader> {
        // Held by shared pointer, so the awaiting task and the test look at the same operation.
        std::shared_ptr<FakeOperation> op = std::make_shared<FakeOperation>();
        int resumed = 0;
        Task run() {
            co_await op;
            ++resumed;
        }
    };
    Loader& l = scene.createObject("l").addComponent<Loader>();
    engine.runFrame();
    l.startTask(l.run());
    engine.runFrames(3);
    EXPECT_EQ(l.resumed, 0);
    // Set between frames; the next frame must both resume the task and let it run to its end,
    // leaving no running task.
    l.op->done = true;
    engine.runFrame();
    EXPECT_EQ(l.resumed, 1);
    EXPECT_EQ(l.runningTaskCount(), 0);
}

TEST(Tasks, AnExceptionEndsTheTaskAndIsLogged) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    Waiter& w = scene.createObject("w").addComponent<Waiter>();
    engine.runFrame();
    // The exception is thrown inside a later runFrame and must not escape from it: its message
    // becomes the single log line and the remaining frames still run.
    w.startTask(w.failAfterAFrame());
    engine.runFrames(3);
    EXPECT_EQ(engine.log().texts(), (std::vector<std::string>{"the task failed"}));
    EXPECT_EQ(w.runningTaskCount(), 0);
}
