/*
 * Checks how six sliders and two toggles steer the cutting plane, on top of the shared overlap
 * scene. A test sets sliders or clicks a toggle, runs a frame so that the controller acts, and
 * then reads the plane's transform. The plane is placed relative to a target object: its position
 * is the target's position plus the slider offset times the target's scale, and its size is 1.5
 * times that scale. The target, kept in simData, is the placed dataset or the first marker's
 * visualizer when there is one to look at, and otherwise the controls' own canvas.
 */
#include "controls/CuttingPlaneController.h"
#include "marker/Vorix_Visualizer.h"
#include "platform/engine/ArAnchor.h"
#include "platform/ui/Toggle.h"
#include "tests/overlap/OverlapScene.h"

#include <gtest/gtest.h>

using namespace flowlens;
using namespace flowlens::test;

namespace {

// The overlap scene with the cutting-plane controls canvas shown: six sliders, two toggles
// bound to their operations, and the controller on the canvas object.
struct Controls : OverlapScene {
    // The order counts: the sliders are created and handed to the controller before the resets at
    // the end, because the resets write their values into those sliders.
    Controls() {
        cuttingPlaneCanvas->setActive(true);
        mainCanvas->setActive(false);
        controls = &cuttingPlaneCanvas->addComponent<CuttingPlaneController>();
        // Pairs each slider field of the controller with a name, which serves twice: as the name
        // of the child object and, by its ending, as the choice of range. "xPos" gets −5 to 5,
        // "xRot" gets 0 to 360.
        for (auto [field, name] : {std::pair{&controls->xPos, "xPos"},
                                   {&controls->yPos, "yPos"},
                                   {&controls->zPos, "zPos"},
                                   {&controls->xRot, "xRot"},
                                   {&controls->yRot, "yRot"},
                                   {&controls->zRot, "zRot"}}) {
            Slider& slider = cuttingPlaneCanvas->createChild(name).addComponent<Slider>();
            slider.setRange(std::string(name).ends_with("Pos") ? -5.0f : 0.0f,
                            std::string(name).ends_with("Pos") ? 5.0f : 360.0f);
            *field = Handle<Slider>(slider);
        }
        visibility = &cuttingPlaneCanvas->createChild("toggle").addComponent<Toggle>();
        enabled = &cuttingPlaneCanvas->createChild("enable").addComponent<Toggle>();
        // Both listeners drop the new value and just report that a change happened, so one change
        // of a toggle has to arrive as one call.
        visibility->onValueChanged.addListener([this](bool) { controls->flipVisibility(); });
        enabled->onValueChanged.addListener([this](bool) { controls->filpEnabled(); });
        controls->toggle = Handle<Toggle>(*visibility);
        controls->enable = Handle<Toggle>(*enabled);
        controls->Plane = Handle<SceneObject>(*cuttingPlane);
        controls->main = Handle<SceneObject>(*mainCanvas);
        // The controls' own place, the target when no dataset is shown.
        cuttingPlaneCanvas->transform().setPosition(Vec3(0.0f, 2.0f, 0.0f));
        // A scale other than 1 makes the scaling visible in the results: the reset offset of −1
        // turns into −2, and the size factor 1.5 into 3.
        cuttingPlaneCanvas->transform().setLocalScale(Vec3(2.0f));
        // The sliders start at the reset values.
        controls->resetPosition();
        controls->resetRotation();
    }

    // Only the sliders change here; the plane follows when the next frame runs. The values should
    // stay inside the ranges given in the constructor.
    void setSliders(Vec3 position, Vec3 angles) {
        controls->xPos->setValue(position.x);
        controls->yPos->setValue(position.y);
        controls->zPos->setValue(position.z);
        controls->xRot->setValue(angles.x);
        controls->yRot->setValue(angles.y);
        controls->zRot->setValue(angles.z);
    }
    // Positions first, then angles, each as x, y, z. The reset state therefore reads 0, 0, −1, 0,
    // 0, 0.
    std::vector<float> sliderValues() const {
        return {controls->xPos->value(), controls->yPos->value(), controls->zPos->value(),
                controls->xRot->value(), controls->yRot->value(), controls->zRot->value()};
    }
    Transform& plane() const { return cuttingPlane->transform(); }

    // These point to components that belong to the scene, so nothing is freed here. They are null
    // until the constructor body fills them in.
    CuttingPlaneController* controls = nullptr;
    Toggle* visibility = nullptr;
    Toggle* enabled = nullptr;
};

} // namespace

