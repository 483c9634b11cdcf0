#include "marker/CustomAnimation_2.h"
#include "tests/animation/AnimationFixture.h"

#include <gtest/gtest.h>

using namespace flowlens;
using namespace flowlens::test;

namespace {

struct Player2 : AnimationScene {
    explicit Player2(int steps, float v) : AnimationScene(steps) {
        slider.setValueWithoutNotify(v);
        anim = &scene.createObject("Animation").addComponent<CustomAnimation_2>();
        anim->dataset = Handle<SceneObject>(container);
        anim->fpsSlider = Handle<Slider>(slider);
    }
    CustomAnimation_2* anim;
};

// Checks that consecutive steps lie `wait` apart, resumed in the first frame at or after it.
void expectSpacing(const std::vector<float>& times, float wait) {
    for (std::size_t k = 1; k < times.size(); ++k) {
        EXPECT_GE(times[k] - times[k - 1], wait - 1e-5f) << "step " << k;
        EXPECT_LT(times[k] - times[k - 1], wait + 1.0f / 60.0f + 1e-5f) << "step " << k;
    }
}

} // namespace

TEST(CustomAnimation_2, StartCollectsHidesAndPlaysThirtyTimesTheSpeed) {
    Player2 p(4, 0.1f); // 3 steps per second
    p.engine.runFrame();
    EXPECT_EQ(p.anim->NumberOfTimesteps, 4);
    ASSERT_EQ(p.anim->shapes.size(), 4u);
    EXPECT_EQ(p.anim->shapes[3].get(), &p.container.child(3));
    EXPECT_EQ(p.visibleStep(), kNone);

    const std::vector<float> times = p.stepTimes(60 * 3);
    expectSpacing(times, 1.0f / 3.0f);
    EXPECT_GE(times.size(), 8u);
    EXPECT_LE(times.size(), 9u);
    EXPECT_TRUE(p.engine.log().texts().empty());
}

TEST(CustomAnimation_2, FastSpeedsStepOncePerFrameInOrder) {
    Player2 p(3, 10.0f); // 300 steps per second asked for
    p.engine.runFrame();
    EXPECT_EQ(p.run(7), (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
}

TEST(CustomAnimation_2, OneTimeStepStaysVisible) {
    Player2 p(1, 10.0f);
    p.engine.runFrame();
    EXPECT_EQ(p.run(5), std::vector<int>(5, 0));
}

TEST(CustomAnimation_2, PauseTakesEffectWhenTheCurrentWaitEnds) {
    Player2 p(5, 1.0f / 30.0f); // one step per second
    p.engine.runFrame();        // time 0: the first wait of 1 s begins
    p.run(30);
    p.anim->OnPauseAnimation();
    EXPECT_FALSE(p.anim->animationOn);
    // The wait begun as a stepping one still steps; then the player checks once a second.
    std::vector<float> times = p.stepTimes(60 * 3);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_NEAR(times[0], 1.0f, 1e-4f);

    // Resuming is noticed when the running idle wait ends, up to a second later, and the
    // first step follows one wait (1 s) after that.
    const float resumed = p.engine.time();
    p.anim->OnPauseAnimation();
    times = p.stepTimes(60 * 3);
    ASSERT_FALSE(times.empty());
    EXPECT_GT(times[0] - resumed, 1.0f);
    EXPECT_LE(times[0] - resumed, 2.0f + 2.0f / 60.0f);
}

TEST(CustomAnimation_2, ASpeedNotAboveZeroWaitsAsWhenPaused) {
    for (float v : {0.0f, -1.0f}) {
        SCOPED_TRACE(v);
        Player2 p(3, v);
        p.engine.runFrame(); // time 0: an idle wait of 1 s
        EXPECT_EQ(p.run(90), std::vector<int>(90, kNone));
        p.slider.setValue(1.0f); // at 1.5 s, noticed when the idle wait begun at 1 s ends
        const std::vector<float> times = p.stepTimes(60);
        ASSERT_FALSE(times.empty());
        EXPECT_NEAR(times[0], 2.0f + 1.0f / 30.0f, 1.0f / 60.0f + 1e-4f);
        EXPECT_TRUE(p.engine.log().texts().empty());
    }
}

TEST(CustomAnimation_2, AContainerWithoutChildrenOnlyWaits) {
    Player2 p(0, 10.0f);
    p.run(120);
    EXPECT_TRUE(p.anim->shapes.empty());
    EXPECT_EQ(p.anim->runningTaskCount(), 1);
    EXPECT_TRUE(p.engine.log().texts().empty());
}

TEST(CustomAnimation_2, AMissingContainerEndsTheStartHookWithALoggedError) {
    Player2 p(2, 1.0f);
    p.anim->dataset.reset();
    p.run(3);
    ASSERT_EQ(p.engine.log().texts().size(), 1u);
    EXPECT_EQ(p.anim->runningTaskCount(), 0);
}
