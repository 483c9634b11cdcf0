/*
 * Runs whole engine frames to check that a slider drives an animator's speed with inverted sign,
 * that pausing holds the speed at zero, and that a label shows a slider's value as text. Slider
 * changes are checked after a frame has run, whereas the pause call acts at once.
 */
#include "animation/AnimatorManagement.h"
#include "marker/SliderValue.h"
#include "platform/engine/Engine.h"
#include "platform/ui/Text.h"

#include <gtest/gtest.h>

using namespace flowlens;

namespace {

// The engine must stay the first member: the references below it point into its scene and are
// initialized in declaration order. The constructor body runs after them, so slider and management
// already exist there.
struct AnimatorScene {
    AnimatorScene() {
        // Includes negative values, so that both signs can be tested.
        slider.setRange(-10.0f, 10.0f);
        management.animationSpeed = Handle<Slider>(slider);
    }
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    Slider& slider = scene.createObject("animationSpeedSlider").addComponent<Slider>();
    SceneObject& dataset = scene.createObject("Dataset");
    Animator& animator = dataset.addComponent<Animator>();
    AnimatorManagement& management = dataset.addComponent<AnimatorManagement>();

    float speed() const { return animator.getFloat("AnimationSpeed"); }
};

} // namespace

TEST(AnimatorManagement, PassesTheSliderValueWithItsSignInverted) {
    AnimatorScene s;
    s.slider.setValue(1.5f);
    s.engine.runFrame();
    // The test never assigns this reference; the component has found the Animator on its own
    // object by the end of the first frame.
    EXPECT_EQ(s.management.animator.get(), &s.animator);
    EXPECT_EQ(s.speed(), -1.5f);
    s.slider.setValue(-2.0f);
    s.engine.runFrame();
    EXPECT_EQ(s.speed(), 2.0f);
}

TEST(AnimatorManagement, PauseSetsZeroAndKeepsItUntilResumed) {
    AnimatorScene s;
    s.slider.setValue(1.5f);
    // Brings the speed to -1.5 first, so that the zero below must come from the pause call.
    s.engine.runFrame();
    s.management.OnPauseAnimation();
    EXPECT_FALSE(s.management.animationOn);
    EXPECT_EQ(s.speed(), 0.0f);
    s.slider.setValue(3.0f);
    // While paused, frames ignore the new slider value of 3.
    s.engine.runFrames(3);
    EXPECT_EQ(s.speed(), 0.0f);

    // Resuming sets 0 as well; the next frame passes −v again.
    s.management.OnPauseAnimation();
    EXPECT_TRUE(s.management.animationOn);
    EXPECT_EQ(s.speed(), 0.0f);
    s.engine.runFrame();
    EXPECT_EQ(s.speed(), -3.0f);
}

TEST(AnimatorManagement, WithoutAnAnimatorEveryFrameLogsTheEmptyReference) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    Slider& slider = scene.createObject("s").addComponent<Slider>();
    auto& management = scene.createObject("Dataset").addComponent<AnimatorManagement>();
    management.animationSpeed = Handle<Slider>(slider);
    engine.runFrames(2);
    // One line per frame: the failure in the first frame does not stop the component from running
    // in the second.
    EXPECT_EQ(engine.log().texts().size(), 2u);
}

TEST(SliderValue, ShowsTheValueInTheDefaultNumberText) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    Slider& slider = scene.createObject("animationSpeedSlider").addComponent<Slider>();
    slider.setRange(0.0f, 100.0f);
    SceneObject& label = scene.createObject("speedText");
    Text& text = label.addComponent<Text>();
    // Only the slider is assigned; the output goes to the Text on the same object.
    label.addComponent<SliderValue>().slider = Handle<Slider>(slider);

    // Whole numbers show no decimal point, and 33.3f appears in short form, not with the digits of
    // its inexact binary value.
    const struct {
        float value;
        const char* shown;
    } cases[] = {{0.5f, "0.5"}, {2.0f, "2"}, {0.0f, "0"}, {33.3f, "33.3"}, {0.1f, "0.1"}};
    for (const auto& c : cases) {
        slider.setValue(c.value);
        engine.runFrame();
        EXPECT_EQ(text.text, c.shown);
    }
}
