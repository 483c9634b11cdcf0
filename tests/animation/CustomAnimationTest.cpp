#include "animation/CustomAnimation.h"
#include "platform/assets/TimeStepData.h"
#include "tests/animation/AnimationFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace flowlens;
using namespace flowlens::test;

namespace {

// The base class is built first, so the engine, slider and container exist before the component is
// added and its two handles are pointed at them. Nothing is collected here: each test chooses when
// to arm the player.
struct Player : AnimationScene {
    explicit Player(int steps, double frameStep = 1.0 / 60.0)
        : AnimationScene(steps, frameStep),
          anim(scene.createObject("Animation").addComponent<CustomAnimation>()) {
        anim.dataset = Handle<SceneObject>(container);
        anim.fpsSlider = Handle<Slider>(slider);
    }
    CustomAnimation& anim;
};

std::vector<std::string> repeated(const std::string& line, int count) {
    return std::vector<std::string>(static_cast<std::size_t>(count), line);
}

} // namespace

TEST(CustomAnimation, LogsNotAnimatingInEveryFrameUntilArmed) {
    Player p(3);
    p.run(3);
    EXPECT_EQ(p.engine.log().texts(), repeated("Not animating", 3));
    // Nothing was collected, so nothing was hidden either.
    EXPECT_EQ(p.visibleStep(), kSeveral);

    p.engine.log().clear();
    p.anim.updateAnimation();
    p.run(2);
    // The two lines come from the collection alone; the two armed frames after it add nothing.
    EXPECT_EQ(p.engine.log().texts(), (std::vector<std::string>{"timesteps 3", "shapes size 3"}));
}

TEST(CustomAnimation, CollectionHidesEveryStepAndArmsFromStepZero) {
    Player p(4);
    // A value that collection would not produce itself, so the check below can tell a kept
    // schedule from a reset one.
    p.anim.nextFrame = 7.5f;
    p.anim.updateAnimation();
    EXPECT_EQ(p.visibleStep(), kNone);
    EXPECT_TRUE(p.anim.animate);
    EXPECT_EQ(p.anim.NumberOfTimesteps, 4);
    ASSERT_EQ(p.anim.shapes.size(), 4u);
    EXPECT_EQ(p.anim.i, 0);
    // The step to hide starts as the last index, 4 - 1 = 3, as if the sequence had just wrapped
    // round to step 0.
    EXPECT_EQ(p.anim.previous, 3);
    EXPECT_EQ(p.anim.nextFrame, 7.5f); // kept
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(p.anim.shapes[static_cast<std::size_t>(k)].get(), &p.container.child(k));
    }
    // A second collection logs its pair again and starts over.
    p.anim.updateAnimation();
    EXPECT_EQ(p.engine.log().texts(), (std::vector<std::string>{"timesteps 4", "shapes size 4",
                                                                "timesteps 4", "shapes size 4"}));
}

TEST(CustomAnimation, AtSpeedZeroShowsNothingAndTheFirstFrameAboveZeroStepsAtOnce) {
    Player p(3);
    p.slider.setValue(0.0f);
    p.anim.updateAnimation();
    EXPECT_EQ(p.run(30), std::vector<int>(30, kNone));
    // The schedule still stands at 0, which no frame time is below, so the first frame with a
    // positive speed is already due.
    EXPECT_EQ(p.anim.nextFrame, 0.0f);
    p.slider.setValue(1.0f);
    EXPECT_EQ(p.run(1), std::vector<int>{0});
}

TEST(CustomAnimation, ZeroFreezesNegativeHoldsAndRaisingStepsAtOnce) {
    Player p(3);
    p.anim.updateAnimation();
    EXPECT_EQ(p.run(1), std::vector<int>{0});
    // The next due time counts from the time of the frame that stepped: one second later at speed
    // 1.
    EXPECT_FLOAT_EQ(p.anim.nextFrame, p.engine.time() + 1.0f);

    // Negative: the step stays and the schedule is kept.
    p.slider.setValue(-2.0f);
    const float scheduled = p.anim.nextFrame;
    // 120 frames are two seconds, well past the due time one second after the first step, yet step
    // 0 stays.
    EXPECT_EQ(p.run(120), std::vector<int>(120, 0));
    EXPECT_EQ(p.anim.nextFrame, scheduled);
    // The due time passed meanwhile, so a positive speed steps in its first frame.
    p.slider.setValue(1.0f);
    EXPECT_EQ(p.run(1), std::vector<int>{1});

    // Zero: frozen, and the schedule is cleared so that raising it steps at once.
    p.slider.setValue(0.0f);
    EXPECT_EQ(p.run(10), std::vector<int>(10, 1));
    EXPECT_EQ(p.anim.nextFrame, 0.0f);
    p.slider.setValue(1.0f);
    EXPECT_EQ(p.run(1), std::vector<int>{2});
}

