// The marker visualizer in scene "Simulations": what ChangeObject logs and builds, the point
// size and scale it sets, the pinch zoom with its clamps, the point scale read once per
// visualizer, a point scale that cannot be read, and a dataset without time steps.
#include "tests/marker/MarkerSceneFixture.h"

#include "animation/AnimatorManagement.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/PlaneClipping.h"

#include <algorithm>
#include <limits>

using namespace flowlens;
using namespace flowlens::test;

namespace {

constexpr float kBasePointSize = 0.01f; // the point material's "_PointSize" in the bundles

// Builds a bundle whose time-step container is empty. The string is made with an explicit length,
// because binary glTF data may contain zero bytes.
std::string bundleWithoutTimeSteps() {
    gltf::testing::DatasetOptions options;
    options.steps = 0;
    options.withAnimation = false;
    const auto bytes = gltf::testing::writeGlb(gltf::testing::makeDataset(options));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Starts at the first line equal to `from`. If that line was never logged the result is empty, so
// the comparison in the test fails and shows what was expected.
std::vector<std::string> slice(const std::vector<std::string>& lines, const std::string& from,
                               std::size_t count) {
    const auto it = std::find(lines.begin(), lines.end(), from);
    if (it == lines.end()) {
        return {};
    }
    const auto end = std::min(lines.end(), it + static_cast<long>(count));
    return std::vector<std::string>(it, end);
}

// Compares whole lines, so a longer line that merely contains the text is not counted.
long countOf(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

} // namespace

class VisualizerTest : public MarkerSceneFixture {
protected:
    // A marker of width `width` tracked in scene "Simulations"; returns its visualizer.
    Vorix_Visualizer& trackedMarker(int index, float width) {
        // The index shifts the pose sideways by 0.1 for each marker, so that markers with
        // different indices do not lie on top of each other.
        fakeAr.addImage(index, width, Pose{Vec3(0.1f * index, 0, 0.5f)});
        track(index, TrackingState::Tracking);
        Vorix_Visualizer* v = visualizer(index);
        EXPECT_NE(v, nullptr);
        return *v;
    }
    // The size now set on the material, with marker width, zoom and point scale worked in.
    // getMatPointSize() gives the base value that these factors are applied to.
    float pointSize(const Vorix_Visualizer& v) {
        return v.getPLYMaterial()->getFloat("_PointSize");
    }
    // Reads x alone, as the scale is uniform. The ChangeObject test below compares all three axes.
    float scale(const Vorix_Visualizer& v) { return v.transform().localScale().x; }
};

TEST_F(VisualizerTest, ChangeObjectLogsBuildsAndConnectsTheDataset) {
    server.put("cavity", datasetBundle(3));
    server.put("cavity.json", kDescription);
    server.put("wake", datasetBundle(5));
    // A point scale of 2, against 0.5 in kDescription, makes it visible below which description
    // the visualizer has used.
    server.put("wake.json", descriptionWithScale("2"));
    enterSimulations();

    const std::size_t beforeMarker = engine->log().lines().size();
    Vorix_Visualizer& v = trackedMarker(0, 0.2f);
    engine->runFrame(); // the visualizer's start hook: nothing to show yet
    const auto markerLines = logSince(beforeMarker);
    EXPECT_EQ(countOf(markerLines, "Destroying children instances of Vorix_Vis"), 0);
    EXPECT_EQ(countOf(markerLines, "Instantiating new object"), 0);
    EXPECT_EQ(v.sceneObject().childCount(), 0);

    std::size_t before = engine->log().lines().size();
    ASSERT_TRUE(viewOnce(1));
    // The ten lines are compared in order. " 0.5" keeps the space that follows the colon in the
    // description, and the material line prints the base size 0.01, not the scaled one.
    EXPECT_EQ(slice(logSince(before), "Instantiating new object", 10),
              (std::vector<std::string>{
                  "Instantiating new object", "Get material properties", "PointMaterial", "Step000",
                  "extentX 0.2", " 0.5", "Material Scale Size set to: 0.5",
                  "PointMaterial (material)  Points/WorldSize (shader)    0.01",
                  "Starting animation", kDescription}));
    EXPECT_EQ(countOf(logSince(before), "Destroying children instances of Vorix_Vis"), 0);

    // After the end of the frame: the dataset instance, then the animation instance playing the
    // instance's time-step container.
    SceneObject& self = v.sceneObject();
    ASSERT_EQ(self.childCount(), 2);
    EXPECT_EQ(&self.child(0), v.getInstantiatedObj());
    EXPECT_EQ(self.child(1).getComponent<CustomAnimation>(), v.getAnimationScript());
    CustomAnimation& animation = *v.getAnimationScript();
    // The animation must play the container of the instance, not that of the template it was made
    // from, hence the comparison of addresses.
    EXPECT_EQ(animation.dataset.get(), &self.child(0).child(0));
    EXPECT_EQ(animation.NumberOfTimesteps, 3);
    EXPECT_TRUE(animation.animate);
    EXPECT_EQ(animation.fpsSlider.get(), &speedSlider());

    EXPECT_EQ(v.transform().localScale(), Vec3(0.2f));
    EXPECT_FLOAT_EQ(v.getMatPointSize(), kBasePointSize);
    // Base size times marker width times point scale: 0.01 * 0.2 * 0.5 = 0.001. The zoom is still
    // 1 here.
    EXPECT_FLOAT_EQ(pointSize(v), kBasePointSize * 0.2f * 0.5f);
    EXPECT_FLOAT_EQ(v.getPlyScale(), 0.5f);

    SceneObject* cuttingPlane = engine->scene().find("CuttingPlane");
    ASSERT_NE(cuttingPlane, nullptr);
    const auto clippings = v.getInstantiatedObj()->getComponentsInChildren<PlaneClipping>();
    // Without this check an empty list would let the loop below pass without testing anything. The
    // same holds for the animator list.
    ASSERT_FALSE(clippings.empty());
    for (PlaneClipping* clipping : clippings) {
        EXPECT_EQ(clipping->plane.get(), cuttingPlane);
    }
    const auto managements = v.getInstantiatedObj()->getComponentsInChildren<AnimatorManagement>();
    ASSERT_FALSE(managements.empty());
    for (AnimatorManagement* management : managements) {
        EXPECT_EQ(management->animationSpeed.get(), &speedSlider());
    }

    // A second dataset replaces both children and keeps the first dataset's point scale.
    before = engine->log().lines().size();
    ASSERT_TRUE(viewOnce(2));
    const auto second = logSince(before);
    // One line for each child that is removed: the dataset instance and the animation instance.
    EXPECT_EQ(countOf(second, "Destroying children instances of Vorix_Vis"), 2);
    // Compared with the first dataset, the lines with the point scale are missing between "extentX
    // 0.2" and the material line, because the scale is not read a second time.
    EXPECT_EQ(
        slice(second, "Destroying children instances of Vorix_Vis", 9),
        (std::vector<std::string>{
            "Destroying children instances of Vorix_Vis",
            "Destroying children instances of Vorix_Vis", "Instantiating new object",
            "Get material properties", "PointMaterial", "Step000", "extentX 0.2",
            "PointMaterial (material)  Points/WorldSize (shader)    0.01", "Starting animation"}));
    EXPECT_EQ(countOf(second, "Material Scale Size set to: 2"), 0);
    // Two children and not four: the old pair is gone by the time the load has ended.
    ASSERT_EQ(self.childCount(), 2);
    EXPECT_EQ(self.child(0).child(0).childCount(), 5);
    EXPECT_EQ(v.getAnimationScript()->NumberOfTimesteps, 5);
    EXPECT_FLOAT_EQ(v.getPlyScale(), 0.5f);
    // Still 0.01 * 0.2 * 0.5 = 0.001. With the 2 from the description of "wake" it would be 0.004.
    EXPECT_FLOAT_EQ(pointSize(v), kBasePointSize * 0.2f * 0.5f);
    EXPECT_TRUE(platformErrorsSince(beforeMarker).empty());
}

TEST_F(VisualizerTest, PinchZoomClampsAndOnlyTwoFingersZoom) {
    server.put("cavity", datasetBundle(3));
    server.put("cavity.json", kDescription);
    server.put("wake", datasetBundle(4));
    server.put("wake.json", kDescription);
    enterSimulations();
    Vorix_Visualizer& v = trackedMarker(0, 0.2f);
    ASSERT_TRUE(viewOnce(1));
    const float w = 0.2f;
    const float base = v.getMatPointSize();

    // One finger and three fingers moving apart change nothing.
    touches({{400, 900}});
    touches({{200, 900}});
    touches({{400, 900}, {600, 900}, {800, 900}});
    touches({{300, 900}, {600, 900}, {900, 900}});
    // Lifts the fingers, so that the first pinch below starts with a fresh touch.
    platform->input.setLiveTouches({});
    engine->runFrame();
    EXPECT_FLOAT_EQ(v.getZoomFactor(), 1.0f);
    EXPECT_FLOAT_EQ(scale(v), w);
    EXPECT_FLOAT_EQ(pointSize(v), base * w * 0.5f);

    struct Step {
        float from, to, zoom;
    };
    // Spreading by 100 pixels adds 1; the factor stops at 4 and at 0.25.
    const Step steps[] = {
        {200, 300, 2.0f},  {100, 300, 4.0f},  {100, 200, 4.0f},  {800, 500, 1.0f},
        {900, 100, 0.25f}, {300, 200, 0.25f}, {100, 150, 0.75f},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.from << " -> " << s.to);
        pinch(s.from, s.to);
        EXPECT_FLOAT_EQ(v.getZoomFactor(), s.zoom);
        EXPECT_FLOAT_EQ(scale(v), w * s.zoom);
        // The point size follows the zoom in step with the model's scale, so points grow along
        // with the distances between them.
        EXPECT_FLOAT_EQ(pointSize(v), base * s.zoom * w * 0.5f);
    }

    // A changed width estimate alone rescales nothing; a two-finger frame takes it.
    fakeAr.image(0).setExtentX(0.4f);
    engine->runFrames(3);
    EXPECT_FLOAT_EQ(scale(v), w * 0.75f);
    // The distance stays at 200, so the zoom remains 0.75. Only the new width comes in, and the
    // scale goes from 0.15 to 0.3.
    pinch(200, 200);
    EXPECT_FLOAT_EQ(scale(v), 0.4f * 0.75f);
    // Puts the old width back and runs two-finger frames to apply it, since the checks below count
    // on `w` again.
    fakeAr.image(0).setExtentX(w);
    pinch(200, 200);

    // Right after a new dataset the point size leaves the zoom out; the scale keeps it; the
    // first pinch frame brings it back.
    ASSERT_TRUE(viewOnce(2));
    EXPECT_FLOAT_EQ(v.getZoomFactor(), 0.75f);
    EXPECT_FLOAT_EQ(scale(v), w * 0.75f);
    EXPECT_FLOAT_EQ(v.getMatPointSize(), kBasePointSize);
    // 0.01 * 0.2 * 0.5 = 0.001 without the zoom. The two-finger frame below makes it 0.00075.
    EXPECT_FLOAT_EQ(pointSize(v), kBasePointSize * w * 0.5f);
    // Putting two fingers down is enough. They need not move for the point size to be written
    // again.
    touches({{400, 900}, {600, 900}});
    EXPECT_FLOAT_EQ(pointSize(v), kBasePointSize * 0.75f * w * 0.5f);
    platform->input.setLiveTouches({});
    engine->runFrame();
}

TEST_F(VisualizerTest, TwoMarkersZoomAtOnceEachWithItsOwnWidth) {
    server.put("cavity", datasetBundle(3));
    server.put("cavity.json", kDescription);
    enterSimulations();
    fakeAr.addImage(0, 0.2f, Pose{Vec3(-0.3f, 0, 0.5f)});
    fakeAr.addImage(1, 0.3f, Pose{Vec3(0.3f, 0, 0.5f)});
    // Only sets the state. The frame run by track() on the next line then reports both markers
    // together.
    fakeAr.setImageState(0, TrackingState::Tracking);
    track(1, TrackingState::Tracking);
    ASSERT_TRUE(viewOnce(1));
    Vorix_Visualizer& a = *visualizer(0);
    Vorix_Visualizer& b = *visualizer(1);
    EXPECT_FLOAT_EQ(scale(a), 0.2f);
    EXPECT_FLOAT_EQ(scale(b), 0.3f);

    // Spreading by 150 pixels adds 1.5 to the factor of 1 in both visualizers.
    pinch(200, 350);
    EXPECT_FLOAT_EQ(a.getZoomFactor(), 2.5f);
    EXPECT_FLOAT_EQ(b.getZoomFactor(), 2.5f);
    EXPECT_FLOAT_EQ(scale(a), 0.2f * 2.5f);
    EXPECT_FLOAT_EQ(scale(b), 0.3f * 2.5f);
    // Both instances share the bundle's point material: the visualizer that zooms last (the
    // second marker's, created after the first) leaves its value.
    EXPECT_EQ(a.getPLYMaterial(), b.getPLYMaterial());
    // The second marker's value is 0.01 * 2.5 * 0.3 * 0.5 = 0.00375. The first marker's width
    // would have given 0.0025.
    EXPECT_FLOAT_EQ(a.getPLYMaterial()->getFloat("_PointSize"),
                    b.getMatPointSize() * 2.5f * 0.3f * 0.5f);

    // A paused marker's visualizer does not zoom.
    track(0, TrackingState::Paused);
    // 100 pixels add 1 for the second marker alone, from 2.5 to 3.5. The first keeps its factor
    // and its scale.
    pinch(200, 300);
    EXPECT_FLOAT_EQ(a.getZoomFactor(), 2.5f);
    EXPECT_FLOAT_EQ(b.getZoomFactor(), 3.5f);
    EXPECT_FLOAT_EQ(scale(a), 0.2f * 2.5f);
}

TEST_F(VisualizerTest, AnUnreadablePointScaleEndsSetMaterialAndIsReadAgainNextTime) {
    server.put("bad", datasetBundle(3));
    // The inner quotes are part of the value, so the description holds a JSON string where a
    // number is expected.
    server.put("bad.json", descriptionWithScale("\"half\""));
    server.put("good", datasetBundle(4));
    server.put("good.json", descriptionWithScale("2"));
    enterSimulations();
    Vorix_Visualizer& v = trackedMarker(0, 0.2f);
    const std::size_t before = engine->log().lines().size();

    // Saved, so that a refilled dropdown would show the " ✓".
    ASSERT_TRUE(load(1, "downloadYesButton", "Loading from file successful"));
    engine->runFrame();
    const auto lines = logSince(before);
    // The error text quotes the value with its leading space and escapes the inner quotes. It
    // comes directly after the value, so the line "Material Scale Size set to" is never reached.
    EXPECT_EQ(slice(lines, "extentX 0.2", 3),
              (std::vector<std::string>{"extentX 0.2", " \"half\"",
                                        "The text \" \\\"half\\\"\" is not a number"}));
    EXPECT_EQ(countOf(lines, "Starting animation"), 0);
    // The instance stays, scaled, with its point size untouched and nothing connected.
    ASSERT_EQ(v.sceneObject().childCount(), 1);
    EXPECT_EQ(&v.sceneObject().child(0), v.getInstantiatedObj());
    EXPECT_FLOAT_EQ(scale(v), 0.2f);
    EXPECT_FLOAT_EQ(pointSize(v), kBasePointSize);
    EXPECT_EQ(v.getAnimationScript(), nullptr);
    // The lowest float marks a point scale that has not been read. It has to survive the failure,
    // because a stored value would be kept for the datasets that follow.
    EXPECT_EQ(v.getPlyScale(), std::numeric_limits<float>::lowest());
    for (PlaneClipping* c : v.getInstantiatedObj()->getComponentsInChildren<PlaneClipping>()) {
        EXPECT_FALSE(c->plane);
    }
    // The selection's wait ended there: the dropdown is free but was not refilled.
    EXPECT_TRUE(element<Dropdown>("dropdownObject").interactable);
    EXPECT_FALSE(active("UILoadingAnimation_Instance"));
    // "bad" is saved by now but shows no check mark, which proves that the refill did not take
    // place.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "bad", "good"}));

    // The next dataset reads its own description.
    const std::size_t second = engine->log().lines().size();
    ASSERT_TRUE(viewOnce(2));
    const auto next = logSince(second);
    EXPECT_EQ(
        slice(next, "extentX 0.2", 4),
        (std::vector<std::string>{"extentX 0.2", " 2", "Material Scale Size set to: 2",
                                  "PointMaterial (material)  Points/WorldSize (shader)    0.01"}));
    EXPECT_FLOAT_EQ(v.getPlyScale(), 2.0f);
    // 0.01 * 0.2 * 2 = 0.004, with the scale taken from the second description.
    EXPECT_FLOAT_EQ(pointSize(v), kBasePointSize * 0.2f * 2.0f);
    EXPECT_EQ(v.sceneObject().childCount(), 2);
    // This hand-over reaches its end and refills the list, so the check mark for the earlier save
    // appears now.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "bad \u2713", "good"}));
}

TEST_F(VisualizerTest, WithoutAPointScaleTheDefaultIsUsedSilently) {
    server.put("cavity", datasetBundle(3));
    server.put("cavity.json", "{\n    \"RGBPoints\": [\n        0.0,\n        1.0\n    ]\n}\n");
    enterSimulations();
    // The width is 0.25 and not 0.2 as elsewhere, because the default point scale is itself 0.2
    // and the two factors could not be told apart.
    Vorix_Visualizer& v = trackedMarker(0, 0.25f);
    const std::size_t before = engine->log().lines().size();
    ASSERT_TRUE(viewOnce(1));
    // The material line follows the width directly: neither a point scale nor an error is logged
    // in between.
    EXPECT_EQ(slice(logSince(before), "extentX 0.25", 2),
              (std::vector<std::string>{
                  "extentX 0.25", "PointMaterial (material)  Points/WorldSize (shader)    0.01"}));
    EXPECT_FLOAT_EQ(v.getPlyScale(), 0.2f);
    // 0.01 * 0.25 * 0.2 = 0.0005.
    EXPECT_FLOAT_EQ(pointSize(v), kBasePointSize * 0.25f * 0.2f);
}

TEST_F(VisualizerTest, ATimeStepContainerWithoutChildrenShowsNothingAndRaisesNoError) {
    server.put("empty", bundleWithoutTimeSteps());
    server.put("empty.json", kDescription);
    server.put("full", datasetBundle(3));
    server.put("full.json", kDescription);
    enterSimulations();
    Vorix_Visualizer& v = trackedMarker(0, 0.2f);
    const std::size_t before = engine->log().lines().size();

    ASSERT_TRUE(load(1, "downloadYesButton", "Loading from file successful"));
    // The zoom also has to cope with a dataset that has no time step and so no point material from
    // one.
    pinch(200, 300);
    // GoogleTest evaluates the streamed part only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(platformErrorsSince(before).empty()) << platformErrorsSince(before).front();
    ASSERT_NE(v.getInstantiatedObj(), nullptr);
    EXPECT_EQ(v.getInstantiatedObj()->child(0).childCount(), 0);
    EXPECT_TRUE(v.sceneObject().getComponentsInChildren<MeshRenderer>().empty());
    // The hand-over went through to its end: the dropdown was refilled.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "empty \u2713", "full"}));

    // The next dataset shows as usual.
    ASSERT_TRUE(viewOnce(2));
    EXPECT_EQ(v.sceneObject().childCount(), 2);
    EXPECT_EQ(v.getAnimationScript()->NumberOfTimesteps, 3);
    // The point size of a new dataset leaves the zoom out, so the pinch above does not show in
    // this value.
    EXPECT_FLOAT_EQ(pointSize(v), kBasePointSize * 0.2f * 0.5f);
    EXPECT_TRUE(platformErrorsSince(before).empty());
}

namespace {
// A hand-made dataset template: container "Steps" with one time step "Step000" that carries no
// renderer; the point material sits on a child "Points".
SceneObject& templateWithPointsBelowTheFirstStep(Scene& scene) {
    SceneObject& tmpl = scene.createTemplate("HandMade");
    SceneObject& step = tmpl.createChild("Steps").createChild("Step000");
    // The scene owns the material, and the renderer refers to it through a handle.
    auto& material = scene.addAsset(std::make_unique<Material>("ChildPoints"));
    material.setFloat("_PointSize", kBasePointSize);
    step.createChild("Points").addComponent<MeshRenderer>().sharedMaterial =
        Handle<Material>(material);
    // Not needed for the material. It gives the cutting-plane test below exactly one component to
    // look at.
    tmpl.addComponent<PlaneClipping>();
    return tmpl;
}
} // namespace

TEST_F(VisualizerTest, SetMaterialFallsBackToARendererBelowTheFirstTimeStep) {
    enterSimulations();
    Vorix_Visualizer& v = trackedMarker(0, 0.2f);
    engine->runFrame();
    // Hands the template over directly, without the catalogue, so no download or description is
    // involved. The results are checked at once, without running another frame.
    v.ChangeObject(Handle<SceneObject>(templateWithPointsBelowTheFirstStep(engine->scene())));
    ASSERT_NE(v.getPLYMaterial(), nullptr);
    EXPECT_EQ(v.getPLYMaterial()->name(), "ChildPoints");
    // No description: the default point scale.
    EXPECT_FLOAT_EQ(pointSize(v), kBasePointSize * 0.2f * 0.2f);
}

TEST_F(VisualizerTest, PlaneClippingGetsOnlyAnActiveCuttingPlane) {
    for (const bool planeActive : {true, false}) {
        SCOPED_TRACE(planeActive ? "active plane" : "inactive plane");
        enterSimulations();
        // The AR service outlives the scene and still holds image 0 in the second round, so that
        // round adds image 1.
        Vorix_Visualizer& v = trackedMarker(planeActive ? 0 : 1, 0.2f);
        engine->runFrame();
        // The pointer is taken before the plane may be switched off, and it must be set inactive
        // before ChangeObject, which is where the clipping components get their plane.
        SceneObject* plane = engine->scene().find("CuttingPlane");
        ASSERT_NE(plane, nullptr);
        plane->setActive(planeActive);
        v.ChangeObject(Handle<SceneObject>(templateWithPointsBelowTheFirstStep(engine->scene())));
        const auto clippings = v.getInstantiatedObj()->getComponentsInChildren<PlaneClipping>();
        ASSERT_EQ(clippings.size(), 1u);
        // With an inactive plane the component is still there, but its handle stays empty.
        EXPECT_EQ(clippings[0]->plane.get(), planeActive ? plane : nullptr);
    }
}