TEST(CuttingPlaneController, AtTheResetValuesThePlaneSitsBelowTheTargetAlongZ) {
    Controls s;
    // Values away from the reset state come first, so that the check below shows both resets at
    // work and not just the state left by the constructor.
    s.setSliders(Vec3(2.0f, 1.0f, 3.0f), Vec3(10.0f, 20.0f, 30.0f));
    s.controls->resetPosition();
    s.controls->resetRotation();
    EXPECT_EQ(s.sliderValues(), (std::vector<float>{0, 0, -1, 0, 0, 0}));
    s.engine.runFrame();
    // Target: the controls' own object, at (0, 2, 0) with scale 2.
    EXPECT_EQ(s.controls->simData.get(), s.cuttingPlaneCanvas);
    // The offset (0, 0, −1) times the scale 2 is (0, 0, −2), added to the target's place (0, 2,
    // 0). The size is 1.5 × 2 = 3.
    expectNear(s.plane().position(), Vec3(0.0f, 2.0f, -2.0f));
    EXPECT_TRUE(sameRotation(s.plane().rotation(), math::identity()));
    expectNear(s.plane().localScale(), Vec3(3.0f));
}

TEST(CuttingPlaneController, AnglesTurnAboutTheFixedAxesZThenXThenY) {
    Controls s;
    s.setSliders(Vec3(0.0f), Vec3(30.0f, 40.0f, 50.0f));
    s.engine.runFrame();
    // In a product of quaternions the rightmost factor turns first: 50 degrees about z, then 30
    // about x, then 40 about y. Swapping the factors would give another rotation.
    const Quat expected = math::angleAxis(40.0f, Vec3(0, 1, 0)) *
                          math::angleAxis(30.0f, Vec3(1, 0, 0)) *
                          math::angleAxis(50.0f, Vec3(0, 0, 1));
    EXPECT_TRUE(sameRotation(s.plane().rotation(), expected));
    // A turned target leaves the plane's rotation alone.
    s.cuttingPlaneCanvas->transform().setRotation(math::fromEuler(Vec3(0.0f, 70.0f, 15.0f)));
    s.engine.runFrame();
    EXPECT_TRUE(sameRotation(s.plane().rotation(), expected));
}

TEST(CuttingPlaneController, AScaledTargetScalesTheOffsetAndTheSize) {
    Controls s;
    s.setSliders(Vec3(1.0f, -0.5f, 2.0f), Vec3(0.0f));
    s.cuttingPlaneCanvas->transform().setLocalScale(Vec3(2.0f, 4.0f, 0.5f));
    s.engine.runFrame();
    // Each axis uses its own scale: 1 × 2 = 2, −0.5 × 4 = −2 and 2 × 0.5 = 1, added to (0, 2, 0).
    // The size is 1.5 times (2, 4, 0.5).
    expectNear(s.plane().position(), Vec3(2.0f, 2.0f - 2.0f, 1.0f));
    expectNear(s.plane().localScale(), Vec3(3.0f, 6.0f, 0.75f));
}

TEST(CuttingPlaneController, EnableOffHidesThePlaneAndResetsTheSliders) {
    Controls s;
    s.engine.runFrame();
    s.setSliders(Vec3(2.0f, 1.0f, 3.0f), Vec3(10.0f, 20.0f, 30.0f));
    ui::toggle(s.engine, *s.enabled, false);
    s.engine.runFrame();
    EXPECT_FALSE(s.cuttingPlane->activeSelf());
    EXPECT_EQ(s.sliderValues(), (std::vector<float>{0, 0, -1, 0, 0, 0}));

    // Sliders moved while the plane is off keep their values when it is switched on again: the
    // reset belongs to switching off.
    s.setSliders(Vec3(1.0f), Vec3(5.0f));
    ui::toggle(s.engine, *s.enabled, true);
    s.engine.runFrame();
    EXPECT_TRUE(s.cuttingPlane->activeSelf());
    EXPECT_EQ(s.sliderValues(), (std::vector<float>{1, 1, 1, 5, 5, 5}));
}

TEST(CuttingPlaneController, VisibilityOffHidesOnlyTheSurface) {
    Controls s;
    s.engine.runFrame();
    ui::toggle(s.engine, *s.visibility, false);
    s.engine.runFrame();
    const MeshRenderer& renderer = *s.cuttingPlane->getComponent<MeshRenderer>();
    EXPECT_FALSE(renderer.enabled);
    EXPECT_TRUE(s.cuttingPlane->activeSelf());
    // The hidden plane goes on following the sliders: z = 2 × 2 = 4. It is thus in the right place
    // when its surface is shown again.
    s.controls->zPos->setValue(2.0f);
    s.engine.runFrame();
    expectNear(s.plane().position(), Vec3(0.0f, 2.0f, 4.0f));
    ui::toggle(s.engine, *s.visibility, true);
    s.engine.runFrame();
    EXPECT_TRUE(renderer.enabled);
}

