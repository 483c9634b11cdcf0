/*
 * Puts a TouchRecognition component and a button into a small engine scene and checks the
 * component's pressed flag and log lines. Each test builds its own Tool, so no scene state carries
 * over. The click path needs a frame first, because the start hook connects the button; tests that
 * call methods directly run no frame.
 */
#include "overlap/TouchRecognition.h"
#include "platform/engine/Engine.h"
#include "platform/ui/UiInput.h"

#include <gtest/gtest.h>

namespace flowlens {

struct TouchRecognitionTestAccess {
    static bool pressed(const TouchRecognition& t) { return t.pressed; }
    static void setCoordinates(TouchRecognition& t, float x1, float x2) {
        t.x1 = x1;
        t.x2 = x2;
    }
};

} // namespace flowlens

using namespace flowlens;
using Access = TouchRecognitionTestAccess;

namespace {

struct Tool {
    // Members initialise in declaration order, engine first, since the later ones come from its
    // scene. This body runs after them and before any frame, so the start hook finds the button.
    Tool() { touch.setButton = Handle<Button>(setButton); }
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    Button& setButton = scene.createObject("setButton").addComponent<Button>();
    TouchRecognition& touch = scene.createObject("Touch").addComponent<TouchRecognition>();
};

} // namespace

TEST(TouchRecognition, AClickOfTheSetButtonSetsPressed) {
    Tool t;
    t.engine.runFrame(); // the start hook registers the handler
    EXPECT_FALSE(Access::pressed(t.touch));
    ui::click(t.engine, t.setButton);
    t.engine.runFrame();
    EXPECT_TRUE(Access::pressed(t.touch));
    EXPECT_TRUE(t.engine.log().texts().empty());
}

TEST(TouchRecognition, ButtonPressedSetsPressedWithoutAClick) {
    Tool t;
    t.touch.ButtonPressed();
    EXPECT_TRUE(Access::pressed(t.touch));
}

TEST(TouchRecognition, OperationsWriteTheirLogLines) {
    Tool t;
    t.touch.saveTouch();
    t.touch.Calculate();
    // The length is taken between the two coordinates: 5.5 - 3.0 gives 2.5.
    Access::setCoordinates(t.touch, 3.0f, 5.5f);
    t.touch.Calculate();
    EXPECT_EQ(t.engine.log().texts(),
              (std::vector<std::string>{"saveTouch()", "Length: 0", "Length: 2.5"}));
}

TEST(TouchRecognition, WithoutASetButtonTheStartHookEndsWithALoggedError) {
    Tool t;
    t.touch.setButton.reset();
    t.engine.runFrames(2);
    EXPECT_EQ(t.engine.log().texts().size(), 1u);
}
