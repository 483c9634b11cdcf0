// The page's input as the app takes it: the canvas's touches and mouse, and an AR session's
// fingers, in the frame's pixels of a frame shown letterboxed, handed to the UI pointer and the
// Input service for the next frame.
#include "app/web/PageInput.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "tests/render/ui/UiTestScene.h"

#include <gtest/gtest.h>

#include <functional>

namespace flowlens::web {
namespace {

using Finger = PageInput::Finger;
using TouchEvent = PageInput::TouchEvent;
using XrTouch = WebXrArService::ScreenTouch;

// A 540 x 960 frame shown in a canvas of 1080 x 960 CSS pixels: at scale 1 with 270 pixels of
// black on either side. A button at screen pixels (100, 100), 200 x 80 (origin bottom-left): its
// middle is at canvas (420, 820).
class PageInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        page.setFrameSize(540, 960);
        page.setCanvasSize(1080, 960);
        SceneObject& button = world.element(canvas, "Visualize", {100, 100}, {200, 80});
        button.addComponent<flowlens::Image>();
        button.addComponent<Button>().onClick.addListener([this] { ++clicks; });
    }
    // The page's input handed over, then a frame (the input's snapshot and the UI's events).
    void frame(bool interactive = true) {
        page.apply(world.scene(), pointer, input, interactive);
        input.beginFrame();
        world.engine().runFrame();
    }

    render::testing::UiTestScene world{540, 960};
    SceneObject& canvas = world.canvas("mainCanvas");
    render::ui::UiPointer pointer;
    Input input;
    PageInput page;
    int clicks = 0;
};

TEST_F(PageInputTest, ATapShorterThanAFrameClicksWhereItWasOnTheFrame) {
    page.touch(TouchEvent::Start, {Finger{7, 420, 820, true}});
    page.touch(TouchEvent::End, {Finger{7, 420, 820, true}});
    frame();
    frame();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(input.touchCount(), 0) << "lifted before the frame";

    // On the black beside the frame: no button there.
    page.touch(TouchEvent::Start, {Finger{8, 100, 820, true}});
    page.touch(TouchEvent::End, {Finger{8, 100, 820, true}});
    frame();
    frame();
    EXPECT_EQ(clicks, 1);
}

TEST_F(PageInputTest, TwoFingersAreTwoTouchesAndTheFirstIsThePointer) {
    page.touch(TouchEvent::Start, {Finger{1, 370, 480, true}});
    page.touch(TouchEvent::Start, {Finger{1, 370, 480, false}, Finger{2, 570, 480, true}});
    frame();
    ASSERT_EQ(input.touchCount(), 2);
    // Screen pixels, origin bottom-left: x 100 and 300, y 960 - 480.
    EXPECT_EQ(input.touch(0).position, Vec2(100, 480));
    EXPECT_EQ(input.touch(1).position, Vec2(300, 480));
    EXPECT_TRUE(input.mouseButton());

    page.touch(TouchEvent::Move, {Finger{1, 350, 480, true}, Finger{2, 590, 480, true}});
    frame();
    EXPECT_EQ(input.touch(0).deltaPosition, Vec2(-20, 0)) << "the pinch opens";
    EXPECT_EQ(input.touch(1).deltaPosition, Vec2(20, 0));
    EXPECT_NEAR(input.axis("Mouse X"), -1.0f, 1e-5f) << "the pointer's movement, as a window's";

    // The first finger lifted: the pointer is up; the second stays a touch.
    page.touch(TouchEvent::End, {Finger{1, 350, 480, true}, Finger{2, 590, 480, false}});
    frame();
    EXPECT_FALSE(input.mouseButton());
    ASSERT_EQ(input.touchCount(), 1);
    EXPECT_EQ(input.touch(0).fingerId, 2);
}

TEST_F(PageInputTest, AScriptedRunKeepsItsOwnInputUntilThePageHasSomethingToSay) {
    input.setMouseButton(true);
    input.setLiveTouches({Touch{0, Vec2(10, 10), Vec2(0.0f)}});
    frame(false);
    EXPECT_TRUE(input.mouseButton()) << "the script's press stays";
    EXPECT_EQ(input.touchCount(), 1);

    page.escape(true);
    frame(false);
    EXPECT_TRUE(input.keyDown(Key::Escape));
    EXPECT_FALSE(input.mouseButton()) << "the page's input now";
    page.escape(false);
    frame(false);
    EXPECT_FALSE(input.key(Key::Escape));
}

TEST_F(PageInputTest, TheBackKeyPressedAndLetGoWithinAFrameGoesDown) {
    struct Case {
        const char* what;
        std::function<void(PageInput&)> events;
    };
    const Case cases[] = {
        {"Escape down and up",
         [](PageInput& p) {
             p.escape(true);
             p.escape(true); // the key's repeat
             p.escape(false);
         }},
        {"the browser's back", [](PageInput& p) { p.pressBack(); }},
    };
    for (const Case& c : cases) {
        c.events(page);
        page.apply(world.scene(), pointer, input, false);
        input.beginFrame();
        EXPECT_TRUE(input.keyDown(Key::Escape)) << c.what;
        EXPECT_TRUE(input.key(Key::Escape)) << c.what << ": held in the frame it went down";
        page.apply(world.scene(), pointer, input, false);
        input.beginFrame();
        EXPECT_FALSE(input.key(Key::Escape)) << c.what << ": up in the next frame";
    }
}

TEST_F(PageInputTest, AMouseClickOnTheCanvasClicks) {
    page.mouse(PageInput::MouseEvent::Move, 0, 400, 800);
    page.mouse(PageInput::MouseEvent::Down, 0, 420, 820);
    page.mouse(PageInput::MouseEvent::Up, 0, 420, 820);
    frame();
    frame();
    EXPECT_EQ(clicks, 1);
    page.mouse(PageInput::MouseEvent::Down, 2, 420, 820); // not the primary button
    page.mouse(PageInput::MouseEvent::Up, 2, 420, 820);
    frame();
    frame();
    EXPECT_EQ(clicks, 1);
}

// In a session the layer is 1080 x 1920 and shows the 540 x 960 frame at scale 2: the button's
// middle, the frame's pixel (200, 820) from the top-left, is the layer's (400, 1640), the view's
// normalized point (400 / 540 - 1, 1 - 1640 / 960).
TEST_F(PageInputTest, AFingerInTheSessionTapsWhereItIsOnTheFrame) {
    const Vec2 view(1080, 1920);
    const Vec2 onButton(400.0f / 540.0f - 1.0f, 1.0f - 1640.0f / 960.0f);
    page.xrTouches({XrTouch{3, onButton, true}}, {XrTouch{3, onButton, true}}, view);
    frame();
    EXPECT_TRUE(input.mouseButton());
    ASSERT_EQ(input.touchCount(), 1);
    EXPECT_NEAR(input.touch(0).position.x, 200.0f, 1e-3f);
    EXPECT_NEAR(input.touch(0).position.y, 140.0f, 1e-3f);
    page.xrTouches({XrTouch{3, onButton, false}}, {}, view);
    frame();
    frame();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(input.mouseButton());

    // A finger the session loses without a lift is let go too.
    page.xrTouches({}, {XrTouch{4, Vec2(0.0f), true}}, view);
    frame();
    EXPECT_TRUE(input.mouseButton());
    page.xrTouches({}, {}, view);
    frame();
    EXPECT_FALSE(input.mouseButton());
    EXPECT_EQ(input.touchCount(), 0);
}

} // namespace
} // namespace flowlens::web