TEST(CuttingPlaneController, InOverlapModeThePlaneFollowsThePlacedDataset) {
    Controls s;
    s.engine.runFrame();
    // Before a placement: the own transform.
    EXPECT_EQ(s.controls->simData.get(), s.cuttingPlaneCanvas);

    // The dataset is loaded and the anchor set before Visualize, which creates the placed object
    // that the controller picks up in the next frame.
    s.load(*s.dataset);
    s.anchorAt(Vec3(-1.0f, 0.0f, 4.0f), Vec3(1.0f, 1.0f, 2.0f));
    s.vis->Visualize();
    s.engine.runFrame();
    ASSERT_NE(s.placed(), nullptr);
    EXPECT_EQ(s.controls->simData.get(), s.placed());
    // (0.5, 0, 4) moved by −1 × 3 along z; size 1.5 × 3.
    expectNear(s.plane().position(), Vec3(0.5f, 0.0f, 1.0f));
    expectNear(s.plane().localScale(), Vec3(4.5f));

    // After Reset the placed dataset is gone: back to the own transform.
    s.vis->Reset();
    s.engine.runFrame();
    s.engine.runFrame();
    EXPECT_EQ(s.controls->simData.get(), s.cuttingPlaneCanvas);
}

TEST(CuttingPlaneController, InMarkerModeOnlyTheFirstAnchorIsLookedAt) {
    Controls s;
    // A marker scene: no placement visualizer, the catalogue's anchors filled.
    SceneObject& markerScripts = s.scene.createObject("MarkerScripts");
    // The controller finds its mode through the object named "Scripts". The overlap object gives
    // up that name first, so that the lookup cannot meet two objects with it; the assertion
    // further down confirms which one is found.
    IdleSelection& selection = markerScripts.addComponent<IdleSelection>();
    s.scripts->setName("OverlapScripts");
    markerScripts.setName("Scripts");

    // Adds an anchor with an optional visualizer child and appends it to the selection's list. The
    // order of the calls decides which anchor is the first, and the visualizer ends up as child 0
    // of its anchor.
    auto addAnchor = [&](const std::string& name, Vec3 at, bool withVisualizer) {
        SceneObject& anchor = s.scene.createObject(name);
        anchor.addComponent<ArAnchor>();
        anchor.transform().setPosition(at);
        if (withVisualizer) {
            SceneObject& visual = anchor.createChild("Visualizer");
            visual.addComponent<Vorix_Visualizer>().datasetDropdown =
                Handle<DropdownSelection>(selection);
            visual.transform().setLocalScale(Vec3(0.2f));
        }
        selection.anchors.emplace_back(anchor.getComponent<ArAnchor>());
        return &anchor;
    };
    SceneObject* first = addAnchor("Anchor0", Vec3(1.0f, 0.0f, 2.0f), true);
    addAnchor("Anchor1", Vec3(-1.0f, 0.0f, 2.0f), true);
    s.engine.runFrame();
    ASSERT_EQ(s.scene.find("Scripts"), &markerScripts);
    EXPECT_EQ(s.controls->simData.get(), &first->child(0));
    // The visualizer's scale of 0.2 shrinks the reset offset: −1 × 0.2 = −0.2 along z from the
    // anchor at (1, 0, 2).
    expectNear(s.plane().position(), Vec3(1.0f, 0.0f, 2.0f - 0.2f));

    // The first marker's visualizer hidden (inactive): it is not looked at, the own transform.
    first->child(0).setActive(false);
    s.engine.runFrame();
    EXPECT_EQ(s.controls->simData.get(), s.cuttingPlaneCanvas);
    // A hidden child keeps its index, so child(0) still reaches the visualizer here.
    first->child(0).setActive(true);
    s.engine.runFrame();
    EXPECT_EQ(s.controls->simData.get(), &first->child(0));

    // The first marker's visualizer removed: the own transform, although the second one shows.
    s.scene.destroy(first->child(0));
    s.engine.runFrame();
    s.engine.runFrame();
    EXPECT_EQ(s.controls->simData.get(), s.cuttingPlaneCanvas);
}

TEST(CuttingPlaneController, ExitShowsTheMainCanvasAndStopsFollowing) {
    Controls s;
    s.engine.runFrame();
    s.controls->exit();
    EXPECT_TRUE(s.mainCanvas->activeSelf());
    EXPECT_FALSE(s.cuttingPlaneCanvas->activeSelf());
    const Vec3 before = s.plane().position();
    // The controller sits on the canvas that exit() has just hidden, so the new slider value has
    // no effect. Were it still followed, the plane would move to z = 3 × 2 = 6.
    s.controls->zPos->setValue(3.0f);
    s.engine.runFrame();
    EXPECT_EQ(s.plane().position(), before);
}
