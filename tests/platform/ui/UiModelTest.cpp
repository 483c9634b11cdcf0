/*
 * Runs the UI components inside a real engine and an empty scene, then compares their state, the
 * notifications they raised and where they are drawn. Simulated user input goes through the ui
 * helpers, which take the engine, and a frame is run before its result is checked; setters called
 * from code on the slider and the rectangles are checked straight away. Listeners write into local
 * variables that outlive the calls raising them, so one comparison covers both how often and in
 * which order they ran.
 */
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/services/Screen.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/DragHandler.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Toggle.h"
#include "platform/ui/UiInput.h"

#include <gtest/gtest.h>

using namespace flowlens;

namespace {

// The members are initialised in declaration order and each needs the one before: services stores
// the address of screen, engine is built from services, and scene refers to an object made by
// engine. Reordering them would read members that do not exist yet. GoogleTest builds a new
// fixture for each test, so no scene objects carry over.
struct UiFixture : ::testing::Test {
    Screen screen{540, 960};
    Services services = [this] {
        Services s;
        s.screen = &screen;
        return s;
    }();
    Engine engine{services};
    Scene& scene = engine.createEmptyScene();
};

} // namespace

TEST_F(UiFixture, DropdownSelectionRules) {
    Dropdown& dropdown = scene.createObject("dropdownObject").addComponent<Dropdown>();
    // The options are added before the listener is attached, so raised holds only what the steps
    // below cause.
    dropdown.addOptions({"Select dataset", "a", "b"});
    std::vector<int> raised;
    dropdown.onValueChanged.addListener([&](int i) { raised.push_back(i); });

    // expectedRaised is the whole history since the listener was attached, not just what this step
    // adds; a step that must stay silent repeats the list of the step before.
    struct Step {
        const char* what;
        std::function<void()> act;
        int expectedValue;
        std::vector<int> expectedRaised;
    };
    // The steps share one dropdown and build on each other, so their order matters: the lock set
    // in the third holds until the last one lifts it.
    const Step steps[] = {
        {"user picks 1", [&] { ui::select(engine, dropdown, 1); }, 1, {1}},
        {"user picks the same entry", [&] { ui::select(engine, dropdown, 1); }, 1, {1}},
        {"locked: user choice ignored",
         [&] {
             dropdown.interactable = false;
             ui::select(engine, dropdown, 2);
         },
         1,
         {1}},
        {"code sets the index while locked", [&] { dropdown.setValue(2); }, 2, {1, 2}},
        {"entries removed and added: index stays, nothing raised",
         [&] {
             // Index 2 named "b" before this step and names "y" after it. The value is compared
             // only once both calls are done, so the moment with no options at all is not checked.
             dropdown.clearOptions();
             dropdown.addOptions({"Select dataset", "x", "y", "z"});
         },
         2,
         {1, 2}},
        {"code sets the same index", [&] { dropdown.setValue(2); }, 2, {1, 2}},
        {"unlocked user pick",
         [&] {
             dropdown.interactable = true;
             ui::select(engine, dropdown, 0);
         },
         0,
         {1, 2, 0}},
    };
    for (const auto& step : steps) {
        step.act();
        // The frame runs after steps made by code as well, so a late or repeated notification
        // would show up in raised.
        engine.runFrame();
        EXPECT_EQ(dropdown.value(), step.expectedValue) << step.what;
        EXPECT_EQ(raised, step.expectedRaised) << step.what;
    }
}

TEST_F(UiFixture, SliderClampsRoundsAndNotifiesOnChange) {
    Slider& slider = scene.createObject("xPos").addComponent<Slider>();
    slider.setRange(-2.0f, 2.0f);
    std::vector<float> notified;
    slider.onValueChanged.addListener([&](float v) { notified.push_back(v); });
    // 5 is clamped to the upper end and notifies with 2. The second call clamps to 2 again, which
    // equals the current value, so it stays silent: the comparison is made on the clamped value,
    // not on the argument.
    slider.setValue(5.0f);
    slider.setValue(5.0f);
    slider.setValue(-1.0f);
    EXPECT_EQ(notified, (std::vector<float>{2.0f, -1.0f}));
    // With true as third argument the slider keeps whole numbers, so 2.6 becomes 3. The
    // notifications were compared before this line, so what the new range does to the old value of
    // -1 does not count here.
    slider.setRange(0.0f, 100.0f, true);
    slider.setValue(2.6f);
    EXPECT_EQ(slider.value(), 3.0f);
}

TEST_F(UiFixture, ButtonHandlersRunInOrderAndSkipDestroyedOwners) {
    SceneObject& object = scene.createObject("button");
    Button& button = object.addComponent<Button>();
    SceneObject& ownerObject = scene.createObject("owner");
    struct Owner : ComponentOf<Owner> {};
    Owner& owner = ownerObject.addComponent<Owner>();
    std::vector<std::string> calls;
    button.onClick.addListener([&] { calls.push_back("authored"); });
    // This listener is tied to the owner component, unlike the others, and must fall silent once
    // the owner's object is destroyed.
    button.onClick.addListener(owner, [&] { calls.push_back("owned"); });
    // An exception in one listener must not stop the ones after it: "last" still runs, and the
    // exception's text ends up in the engine log.
    button.onClick.addListener([&] {
        calls.push_back("failing");
        throw IndexError("handler failed");
    });
    button.onClick.addListener([&] { calls.push_back("last"); });
    ui::click(engine, button);
    engine.runFrame();
    EXPECT_EQ(calls, (std::vector<std::string>{"authored", "owned", "failing", "last"}));
    EXPECT_EQ(engine.log().texts(), (std::vector<std::string>{"handler failed"}));

    calls.clear();
    // A frame runs between the destruction and the next click, so the owner is gone by the time
    // the listeners are called again.
    scene.destroy(ownerObject);
    engine.runFrame();
    object.setActive(false);
    ui::click(engine, button); // inactive: dropped
    // This frame uses up the click while the button is still inactive; activating the button first
    // would leave open when the click was dropped.
    engine.runFrame();
    EXPECT_TRUE(calls.empty());
    object.setActive(true);
    ui::click(engine, button);
    engine.runFrame();
    EXPECT_EQ(calls, (std::vector<std::string>{"authored", "failing", "last"}));
}

