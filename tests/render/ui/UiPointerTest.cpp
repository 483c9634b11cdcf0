// The pointer driving the UI model headlessly: press/release/move samples become the model's
// user events, delivered at the start of the next frame.
#include "render/ui/UiPointer.h"
#include "tests/render/ui/UiTestScene.h"

#include "platform/ui/Button.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/ui/DragHandler.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/Image.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toggle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flowlens::render::testing {
namespace {

using ui::PointerButtonState;

// Rounds each coordinate to the nearest whole pixel, so the recorded strings can be compared
// exactly: {160.0, 150.0} becomes "160,150".
std::string vec(Vec2 v) {
    return std::to_string(int(std::lround(v.x))) + "," + std::to_string(int(std::lround(v.y)));
}

// Is both a component and a DragHandler, so the pointer can find it on the pressed element. Each
// callback appends one line of text, which lets a test check kind, position, delta and order in
// one comparison.
class DragRecorder : public ComponentOf<DragRecorder>, public DragHandler {
public:
    // Borrowed from the test that owns the vector. It must be set before the first drag, since the
    // callbacks dereference it without a null check.
    std::vector<std::string>* events = nullptr;
    void onBeginDrag(Vec2 p) override { events->push_back("begin " + vec(p)); }
    void onDrag(Vec2 p, Vec2 d) override { events->push_back("drag " + vec(p) + " by " + vec(d)); }
    void onEndDrag(Vec2 p) override { events->push_back("end " + vec(p)); }
};

// Each sample goes through two stages: update() turns it into queued user events, and runFrame()
// delivers them to the components. Positions are screen pixels with y growing upwards from the
// bottom-left corner.
class UiPointerTest : public ::testing::Test {
protected:
    // One frame with the pointer at `p` and the button as given.
    void step(Vec2 p, PointerButtonState button) {
        // The sample has to come before the frame: what update() queues is delivered by the
        // runFrame() that follows, so listeners have already run when step() returns.
        m_pointer.update(m_world.scene(), {p, button});
        m_world.engine().runFrame();
    }
    // Press and release take one frame each, at the same position, so no drag can start between
    // them.
    void click(Vec2 p) {
        step(p, PointerButtonState::Down);
        step(p, PointerButtonState::Up);
    }