// The fraction of the slider value is dropped and the result is at least 1: 2.99 gives 2 steps per
// second, or 0.5 s apart, and 0.5 gives 1. Each case gets a new player, so no schedule carries
// over.
TEST(CustomAnimation, StepsWholeStepsPerSecondFromTheSliderValue) {
    struct Case {
        float v;
        float interval; // seconds between steps
    };
    const Case cases[] = {{0.5f, 1.0f},  {1.0f, 1.0f},  {1.9f, 1.0f}, {2.0f, 0.5f},
                          {2.99f, 0.5f}, {4.0f, 0.25f}, {10.0f, 0.1f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        Player p(5);
        p.slider.setValue(c.v);
        p.anim.updateAnimation();
        // 181 frames cover the times 0 to 3 s with both ends included.
        const std::vector<float> times = p.stepTimes(60 * 3 + 1);
        ASSERT_GE(times.size(), 3u);
        EXPECT_EQ(times.front(), 0.0f); // the first frame steps
        for (std::size_t k = 1; k < times.size(); ++k) {
            // Scheduled from the frame time, resumed in the first frame at or after it.
            EXPECT_GE(times[k] - times[k - 1], c.interval - 1e-5f);
            // A due time that rounds just above a frame's time waits for the next frame.
            EXPECT_LE(times[k] - times[k - 1], c.interval + 1.0f / 60.0f + 1e-5f);
        }
        // Bounds for steps that are all on time and steps that are all one frame late. At speed 4
        // that is 12 + 1 = 13 at most, and 3 / 0.2667 = 11.25, cut to 11, plus 1 = 12 at least.
        EXPECT_LE(times.size(), static_cast<std::size_t>(std::lround(3.0f / c.interval)) + 1);
        EXPECT_GE(times.size(), static_cast<std::size_t>(3.0f / (c.interval + 1.0f / 60.0f)) + 1);
    }
}

TEST(CustomAnimation, HighSpeedsStepAtMostOncePerFrameAndAtMostAHundredTimesASecond) {
    {
        Player p(7);
        p.slider.setValue(150.0f);
        p.anim.updateAnimation();
        // Even at the cap the interval of 0.01 s is shorter than a frame of about 0.0167 s, so
        // every frame is due and takes exactly one step: frame 8 shows step 1.
        const std::vector<int> seen = p.run(120);
        for (std::size_t f = 0; f < seen.size(); ++f) {
            EXPECT_EQ(seen[f], static_cast<int>(f % 7)) << "frame " << f;
        }
    }
    {
        // A millisecond clock shows the cap of 100 steps per second.
        Player p(7, 1.0 / 1000.0);
        p.slider.setValue(150.0f);
        p.anim.updateAnimation();
        const std::vector<float> times = p.stepTimes(2000);
        ASSERT_GE(times.size(), 2u);
        for (std::size_t k = 1; k < times.size(); ++k) {
            EXPECT_GE(times[k] - times[k - 1], 0.01f - 1e-5f);
        }
        // Two seconds at 10 ms per step give about 200 changes. If rounding made each step wait
        // one more tick, 11 ms apart, about 182 would remain, still above the lower bound.
        EXPECT_LE(times.size(), 201u);
        EXPECT_GE(times.size(), 180u);
    }
}

TEST(CustomAnimation, WrapsFromTheLastStepToTheFirstHidingTheLast) {
    Player p(3);
    p.slider.setValue(100.0f);
    p.anim.updateAnimation();
    EXPECT_EQ(p.run(7), (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
    // After a step, i is the index to show next and previous the one now visible.
    EXPECT_EQ(p.anim.i, 1);
    EXPECT_EQ(p.anim.previous, 0);
}

// The step to hide and the step to show are the same object here, so hiding it after showing it
// would leave nothing visible.
TEST(CustomAnimation, OneTimeStepStaysVisibleAtEveryStep) {
    Player p(1);
    p.slider.setValue(100.0f);
    p.anim.updateAnimation();
    EXPECT_EQ(p.run(5), std::vector<int>(5, 0));
    EXPECT_EQ(p.anim.i, 0);
    EXPECT_EQ(p.anim.previous, 0);
}

TEST(CustomAnimation, LateFramesDelayTheFollowingStepsInsteadOfCatchingUp) {
    Player p(4);
    p.slider.setValue(10.0f);
    p.anim.updateAnimation();
    EXPECT_EQ(p.run(1), std::vector<int>{0});
    // One second without frames: the next frame takes one step, not ten.
    dynamic_cast<SimulatedClock&>(p.engine.clock()).skipTicks(60);
    EXPECT_EQ(p.run(1), std::vector<int>{1});
    // The schedule restarts from the late frame's own time, so the missed second is not made up.
    EXPECT_FLOAT_EQ(p.anim.nextFrame, p.engine.time() + 0.1f);
}

TEST(CustomAnimation, TheFrameTaskStepsOncePerSecondAtHalfSpeedAndIdlesAtZero) {
    Player p(3);
    p.slider.setValue(0.5f);
    // One frame runs before the start, so the task begins in an engine that is already running;
    // its log line is cleared to leave only the collection's pair.
    p.engine.runFrame();
    p.engine.log().clear();
    p.anim.StartAnimation();
    EXPECT_EQ(p.engine.log().texts(), (std::vector<std::string>{"timesteps 3", "shapes size 3"}));
    EXPECT_FALSE(p.anim.animate); // the per-frame stepping stays off
    EXPECT_EQ(p.visibleStep(), kNone);

    const float started = p.engine.time();
    const std::vector<float> times = p.stepTimes(60 * 4);
    ASSERT_EQ(times.size(), 4u);
    for (std::size_t k = 0; k < times.size(); ++k) {
        // The task waits before it steps, so the changes fall about 1, 2, 3 and 4 seconds after
        // the start, unlike the per-frame hook, which steps in its first frame.
        EXPECT_NEAR(times[k] - started, static_cast<float>(k + 1), 1.0f / 60.0f + 1e-4f);
    }
    EXPECT_EQ(p.visibleStep(), 0); // 0, 1, 2, 0
    p.engine.log().clear();

    p.slider.setValue(0.0f);
    // 61 frames are just over one second, enough for a wait begun at the old speed to run out
    // before the held step is read.
    p.run(61); // the one-second wait that is running still ends with a step
    const int held = p.visibleStep();
    EXPECT_EQ(p.run(120), std::vector<int>(120, held));
    // Raised again, it steps after 1 / n seconds (plus the idle wait of 0.01 s at most).
    const float raised = p.engine.time();
    p.slider.setValue(4.0f);
    const std::vector<float> again = p.stepTimes(60);
    ASSERT_FALSE(again.empty());
    // The idle wait of 0.01 s, one interval of 0.25 s at speed 4 and two frames for rounding:
    // about 0.29 s in all.
    EXPECT_LE(again.front() - raised, 0.01f + 0.25f + 2.0f / 60.0f);
    // "Not animating" lines come from the per-frame hook only.
    for (const std::string& line : p.engine.log().texts()) {
        EXPECT_EQ(line, "Not animating");
    }
}

TEST(CustomAnimation, AContainerWithoutChildrenShowsAndLogsNothingMore) {
    Player p(0);
    p.slider.setValue(5.0f);
    p.anim.updateAnimation();
    p.anim.StartAnimation();
    p.run(90);
    p.slider.setValue(0.0f);
    p.run(30);
    EXPECT_EQ(p.engine.log().texts(), (std::vector<std::string>{"timesteps 0", "shapes size 0",
                                                                "timesteps 0", "shapes size 0"}));
    // The task stays alive with nothing to show, at a positive speed as well as at zero.
    EXPECT_EQ(p.anim.runningTaskCount(), 1);
}

TEST(CustomAnimation, AnEmptySliderEndsTheHookWithALoggedError) {
    Player p(2);
    p.anim.fpsSlider.reset();
    p.anim.updateAnimation();
    // Drops the collection's two lines, so that what remains comes from the frames alone.
    p.engine.log().clear();
    p.run(2);
    ASSERT_EQ(p.engine.log().texts().size(), 2u);
    EXPECT_NE(p.engine.log().texts()[0].find("reference is empty"), std::string::npos);
    EXPECT_EQ(p.visibleStep(), kNone);
}

// A handle to an object inside the copied tree is redirected to its counterpart in the copy.
// Otherwise the copy would play the template's time steps.
TEST(CustomAnimation, InstantiationPointsTheCopyAtItsOwnTimeSteps) {
    Player p(2);
    SceneObject& tmpl = p.scene.createTemplate("Dataset");
    SceneObject& steps = tmpl.createChild("Timesteps");
    steps.createChild("a");
    steps.createChild("b");
    auto& anim = tmpl.addComponent<CustomAnimation>();
    anim.dataset = Handle<SceneObject>(steps);
    anim.fpsSlider = Handle<Slider>(p.slider);

    SceneObject& copy = p.scene.instantiate(tmpl, nullptr);
    auto* copied = copy.getComponent<CustomAnimation>();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->dataset.get(), &copy.child(0));
    EXPECT_EQ(copied->fpsSlider.get(), &p.slider); // outside the copied tree: kept
}

TEST(CustomAnimation, PausedHoldsTheStepInBothWaysOfPlayingWithoutTouchingTheSlider) {
    for (const bool task : {false, true}) {
        SCOPED_TRACE(task ? "frame task" : "per-frame stepping");
        Player p(3);
        p.slider.setValue(10.0f);
        p.engine.runFrame();
        if (task) {
            p.anim.StartAnimation();
        } else {
            p.anim.updateAnimation();
        }
        p.run(30);
        p.anim.paused = true;
        // Speed 10 means 0.1 s, or six frames, between steps; seven frames let a wait that is
        // already running end.
        p.run(7); // a step already waited for may still land
        const int held = p.visibleStep();
        EXPECT_EQ(p.run(60), std::vector<int>(60, held));
        EXPECT_EQ(p.slider.value(), 10.0f);
        p.anim.paused = false;
        const auto after = p.run(12);
        // Twelve frames are 0.2 s, about two steps, and three steps are needed to come back to the
        // held one. At least one frame must therefore show another step.
        EXPECT_NE(std::count(after.begin(), after.end(), held), 12);
    }
}

namespace {

// A window of steps read by ranges whose steps arrive when the test says.
class ScriptedWindow final : public StepWindowControl {
public:
    std::set<std::size_t> ready;
    std::vector<std::size_t> shown;
    std::vector<std::size_t> wanted;

    bool stepReady(std::size_t step) const override { return ready.count(step) != 0; }
    void stepShown(std::size_t step) override { shown.push_back(step); }
    void stepWanted(std::size_t step) override { wanted.push_back(step); }
};

std::shared_ptr<ScriptedWindow> readByRanges(AnimationScene& scene) {
    auto window = std::make_shared<ScriptedWindow>();
    for (int k = 0; k < scene.container.childCount(); ++k) {
        auto& data = scene.container.child(k).addComponent<TimeStepData>();
        data.index = static_cast<std::size_t>(k);
        data.window = window;
    }
    return window;
}

} // namespace

TEST(CustomAnimation, AStepNotReadYetHoldsTheShownOneUntilItArrives) {
    for (bool frameTask : {false, true}) {
        SCOPED_TRACE(frameTask ? "frame task" : "per-frame stepping");
        Player p(4);
        const auto window = readByRanges(p);
        window->ready = {0, 1, 3};
        p.slider.setValue(10.0f); // a step every 6 frames at 60 frames per second
        if (frameTask) {
            p.anim.StartAnimation();
        } else {
            p.anim.updateAnimation();
        }
        const std::vector<int> seen = p.run(40);
        // Steps 0 and 1 as usual; then step 2 is due but not there: step 1 stays on screen.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 2), 0);
        EXPECT_EQ(seen.back(), 1);
        EXPECT_EQ(p.anim.waitingFor(), 2);
        EXPECT_EQ(window->wanted.back(), 2u);
        EXPECT_EQ(window->shown.back(), 1u);

        // It arrives: shown in the next frame, and the steps go on at the slider's speed.
        window->ready.insert(2);
        EXPECT_EQ(p.run(2).back(), 2);
        EXPECT_EQ(p.anim.waitingFor(), -1);
        const std::vector<int> after = p.run(7);
        EXPECT_EQ(after.back(), 3);
    }
}