TEST_F(UiFixture, ToggleNotifiesOnlyOnChange) {
    Toggle& toggle = scene.createObject("enable").addComponent<Toggle>();
    int count = 0;
    toggle.onValueChanged.addListener([&](bool) { ++count; });
    ui::toggle(engine, toggle, true);
    ui::toggle(engine, toggle, false);
    engine.runFrame();
    EXPECT_FALSE(toggle.isOn());
    // One notification for two requests fits a toggle that starts on: asking for true changes
    // nothing, asking for false is the single change.
    EXPECT_EQ(count, 1);
}

TEST_F(UiFixture, DragEventsReachTheElementsHandler) {
    // The recorder is an ordinary component that also implements DragHandler. The drag helpers are
    // given only the scene object, so the events have to find the handler among its components.
    struct Recorder : ComponentOf<Recorder>, DragHandler {
        std::vector<std::string> events;
        void onBeginDrag(Vec2) override { events.push_back("begin"); }
        void onDrag(Vec2, Vec2 d) override {
            // The casts to int keep the text short and exact; the delta (5, 2) is the step from
            // (10, 10) to (15, 12).
            events.push_back("move " + std::to_string(int(d.x)) + "," + std::to_string(int(d.y)));
        }
        void onEndDrag(Vec2) override { events.push_back("end"); }
    };
    SceneObject& anchor = scene.createObject("d1");
    Recorder& recorder = anchor.addComponent<Recorder>();
    ui::beginDrag(engine, anchor, Vec2(10, 10));
    ui::drag(engine, anchor, Vec2(15, 12), Vec2(5, 2));
    ui::endDrag(engine, anchor, Vec2(15, 12));
    engine.runFrame();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"begin", "move 5,2", "end"}));
}

TEST_F(UiFixture, CameraSpaceElementsLieOnTheCameraRayThroughWhereTheyAreDrawn) {
    SceneObject& cameraObject = scene.createObject("Main Camera");
    Camera& camera = cameraObject.addComponent<Camera>();
    // The camera is moved and turned about two axes, so a mix-up of world and camera axes cannot
    // cancel out as it might with a camera at the origin.
    cameraObject.transform().setPosition(Vec3(0.5f, 1.0f, -2.0f));
    cameraObject.transform().setRotation(math::fromEuler(Vec3(15, 20, 0)));

    SceneObject& canvasObject = scene.createObject("anchorCanvas");
    Canvas& canvas = canvasObject.addComponent<Canvas>();
    canvas.renderMode = CanvasRenderMode::CameraSpace;
    canvas.planeDistance = 100.0f;
    canvasObject.addComponent<RectTransform>();
    SceneObject& element = canvasObject.createChild("d1");
    RectTransform& rect = element.addComponent<RectTransform>();
    rect.anchoredPosition = Vec2(-200, 300);

    // Drawn at its screen point; its world position projects back onto that point, at the
    // canvas's plane distance.
    const Vec2 drawnAt = rect.screenPosition();
    const Vec3 world = rect.position();
    const Vec3 projected = camera.worldToScreenPoint(world);
    EXPECT_NEAR(projected.x, drawnAt.x, 1e-2f);
    EXPECT_NEAR(projected.y, drawnAt.y, 1e-2f);
    // z is the depth in front of the camera, which for any element on this canvas is the plane
    // distance of 100.
    EXPECT_NEAR(projected.z, 100.0f, 1e-2f);

    // Setting a world position 100 units along the ray to a point draws the element over it.
    const Vec3 target(1.0f, 0.2f, 3.0f);
    const Vec3 c = cameraObject.transform().position();
    // Every point on the ray from the camera through target projects onto the same pixel, so the
    // element must appear over target although it lies much farther away.
    rect.setPosition(c + 100.0f * glm::normalize(target - c));
    const Vec3 targetOnScreen = camera.worldToScreenPoint(target);
    EXPECT_NEAR(rect.screenPosition().x, targetOnScreen.x, 1e-2f);
    EXPECT_NEAR(rect.screenPosition().y, targetOnScreen.y, 1e-2f);
    const Vec3 back = rect.position();
    // Only the direction is compared, as the dot product of two unit vectors is 1 when they are
    // parallel. The distance may differ: 100 units along a slanted ray reach a depth of less than
    // 100.
    EXPECT_NEAR(glm::dot(glm::normalize(back - c), glm::normalize(target - c)), 1.0f, 1e-6f);

    // Local position and its reset.
    const Vec3 local = rect.localPosition();
    rect.setLocalPosition(Vec3(0.0f));
    // Local zero is the middle of the canvas, and half of the 540 pixel screen width is 270.
    EXPECT_NEAR(rect.screenPosition().x, 270.0f, 1e-3f);
    rect.setLocalPosition(local);
    EXPECT_NEAR(rect.screenPosition().x, targetOnScreen.x, 1e-2f);
}