    // Must stay declared above m_canvas, which is initialised from it; members are built in
    // declaration order.
    UiTestScene m_world{540, 960};
    ui::UiPointer m_pointer;
    SceneObject& m_canvas = m_world.canvas("mainCanvas");
};

// The button covers x 100..300 and y 100..180. The first press and release differ by 10 pixels on
// both axes but stay inside, so they still make a click.
TEST_F(UiPointerTest, ClickRunsTheHandlerInTheNextFrame) {
    SceneObject& object = m_world.element(m_canvas, "Visualize", {100, 100}, {200, 80});
    object.addComponent<flowlens::Image>();
    int clicks = 0;
    object.addComponent<Button>().onClick.addListener([&] { ++clicks; });

    // Calls update() and runFrame() itself instead of using step(), because the check has to fall
    // between queueing and delivery.
    m_pointer.update(m_world.scene(), {{150, 140}, PointerButtonState::Down});
    m_world.engine().runFrame();
    m_pointer.update(m_world.scene(), {{160, 130}, PointerButtonState::Up});
    EXPECT_EQ(clicks, 0) << "queued, not run yet";
    m_world.engine().runFrame();
    EXPECT_EQ(clicks, 1);

    struct Case {
        const char* what;
        Vec2 press, release;
        // A running total over the whole test, not a count per row. It stands at 1 before the
        // loop, so the first two rows expect no new click and the edge row brings it to 2.
        // Reordering the rows changes the expected numbers.
        int expectedClicks;
    };
    const Case cases[] = {
        {"press inside, release outside", {150, 140}, {400, 400}, 1},
        {"press outside, release inside", {400, 400}, {150, 140}, 1},
        {"on the edge", {100, 100}, {100, 100}, 2},
    };
    for (const Case& c : cases) {
        step(c.press, PointerButtonState::Down);
        step(c.release, PointerButtonState::Up);
        EXPECT_EQ(clicks, c.expectedClicks) << c.what;
    }
}

// Five clicks give four names: the last one lands where the panel covers a button, and leaves no
// entry.
TEST_F(UiPointerTest, TopmostElementTakesTheHit) {
    // Canvas "over" is created later in the scene but sorted lower: "mainCanvas" at order 1 wins.
    m_canvas.getComponent<Canvas>()->sortingOrder = 1;
    // The variable "over" holds the canvas named "lower", at order 0.
    SceneObject& over = m_world.canvas("lower", 0);
    std::vector<std::string> clicked;
    // The listener holds the name pointer by value, as the parameter is gone once this lambda
    // returns; the pointer stays valid because the callers pass string literals. The returned
    // object lets a caller hang children under the button.
    auto button = [&](SceneObject& parent, const char* name, Vec2 position) -> SceneObject& {
        SceneObject& o = m_world.element(parent, name, position, {200, 100});
        o.addComponent<flowlens::Image>();
        o.addComponent<Button>().onClick.addListener([&clicked, name] { clicked.push_back(name); });
        return o;
    };
    button(over, "lowerCanvasButton", {100, 100});
    button(m_canvas, "upperCanvasButton", {150, 150});
    // In one canvas the one drawn last is on top; a text child of a button hands the hit to it.
    button(m_canvas, "first", {100, 500});
    SceneObject& second = button(m_canvas, "second", {150, 520});
    // Has the same size as its parent button and sits at its origin, so a click on "second" meets
    // the text first and must be passed up to the button.
    m_world.element(second, "Text", {0, 0}, {200, 100}).addComponent<Text>().text = "label";
    // A plain image over a button swallows the hit.
    button(m_canvas, "covered", {100, 800});
    m_world.element(m_canvas, "panel", {90, 790}, {300, 120}).addComponent<flowlens::Image>();

    // {200,200} meets both canvases' buttons and goes to the higher canvas. {120,120} is left of
    // the upper button, which starts at x 150, so the lower canvas gets it.
    click({200, 200});
    click({120, 120});
    // {200,560} is in the overlap of "first" (y 500..600) and "second" (y 520..620). {120,510} is
    // in "first" alone.
    click({200, 560});
    click({120, 510});
    click({150, 850});
    EXPECT_EQ(clicked, (std::vector<std::string>{"upperCanvasButton", "lowerCanvasButton", "second",
                                                 "first"}));
}

TEST_F(UiPointerTest, TouchesBesideSmallControlsReachTheNearestOne) {
    // The screen's density without one given: a 540-pixel phone, 9 mm = 63 pixels.
    std::vector<std::string> clicked;
    auto button = [&](SceneObject& parent, const char* name, Vec2 position, Vec2 size) {
        SceneObject& o = m_world.element(parent, name, position, size);
        o.addComponent<flowlens::Image>();
        o.addComponent<Button>().onClick.addListener([&clicked, name] { clicked.push_back(name); });
        return &o;
    };
    // A bar with a dropdown, and a low button right under it: the button's target reaches down,
    // not into the dropdown.
    m_world.element(m_canvas, "TopBar", {0, 600}, {540, 200}).addComponent<flowlens::Image>();
    SceneObject& list = m_world.element(m_canvas, "dropdownObject", {100, 700}, {300, 60});
    auto& dropdown = list.addComponent<Dropdown>();
    dropdown.addOptions({"a", "b"});
    button(m_canvas, "deleteFromDeviceButton", {150, 670}, {200, 30});
    // Two small buttons 20 pixels apart.
    button(m_canvas, "left", {100, 300}, {40, 40});
    button(m_canvas, "right", {160, 300}, {40, 40});

    struct Tap {
        Vec2 at;
        const char* reaches;
    };
    const Tap taps[] = {
        {{250, 650}, "deleteFromDeviceButton"}, // on the bar, 20 px under the button
        {{250, 690}, "deleteFromDeviceButton"}, // on it
        {{250, 630}, ""},                       // 40 px under it: the bar takes it
        {{145, 320}, "left"},                   // between the two, nearer the left one
        {{155, 320}, "right"},
        {{170, 290}, "right"}, // 10 px under it: 9 mm about its centre
        {{170, 285}, ""},
    };
    for (const Tap& tap : taps) {
        clicked.clear();
        click(tap.at);
        EXPECT_EQ(clicked, tap.reaches[0] ? std::vector<std::string>{tap.reaches}
                                          : std::vector<std::string>{})
            << vec(tap.at);
    }
    click({250, 705});
    EXPECT_TRUE(dropdown.expanded) << "a touch on the dropdown itself stays its own";
    click({250, 705});

    // A prompt's shade covers everything under it: no target reaches through.
    SceneObject& prompt = m_world.canvas("downloadPrompt", 10);
    m_world.element(prompt, "Shade", {0, 0}, {540, 960}).addComponent<flowlens::Image>();
    button(prompt, "downloadYesButton", {100, 400}, {200, 40});
    clicked.clear();
    click({250, 650});
    click({200, 392});
    EXPECT_EQ(clicked, (std::vector<std::string>{"downloadYesButton"}));
}

// The slider spans x 100..300 for values 0..2, so x 150 gives (150 - 100) / 200 * 2 = 0.5 and x
// 250 gives 1.5. These values are exact in binary, which allows the plain float comparison.
TEST_F(UiPointerTest, DraggingOnASliderSlidesIt) {
    SceneObject& object = m_world.element(m_canvas, "animationSpeedSlider", {100, 300}, {200, 40});
    Slider& slider = object.addComponent<Slider>();
    slider.setRange(0.0f, 2.0f);
    std::vector<float> values;
    slider.onValueChanged.addListener([&](float v) { values.push_back(v); });

    step({150, 320}, PointerButtonState::Down);
    step({250, 330}, PointerButtonState::Down);
    // The same sample again leaves the value at 1.5, so no second notification is expected.
    step({250, 330}, PointerButtonState::Down);
    // x 500 is outside the slider, which ends at 300, yet the slider keeps following because the
    // press began on it. Unclamped, the value would be 4.
    step({500, 330}, PointerButtonState::Down); // beyond the end: clamped
    step({500, 330}, PointerButtonState::Up);
    EXPECT_EQ(values, (std::vector<float>{0.5f, 1.5f, 2.0f}));

    slider.interactable = false;
    // This press would set 0.5 on an interactable slider; the value must stay at the 2.0 left by
    // the drag.
    step({150, 320}, PointerButtonState::Down);
    step({150, 320}, PointerButtonState::Up);
    EXPECT_FLOAT_EQ(slider.value(), 2.0f) << "not interactable";
}

// The box covers y 700..760 and the entries follow below it in steps of 60: entry 0 at 640..700,
// entry 1 at 580..640, entry 2 at 520..580.
TEST_F(UiPointerTest, DropdownOpensAndAnEntryIsPicked) {
    SceneObject& object = m_world.element(m_canvas, "dropdownObject", {100, 700}, {300, 60});
    Dropdown& dropdown = object.addComponent<Dropdown>();
    dropdown.addOptions({"Select dataset", "a \xE2\x9C\x93", "b"});
    std::vector<int> picked;
    dropdown.onValueChanged.addListener([&](int v) { picked.push_back(v); });

    click({200, 730});
    EXPECT_TRUE(dropdown.expanded);
    // Entries hang below the box, each as tall as it: entry 2 spans y 520..580.
    click({200, 550});
    EXPECT_FALSE(dropdown.expanded);
    EXPECT_EQ(dropdown.value(), 2);
    EXPECT_EQ(picked, (std::vector<int>{2}));

    // Open, then a press elsewhere closes it and picks nothing; the box itself flips it.
    click({200, 730});
    EXPECT_TRUE(dropdown.expanded);
    // {500,100} is right of the box and its list, which both end at x 400. The later check on
    // picked shows that closing this way sends no notification.
    click({500, 100});
    EXPECT_FALSE(dropdown.expanded);
    click({200, 730});
    click({200, 730});
    EXPECT_FALSE(dropdown.expanded);
    EXPECT_EQ(picked, (std::vector<int>{2}));
}

// The box covers y 50..110. Three entries of 60 need 180 pixels below it and only 50 are there, so
// the list goes above, still with entry 0 at the top.
TEST_F(UiPointerTest, DropdownListOpensAboveWhenItWouldLeaveTheScreen) {
    SceneObject& object = m_world.element(m_canvas, "dropdownObject", {100, 50}, {300, 60});
    Dropdown& dropdown = object.addComponent<Dropdown>();
    dropdown.addOptions({"Select dataset", "a", "b"});
    click({200, 80});
    // An ASSERT, since the next click aims at a list entry and means nothing if the list is
    // closed.
    ASSERT_TRUE(dropdown.expanded);
    // Above the box: entry 0 at the top, y 230..290; entry 1 at 170..230.
    click({200, 200});
    EXPECT_EQ(dropdown.value(), 1);
}

// The first recorded state is false, so a new toggle starts switched on.
TEST_F(UiPointerTest, ToggleFlipsOnClick) {
    SceneObject& object = m_world.element(m_canvas, "toggle", {100, 100}, {60, 60});
    Toggle& toggle = object.addComponent<Toggle>();
    std::vector<bool> states;
    toggle.onValueChanged.addListener([&](bool on) { states.push_back(on); });
    click({130, 130});
    click({130, 130});
    EXPECT_EQ(states, (std::vector<bool>{false, true}));
}

// The drag handler and the button sit on one element, so each gesture must end as either a drag or
// a click, not both.
TEST_F(UiPointerTest, DragOnAnElementWithADragHandler) {
    std::vector<std::string> events;
    SceneObject& anchor = m_world.element(m_canvas, "d1", {100, 100}, {80, 80});
    anchor.addComponent<flowlens::Image>().outline = true;
    anchor.addComponent<DragRecorder>().events = &events;
    int clicks = 0;
    anchor.addComponent<Button>().onClick.addListener([&] { ++clicks; });

    step({140, 140}, PointerButtonState::Down);
    step({143, 140}, PointerButtonState::Down); // under the threshold: no drag yet
    // This is (20,10) from the press and starts the drag. "begin" reports this position rather
    // than the press, and the first delta is counted from the press at 140,140, so the 3 pixels
    // held back before are not lost.
    step({160, 150}, PointerButtonState::Down);
    step({165, 150}, PointerButtonState::Down);
    // An unmoved sample during a drag adds no event.
    step({165, 150}, PointerButtonState::Down);
    // The release has moved as well, so a last drag of (5,10) comes before the end. It is still
    // inside the element, and only the drag keeps it from being a click.
    step({170, 160}, PointerButtonState::Up);
    EXPECT_EQ(events, (std::vector<std::string>{"begin 160,150", "drag 160,150 by 20,10",
                                                "drag 165,150 by 5,0", "drag 170,160 by 5,10",
                                                "end 170,160"}));
    EXPECT_EQ(clicks, 0) << "a drag is no click";

    events.clear();
    click({140, 140});
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(clicks, 1) << "a press without a move is a click";
}

// The layout's rectangles are those the UI model works out for each element.
void expectTheModelsRectangles(const ui::UiLayout& layout) {
    for (const ui::UiElement& e : layout.elements()) {
        const Rect expected = e.rectTransform->screenRect();
        EXPECT_NEAR(e.rect.x, expected.x, 1e-3f) << e.object->name();
        EXPECT_NEAR(e.rect.y, expected.y, 1e-3f) << e.object->name();
        EXPECT_NEAR(e.rect.width, expected.width, 1e-3f) << e.object->name();
        EXPECT_NEAR(e.rect.height, expected.height, 1e-3f) << e.object->name();
    }
}

TEST(UiLayoutTest, RectanglesAndAlphasAreThoseOfTheUiModel) {
    // The layout works rectangles out walking down; the model walks up from each element. Anchors,
    // pivots, an object without a rect transform in between, groups above the canvas and inside
    // it, and a nested canvas must come out the same.
    UiTestScene world(540, 960);
    Scene& scene = world.scene();
    SceneObject& faded = scene.createObject("faded");
    faded.addComponent<CanvasGroup>().alpha = 0.5f;
    SceneObject& canvas = faded.createChild("canvas");
    canvas.addComponent<RectTransform>().pivot = {0.2f, 0.7f};
    canvas.addComponent<Canvas>();
    canvas.addComponent<flowlens::Image>();
    SceneObject& panel = canvas.createChild("panel");
    auto& panelRect = panel.addComponent<RectTransform>();
    panelRect.anchor = {0.5f, 0.5f};
    panelRect.pivot = {0.25f, 0.75f};
    panelRect.anchoredPosition = {10.0f, 20.0f};
    panelRect.size = {400.0f, 300.0f};
    panel.addComponent<flowlens::Image>();
    SceneObject& holder = panel.createChild("holder without rect transform");
    SceneObject& inner = holder.createChild("inner");
    auto& innerRect = inner.addComponent<RectTransform>();
    innerRect.anchor = {1.0f, 1.0f};
    innerRect.pivot = {1.0f, 0.0f};
    innerRect.anchoredPosition = {-5.0f, -5.0f};
    innerRect.size = {50.0f, 40.0f};
    inner.addComponent<CanvasGroup>().alpha = 0.5f;
    inner.addComponent<Button>();
    SceneObject& deep = inner.createChild("deep");
    auto& deepRect = deep.addComponent<RectTransform>();
    deepRect.anchor = {0.0f, 0.0f};
    deepRect.anchoredPosition = {3.0f, 4.0f};
    deepRect.size = {20.0f, 10.0f};
    deep.addComponent<Text>();
    SceneObject& nested = panel.createChild("nested canvas");
    nested.addComponent<RectTransform>();
    nested.addComponent<Canvas>().sortingOrder = 1;
    world.element(nested, "in nested", {30.0f, 40.0f}, {60.0f, 70.0f})
        .addComponent<flowlens::Image>();

    ui::UiLayout layout;
    layout.build(scene);
    std::vector<std::string> names;
    expectTheModelsRectangles(layout);
    for (const ui::UiElement& e : layout.elements()) {
        names.push_back(e.object->name());
        EXPECT_FLOAT_EQ(e.alpha, CanvasGroup::effectiveAlpha(*e.object)) << e.object->name();
    }
    // The nested canvas draws after its parent canvas (its order is higher); by itself it shows
    // nothing.
    EXPECT_EQ(names, (std::vector<std::string>{"canvas", "panel", "inner", "deep", "in nested"}));
}

TEST(UiLayoutTest, RectanglesFollowTheOrientationAndTheSafeArea) {
    // Turned, with a notch on the left and a gesture bar at the bottom: the canvas is the
    // landscape reference fitted into the safe area; elements stretch with their parent, take
    // their landscape placement, and a backdrop reaches the screen's edges where it touches the
    // safe area's. The layout and the model must agree.
    UiTestScene world(960, 540);
    world.screen().setSafeInsets({60, 0, 0, 30});
    Scene& scene = world.scene();
    SceneObject& canvas = world.canvas("mainCanvas");
    SceneObject& bar = canvas.createChild("TopBar");
    auto& barRect = bar.addComponent<RectTransform>();
    barRect.anchor = {0.5f, 1.0f};
    barRect.pivot = {0.5f, 1.0f};
    barRect.size = {0.0f, 200.0f};
    barRect.stretch = {1.0f, 0.0f};
    barRect.bleed = true;
    bar.addComponent<flowlens::Image>();
    SceneObject& label = bar.createChild("statusText");
    auto& labelRect = label.addComponent<RectTransform>();
    labelRect.anchor = {0.0f, 0.5f};
    labelRect.anchoredPosition = {300.0f, 0.0f};
    labelRect.size = {400.0f, 90.0f};
    labelRect.landscape = RectPlacement{{1.0f, 0.5f}, {-300.0f, 10.0f}, {500.0f, 80.0f}, {}};
    label.addComponent<Text>().text = "status";

    ui::UiLayout layout;
    layout.build(scene);
    ASSERT_EQ(layout.elements().size(), 2u);
    expectTheModelsRectangles(layout);
    // The safe area is 900 x 510 pixels: 1920 x 1080 units fit at 0.46875 pixels a unit (the
    // width decides), so the canvas is 1920 units wide, from x = 60, and 1088 high.
    const float s = 900.0f / 1920.0f;
    EXPECT_NEAR(layout.safeArea().x, 60.0f, 1e-3f);
    const Rect barOnScreen = layout.elements()[0].rect;
    EXPECT_NEAR(barOnScreen.x, 0.0f, 1e-3f) << "reaches under the notch";
    EXPECT_NEAR(barOnScreen.width, 960.0f, 1e-3f);
    EXPECT_NEAR(barOnScreen.y + barOnScreen.height, 540.0f, 1e-3f);
    EXPECT_NEAR(barOnScreen.height, 200.0f * s, 1e-3f);
    const Rect labelOnScreen = layout.elements()[1].rect;
    EXPECT_NEAR(labelOnScreen.x + labelOnScreen.width * 0.5f, 60.0f + (1920.0f - 300.0f) * s,
                1e-2f);
    EXPECT_NEAR(labelOnScreen.width, 500.0f * s, 1e-3f);

    // Upright again, the portrait placement holds; a move goes to the placement in force.
    world.screen().setSize(540, 960);
    world.screen().setSafeInsets({});
    layout.build(scene);
    EXPECT_NEAR(layout.elements()[1].rect.width, 400.0f * 0.5f, 1e-3f);
    labelRect.setPosition(Vec3(labelRect.screenPosition() + Vec2(10.0f, 0.0f), 0.0f));
    EXPECT_NEAR(labelRect.anchoredPosition.x, 320.0f, 1e-3f);
    EXPECT_NEAR(labelRect.landscape->anchoredPosition.x, -300.0f, 1e-3f);
}

// Surface pixels count down from the top-left, screen pixels up from the bottom-left, and the two
// sizes may differ. In the last row the scale is 540 / 270 = 2, so x is 100 * 2 = 200 and y is 960
// - 200 * 2 = 560.
TEST(UiPointerConversion, SurfacePixelsToScreenPixels) {
    struct Case {
        Vec2 surfacePixel;
        Viewport surface;
        Vec2 screen, expected;
    };
    const Case cases[] = {
        {{0, 0}, {540, 960}, {540, 960}, {0, 960}},
        {{540, 960}, {540, 960}, {540, 960}, {540, 0}},
        {{100, 200}, {270, 480}, {540, 960}, {200, 560}},
    };
    for (const Case& c : cases) {
        const Vec2 p = ui::toScreenPixels(c.surfacePixel, c.surface, c.screen);
        EXPECT_FLOAT_EQ(p.x, c.expected.x);
        EXPECT_FLOAT_EQ(p.y, c.expected.y);
    }
}

} // namespace
} // namespace flowlens::render::testing
