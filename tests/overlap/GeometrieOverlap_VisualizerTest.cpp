/*
 * Runs the visualizer in a small simulated scene, frame by frame, and checks what it places, logs
 * and restores. The usual order is one frame for start-up, load for a dataset, anchorAt for the
 * two points, then Visualize. Visualize derives position, direction and scale from the points, and
 * a task waits for the downloader's flag to clear before copying the dataset into the scene, so
 * that flag decides whether placement happens within the call or some frames later. Reset leads
 * back to picking. Each test, or each case of a loop, builds its own OverlapScene, so nothing
 * carries over between them.
 */
#include "platform/assets/AssetBundle.h"
#include "tests/overlap/OverlapScene.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace flowlens;
using namespace flowlens::test;

namespace {

using Vis = GeometrieOverlap_Visualizer;

// Seen from the origin and ignoring height, the ray through B reaches A's depth z = 4 at B + t * B
// with t = 1: x = 1 + 1 = 2 and z = 2 + 2 = 4. The expected positions and scales in many tests
// follow from these two points, so changing either one means working them out again.
const Vec3 kA(-1.0f, 0.0f, 4.0f);
const Vec3 kB(1.0f, 1.0f, 2.0f);

// Needs a log line equal to the whole text, not one that merely contains it. Tests that depend on
// order, or on what a single step logged, compare logSince with a mark instead.
bool logHas(OverlapScene& s, std::string_view line) {
    const auto texts = s.engine.log().texts();
    return std::find(texts.begin(), texts.end(), line) != texts.end();
}

// Counts root objects only, not children. A copy left behind next to its replacement gives 2,
// which a lookup of one placed object would not reveal.
int rootsNamed(const Scene& scene, const std::string& name) {
    int count = 0;
    for (int r = 0; r < scene.rootCount(); ++r) {
        count += scene.root(r).name() == name ? 1 : 0;
    }
    return count;
}

// The values come in as text so that a test controls the exact characters, for example "12.5" read
// under a different number format. PLYScale is fixed at 0.5, which gives the point size 0.007 *
// 0.5 = 0.0035 for a dataset of extent 1.
std::string orientationDescription(const std::string& x, const std::string& y,
                                   const std::string& z) {
    return std::string("{\n    \"PLYScale\": 0.5,\n    \"OverlayOrientation\": [\n        ") + x +
           ",\n        " + y + ",\n        " + z + "\n    ]\n}\n";
}

} // namespace

TEST(GeometrieOverlap_Visualizer, StartsPickingAndRemembersWhereTheScreenAnchorsWere) {
    OverlapScene s;
    EXPECT_TRUE(s.vis->tracking);
    s.engine.runFrame();
    EXPECT_TRUE(s.vis->tracking);
    EXPECT_EQ(s.vis->getSelection(), s.selection);
    const RectTransform& r1 = *s.d1->sceneObject().getComponent<RectTransform>();
    EXPECT_EQ(s.vis->getD1DefaultAnchor(), r1.localPosition());
    EXPECT_EQ(s.vis->getD2DefaultAnchor(),
              s.d2->sceneObject().getComponent<RectTransform>()->localPosition());
    EXPECT_EQ(s.vis->getRect(), r1.rect());
    // The lowest float stands for "no PLYScale read yet". Reading a description during placement
    // replaces it, with 0.5 in the next test.
    EXPECT_EQ(s.vis->getPlyScale(), std::numeric_limits<float>::lowest());
}

TEST(GeometrieOverlap_Visualizer, PlacesTheDatasetBetweenTheTwoPoints) {
    OverlapScene s;
    s.engine.runFrame();
    s.load(*s.dataset);
    s.anchorAt(kA, kB);
    // Must be read before Visualize, which overwrites the material's colour with all zeros.
    const Color markerColour = s.pointMat->color();
    const std::size_t mark = s.logSize();
    s.vis->Visualize();

    // The placement of the worked example: t = 1, P = (2, 0, 4).
    EXPECT_EQ(s.vis->getPoint(), Vec3(0.5f, 0.0f, 4.0f));
    // P - A = (2, 0, 4) - (-1, 0, 4) = (3, 0, 0). Its length 3 is the uniform scale, and the
    // position is the midpoint of A and P, in x: -1 + 3 / 2 = 0.5.
    EXPECT_EQ(s.vis->getRot(), Vec3(3.0f, 0.0f, 0.0f));
    EXPECT_EQ(s.vis->getScale(), Vec3(3.0f));

    // Placed before Visualize returns, since no load runs.
    EXPECT_EQ(s.logSince(mark),
              (std::vector<std::string>{"Waiting for downlaod", "Trying to place Object...",
                                        "Placing Object", "timesteps 3", "shapes size 3",
                                        "Reading Rotation adjustments...",
                                        "Get material properties", "extentX 1",
                                        "PointMaterial (material)  Custom/Points (shader)    "
                                        "0.05"}));
    SceneObject* data = s.placed();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->parent(), nullptr);
    expectNear(data->transform().position(), Vec3(0.5f, 0.0f, 4.0f));
    EXPECT_EQ(data->transform().localScale(), Vec3(3.0f));
    // The dataset's axes are the world's.
    EXPECT_TRUE(sameRotation(data->transform().rotation(), math::identity()));

    // Animation, animators, cut and point size.
    const auto* animation = data->getComponent<CustomAnimation>();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->dataset.get(), &data->child(0));
    EXPECT_EQ(animation->fpsSlider.get(), s.speedSlider);
    EXPECT_TRUE(animation->animate);
    const auto managers = data->getComponentsInChildren<AnimatorManagement>();
    ASSERT_EQ(managers.size(), 1u);
    EXPECT_EQ(managers[0]->animationSpeed.get(), s.speedSlider);
    const auto cuts = data->getComponentsInChildren<PlaneClipping>();
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0]->plane.get(), s.cuttingPlane);
    EXPECT_EQ(s.vis->PLYMaterial.get(), s.pointMaterial);
    // Extent in x, times 0.007, times the PLYScale from the description: 1 * 0.007 * 0.5 = 0.0035.
    EXPECT_FLOAT_EQ(s.pointMaterial->getFloat("_PointSize"), 1.0f * 0.007f * 0.5f);
    EXPECT_FLOAT_EQ(s.vis->getPlyScale(), 0.5f);

    // Out of picking: anchors hidden, marker colour cleared and saved, no load pending.
    EXPECT_FALSE(s.vis->tracking);
    EXPECT_FALSE(s.d1->sceneObject().activeSelf());
    EXPECT_FALSE(s.d2->sceneObject().activeSelf());
    EXPECT_EQ(s.pointMat->color(), (Color{0, 0, 0, 0}));
    EXPECT_EQ(s.vis->getC(), markerColour);
    EXPECT_FALSE(s.vis->getDownloading());
    // The dataset is already placed, yet its task still counts as running until later frames let
    // it finish. Those frames must not place a second copy, hence the pointer comparison after
    // them.
    EXPECT_EQ(s.vis->runningTaskCount(), 1);
    s.engine.runFrames(2);
    EXPECT_EQ(s.vis->runningTaskCount(), 0);
    EXPECT_EQ(s.placed(), data);
}

TEST(GeometrieOverlap_Visualizer, VisualizeNeedsBothScreenAnchorsAnchored) {
    // The number says which anchor stays set: 1 clears d1, 2 clears d2, and 0 clears d2 first and
    // then d1 as well.
    for (const int anchored : {0, 1, 2}) {
        SCOPED_TRACE(anchored);
        OverlapScene s;
        s.engine.runFrame();
        s.load(*s.dataset);
        s.anchorAt(kA, kB);
        (anchored == 1 ? s.d1 : s.d2)->setIsAnchored(false);
        if (anchored == 0) {
            s.d1->setIsAnchored(false);
        }
        const std::size_t mark = s.logSize();
        s.vis->Visualize();
        // This refusal is silent, unlike the degenerate placement in the next test, which logs a
        // line.
        EXPECT_TRUE(s.logSince(mark).empty());
        EXPECT_TRUE(s.vis->tracking);
        EXPECT_TRUE(s.d1->sceneObject().activeSelf());
        EXPECT_TRUE(s.d2->sceneObject().activeSelf());
        // The scale still has its initial zero, so the refusal comes before any placement value is
        // stored.
        EXPECT_EQ(s.vis->getScale(), Vec3(0.0f));
        EXPECT_EQ(s.placed(), nullptr);
        EXPECT_EQ(s.pointMat->color(), (Color{1.0f, 0.5f, 0.0f, 1.0f}));
    }
}

TEST(GeometrieOverlap_Visualizer, ADegeneratePlacementIsRefusedAndTheSceneStaysPicking) {
    struct Case {
        const char* what;
        Vec3 cameraEuler;
        Vec3 b;
    };
    // A camera looking straight up or down has no horizontal viewing direction. In the last case B
    // has depth 0 for an unturned camera, so B + t * B stays at z = 0 for every t and cannot reach
    // A's depth of 4.
    const Case cases[] = {
        {"camera looking straight down", Vec3(90.0f, 0.0f, 0.0f), kB},
        {"camera looking straight up", Vec3(-90.0f, 0.0f, 0.0f), kB},
        {"second point square to the view", Vec3(0.0f), Vec3(2.0f, 1.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverlapScene s;
        s.camera->transform().setRotation(math::fromEuler(c.cameraEuler));
        s.engine.runFrame();
        s.load(*s.dataset);
        s.anchorAt(kA, c.b);
        const std::size_t mark = s.logSize();
        s.vis->Visualize();
        // The refusal is the only line logged, so the wait for the downloader, which logs a line
        // of its own, was never started.
        EXPECT_EQ(s.logSince(mark),
                  std::vector<std::string>{std::string(Vis::kDegeneratePlacementLine)});
        EXPECT_TRUE(s.vis->tracking);
        EXPECT_TRUE(s.d1->IsAnchored());
        EXPECT_TRUE(s.d2->IsAnchored());
        EXPECT_TRUE(s.d1->sceneObject().activeSelf());
        EXPECT_TRUE(s.d2->sceneObject().activeSelf());
        EXPECT_EQ(s.vis->runningTaskCount(), 0);
        EXPECT_EQ(s.pointMat->color(), (Color{1.0f, 0.5f, 0.0f, 1.0f}));
        // One more frame, so that a placement merely put off until later would show up too.
        s.engine.runFrame();
        EXPECT_EQ(s.placed(), nullptr);
    }
}

TEST(GeometrieOverlap_Visualizer, WithoutATemplateNothingIsPlacedAndResetStillWorks) {
    OverlapScene s;
    s.engine.runFrame();
    // There is no load call before this one, so the placement finds no template to copy.
    s.anchorAt(kA, kB);
    const int rootsBefore = s.scene.rootCount();
    const std::size_t mark = s.logSize();
    s.vis->Visualize();
    EXPECT_EQ(s.logSince(mark),
              (std::vector<std::string>{"Waiting for downlaod", "Trying to place Object...",
                                        "Placing Object", std::string(Vis::kNoTemplateLine)}));
    s.engine.runFrames(2);
    EXPECT_EQ(s.placed(), nullptr);
    // Comparing the number of roots also catches a leftover object under some other name, which
    // placed() might not find.
    EXPECT_EQ(s.scene.rootCount(), rootsBefore);
    // Picking ends although nothing was placed, so Reset is needed to get back to it.
    EXPECT_FALSE(s.vis->tracking);

    s.vis->Reset();
    EXPECT_TRUE(s.vis->tracking);
    EXPECT_TRUE(s.d1->sceneObject().activeSelf());
    EXPECT_EQ(s.pointMat->color(), (Color{1.0f, 0.5f, 0.0f, 1.0f}));

    // A load that finishes without a template is treated alike.
    s.downloader().downloading = true;
    // The flag has to be set during at least one frame, because the visualizer notices a new load
    // only while frames run. The ten frames after clearing it give the wait time to test the flag
    // again.
    s.engine.runFrame();
    s.downloader().downloading = false;
    s.engine.runFrames(10);
    EXPECT_TRUE(logHas(s, Vis::kNoTemplateLine));
    EXPECT_EQ(s.placed(), nullptr);
    EXPECT_FALSE(s.vis->getDownloading());
}

TEST(GeometrieOverlap_Visualizer, ALoadEndingWhilePickingIsPlacedWithScaleZero) {
    OverlapScene s;
    s.engine.runFrame();
    s.downloader().downloading = true;
    std::size_t mark = s.logSize();
    s.engine.runFrame();
    EXPECT_EQ(s.logSince(mark),
              (std::vector<std::string>{"New Download Detected", "Waiting for downlaod"}));
    EXPECT_TRUE(s.vis->getDownloading());
    // However long the load takes, nothing may appear while the flag is set.
    s.engine.runFrames(20);
    EXPECT_EQ(s.placed(), nullptr);

    s.load(*s.dataset);
    s.engine.runFrames(7); // the wait tests the flag every 0.1 s
    SceneObject* early = s.placed();
    ASSERT_NE(early, nullptr);
    // Visualize has not run, so position and scale are still zero: the dataset exists in the scene
    // but has no visible size.
    expectNear(early->transform().position(), Vec3(0.0f));
    EXPECT_EQ(early->transform().localScale(), Vec3(0.0f));
    EXPECT_TRUE(s.vis->tracking);
    EXPECT_FALSE(s.vis->getDownloading());

    // A later Visualize replaces it with a visible, placed instance.
    s.anchorAt(kA, kB);
    s.vis->Visualize();
    // A destroyed object stays until the end of a frame, so the roots are counted only after one
    // has run.
    s.engine.runFrame();
    EXPECT_EQ(rootsNamed(s.scene, "Dataset"), 1);
    ASSERT_NE(s.placed(), nullptr);
    EXPECT_EQ(s.placed()->transform().localScale(), Vec3(3.0f));
}

TEST(GeometrieOverlap_Visualizer, ResetDuringALoadKeepsThePendingPlacement) {
    OverlapScene s;
    s.engine.runFrame();
    s.downloader().downloading = true;
    s.anchorAt(kA, kB);
    // With the flag set, Visualize stores the placement and ends picking, but the copy is left to
    // the waiting task.
    s.vis->Visualize();
    EXPECT_FALSE(s.vis->tracking);
    s.engine.runFrames(3);
    // Reset goes back to picking without stopping the wait or clearing the stored point and scale.
    // That is why the load still ends at (0.5, 0, 4) with scale 3 below.
    s.vis->Reset();
    EXPECT_TRUE(s.vis->tracking);
    EXPECT_TRUE(s.vis->getDownloading());
    s.engine.runFrames(3);
    EXPECT_EQ(s.placed(), nullptr);

    s.load(*s.dataset);
    s.engine.runFrames(7);
    SceneObject* data = s.placed();
    ASSERT_NE(data, nullptr);
    expectNear(data->transform().position(), Vec3(0.5f, 0.0f, 4.0f));
    EXPECT_EQ(data->transform().localScale(), Vec3(3.0f));
    // Placing the late dataset must not end the picking that Reset has just resumed.
    EXPECT_TRUE(s.vis->tracking);
}

TEST(GeometrieOverlap_Visualizer, TheOrientationCorrectionIsAddedToThePlacementsEulerAngles) {
    struct Case {
        const char* what;
        NumberFormat device;
        Vec3 cameraEuler;
        Vec3 a, b;
        std::string x, y, z;
        std::string logged;
        // The sum is taken axis by axis: in the second case the placement's (0, 90, 0) plus the
        // correction (-90, 0, 0) gives (-90, 90, 0).
        Vec3 expectedEuler;
    };
    const Case cases[] = {
        // Under "," decimals and "." groups, 12.5 reads 125.
        {"device format with decimal comma", NumberFormat::custom(",", "."), Vec3(0.0f), kA, kB,
         "-90", "0", "12.5", "(-90, 0, 125)", Vec3(-90.0f, 0.0f, 125.0f)},
        // Camera looking along +x: P − A points along −z, a quarter turn about y.
        {"placement turned about y", NumberFormat::invariant(), Vec3(0.0f, 90.0f, 0.0f),
         Vec3(4.0f, 0.0f, 1.0f), Vec3(2.0f, 1.0f, -1.0f), "-90", "0", "0", "(-90, 0, 0)",
         Vec3(-90.0f, 90.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverlapScene s(c.device);
        s.camera->transform().setRotation(math::fromEuler(c.cameraEuler));
        s.engine.runFrame();
        s.load(*s.dataset, orientationDescription(c.x, c.y, c.z));
        s.anchorAt(c.a, c.b);
        const std::size_t mark = s.logSize();
        s.vis->Visualize();
        const auto lines = s.logSince(mark);
        ASSERT_FALSE(lines.empty());
        // The vector read from the description is the last line logged. Checking it apart from the
        // rotation separates a misread number from a wrong sum.
        EXPECT_EQ(lines.back(), c.logged);
        ASSERT_NE(s.placed(), nullptr);
        // Compares rotations rather than angles, since different Euler triples can describe the
        // same rotation.
        EXPECT_TRUE(
            sameRotation(s.placed()->transform().rotation(), math::fromEuler(c.expectedEuler)))
            << "euler " << s.placed()->transform().eulerAngles().x << ", "
            << s.placed()->transform().eulerAngles().y << ", "
            << s.placed()->transform().eulerAngles().z;
        // The point size is set before the correction is applied.
        EXPECT_FLOAT_EQ(s.pointMaterial->getFloat("_PointSize"), 0.007f * 0.5f);
    }
}

TEST(GeometrieOverlap_Visualizer, AnUnreadableDescriptionEndsThePlacementPartWay) {
    struct Case {
        const char* what;
        std::string description;
        // PLYScale is read before the orientation. If it fails, the material keeps its size of
        // 0.05; if only the orientation fails, the size is already 0.007 * 2 = 0.014.
        bool pointSizeSet;
    };
    // The second description stops after one of the three value lines. The third has three lines,
    // but the middle one is a bracket instead of a number.
    const Case cases[] = {
        {"PLYScale in quotes", "\"PLYScale\": \"big\",\n\"OverlayOrientation\": [\n10,\n0,\n0\n]\n",
         false},
        {"orientation without its three lines", "\"PLYScale\": 2,\n\"OverlayOrientation\": [\n10,",
         true},
        {"orientation value not a number",
         "\"PLYScale\": 2,\n\"OverlayOrientation\": [\n10,\n]\n0\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverlapScene s;
        s.engine.runFrame();
        s.load(*s.dataset, c.description);
        s.anchorAt(kA, kB);
        s.vis->Visualize();
        ASSERT_NE(s.placed(), nullptr);
        // Placed, scaled and animated, never turned by the correction.
        EXPECT_EQ(s.placed()->transform().localScale(), Vec3(3.0f));
        EXPECT_NE(s.placed()->getComponent<CustomAnimation>(), nullptr);
        EXPECT_TRUE(sameRotation(s.placed()->transform().rotation(), math::identity()));
        EXPECT_FLOAT_EQ(s.pointMaterial->getFloat("_PointSize"),
                        c.pointSizeSet ? 0.007f * 2.0f : 0.05f);
        EXPECT_FALSE(s.vis->getDownloading());
        // The failed reading ends the task at once, whereas after a successful placement it is
        // still counted when Visualize returns.
        EXPECT_EQ(s.vis->runningTaskCount(), 0);
        // Later loads are placed as usual.
        s.downloader().downloading = true;
        s.engine.runFrame();
        s.load(*s.dataset);
        s.engine.runFrames(7);
        ASSERT_NE(s.placed(), nullptr);
        EXPECT_FLOAT_EQ(s.pointMaterial->getFloat("_PointSize"), 0.007f * 0.5f);
    }
}

TEST(GeometrieOverlap_Visualizer, AFirstTimeStepWithoutRendererGetsNoPointSize) {
    OverlapScene s;
    SceneObject& bare = s.scene.createTemplate("Bare");
    // Keeps the expected nesting, with a data object as child 0 and a first time step below it,
    // but gives that step no renderer to take a material from.
    bare.createChild("Data").createChild("t0");
    s.engine.runFrame();
    s.load(bare, orientationDescription("0", "45", "0"));
    s.anchorAt(kA, kB);
    s.vis->Visualize();
    EXPECT_TRUE(logHas(s, Vis::kNoPointMaterialLine));
    ASSERT_NE(s.placed(), nullptr);
    EXPECT_FALSE(s.vis->PLYMaterial);
    // Only the point size is skipped. The correction of 45 degrees about y is still added to the
    // placement's 0.
    EXPECT_TRUE(
        sameRotation(s.placed()->transform().rotation(), math::fromEuler(Vec3(0.0f, 45.0f, 0.0f))));
}

TEST(GeometrieOverlap_Visualizer, ResetRestoresTheMarkerColourSavedByTheFirstVisualize) {
    const Color original{1.0f, 0.5f, 0.0f, 1.0f};
    struct Case {
        const char* what;
        int visualizeCalls;
    };
    // With no Visualize there is no saved colour, and Reset must leave the material alone. With
    // two, the second call finds the colour already zeroed; saving it again would make Reset
    // restore the zeros instead of the original.
    for (const Case& c : {Case{"Reset before any Visualize", 0}, Case{"one Visualize", 1},
                          Case{"two Visualize without Reset", 2}}) {
        SCOPED_TRACE(c.what);
        OverlapScene s;
        s.engine.runFrame();
        s.load(*s.dataset);
        s.anchorAt(kA, kB);
        for (int k = 0; k < c.visualizeCalls; ++k) {
            s.vis->Visualize();
            s.engine.runFrame();
        }
        s.vis->Reset();
        EXPECT_EQ(s.pointMat->color(), original);
        // Another round saves and restores again.
        s.anchorAt(kA, kB);
        s.vis->Visualize();
        EXPECT_EQ(s.pointMat->color(), (Color{0, 0, 0, 0}));
        s.vis->Reset();
        EXPECT_EQ(s.pointMat->color(), original);
    }
}

TEST(GeometrieOverlap_Visualizer, ResetReturnsToPickingWithTheAnchorsWhereTheySceneStarted) {
    OverlapScene s;
    s.ar.setPointCloud({Vec3(0.0f, 0.0f, 3.0f), Vec3(0.5f, 0.0f, 3.0f)});
    s.engine.runFrame();
    s.load(*s.dataset);
    RectTransform& r1 = *s.d1->sceneObject().getComponent<RectTransform>();
    const Vec3 home = r1.localPosition();
    // One anchor goes through a full drag and the other is set by calling Snapper directly, so
    // Reset is checked against both ways of anchoring.
    ui::beginDrag(s.engine, s.d1->sceneObject(), Vec2(0.0f));
    ui::drag(s.engine, s.d1->sceneObject(), Vec2(0.0f), Vec2(40.0f, 25.0f));
    ui::endDrag(s.engine, s.d1->sceneObject(), Vec2(0.0f));
    s.engine.runFrame();
    ASSERT_TRUE(s.d1->IsAnchored());
    s.d2->Snapper(Vec3(0.0f), Vec3(0.5f, 0.0f, 3.0f));
    ASSERT_TRUE(s.d2->IsAnchored());

    s.vis->Visualize();
    s.engine.runFrame();
    // Outside picking the controller reports no points, although the AR source keeps its two: they
    // return after Reset without being set again.
    EXPECT_TRUE(s.controller->getPointCloud().empty());
    ASSERT_NE(s.placed(), nullptr);

    s.vis->Reset();
    // Reset needs a frame to take full effect: the destroyed dataset leaves the scene and the
    // point cloud is read again.
    s.engine.runFrame();
    EXPECT_TRUE(s.vis->tracking);
    EXPECT_TRUE(s.d1->sceneObject().activeSelf());
    EXPECT_TRUE(s.d2->sceneObject().activeSelf());
    expectNear(r1.localPosition(), home, 1e-3f);
    EXPECT_FALSE(s.d1->IsAnchored());
    EXPECT_FALSE(s.d2->IsAnchored());
    EXPECT_EQ(s.placed(), nullptr);
    EXPECT_EQ(rootsNamed(s.scene, "Dataset"), 0);
    // The point markers are back in that tracking frame.
    EXPECT_EQ(s.controller->getPointCloud().size(), 2u);
}

TEST(GeometrieOverlap_Visualizer, BackKeyHeldReleasesTheBundleAndReturnsToTheMenu) {
    OverlapScene s;
    // Only the visualizer's rule: the controller's object is off.
    s.controllerObject->setActive(false);
    s.engine.runFrame();
    // Set up before the frame with the key press, since the release and the menu request both
    // happen during that frame.
    const auto watch = s.watchBackKey();
    // An empty document is enough, because the test looks at the bundle's release and not at its
    // content.
    auto made = AssetBundle::create(gltf::GltfDocument{}, {});
    ASSERT_TRUE(made) << made.error();
    s.downloader().objAsset = std::move(made).value();
    s.input.setCapabilities({.backKey = true});
    s.input.setKey(Key::Escape, true);
    s.engine.runFrame();
    EXPECT_TRUE(watch->released);
    EXPECT_TRUE(watch->menuRequested);
    EXPECT_EQ(s.engine.scene().name(), "MainMenu");
}

TEST(GeometrieOverlap_Visualizer, CuttingPlaneButtonSwapsTheCanvases) {
    OverlapScene s;
    s.engine.runFrame();
    s.vis->cuttingPlaneButton();
    EXPECT_FALSE(s.mainCanvas->activeSelf());
    EXPECT_TRUE(s.cuttingPlaneCanvas->activeSelf());
}

TEST(GeometrieOverlap_Visualizer, TheScaleIsTheDistanceFromAToPNotToB) {
    // B lies twice as deep as A: P, on A's depth, is much nearer to A than B is.
    OverlapScene s;
    s.engine.runFrame();
    s.load(*s.dataset);
    s.anchorAt(kA, Vec3(1.0f, 0.0f, 8.0f));
    s.vis->Visualize();
    // t = -0.5, P = (0.5, 0, 4): |A - P| = 1.5 while |A - B| = sqrt(20).
    EXPECT_EQ(s.vis->getPoint(), Vec3(-0.25f, 0.0f, 4.0f));
    // P - A = (0.5, 0, 4) - (-1, 0, 4) = (1.5, 0, 0), and half of it added to A gives the position
    // x = -1 + 0.75 = -0.25.
    EXPECT_EQ(s.vis->getRot(), Vec3(1.5f, 0.0f, 0.0f));
    EXPECT_EQ(s.vis->getScale(), Vec3(1.5f));
    ASSERT_NE(s.placed(), nullptr);
    EXPECT_EQ(s.placed()->transform().localScale(), Vec3(1.5f));
}

TEST(GeometrieOverlap_Visualizer, TheBackKeyActsWhileHeldNotOnlyInTheFrameItWentDown) {
    OverlapScene s;
    s.controllerObject->setActive(false);
    s.engine.runFrame();
    // The key goes down off Android (nothing happens), and is still held once the app runs on
    // Android: no frame of that run sees it go down, the held key alone counts.
    s.input.setKey(Key::Escape, true);
    s.engine.runFrame();
    // The key is down, but without the backKey capability no scene change is requested.
    EXPECT_EQ(s.engine.requestedScene(), std::nullopt);
    const auto watch = s.watchBackKey();
    s.input.setCapabilities({.backKey = true});
    s.engine.runFrame();
    // Confirms that this frame does not count as the press itself, so the menu request below can
    // only come from the key being held.
    EXPECT_FALSE(s.input.keyDown(Key::Escape));
    EXPECT_TRUE(watch->menuRequested);
}

TEST(GeometrieOverlap_Visualizer, PlaneClippingGetsOnlyAnActiveCuttingPlane) {
    struct Case {
        const char* what;
        bool planeActive;
    };
    for (const Case c : {Case{"active plane", true}, Case{"inactive plane", false}}) {
        SCOPED_TRACE(c.what);
        OverlapScene s;
        s.engine.runFrame();
        // Switched after the first frame, so the result also shows that the plane is looked up
        // during placement and not remembered from start-up.
        s.cuttingPlane->setActive(c.planeActive);
        s.load(*s.dataset);
        s.anchorAt(kA, kB);
        s.vis->Visualize();
        ASSERT_NE(s.placed(), nullptr);
        const auto cuts = s.placed()->getComponentsInChildren<PlaneClipping>();
        ASSERT_EQ(cuts.size(), 1u);
        // A search by name finds active objects only.
        EXPECT_EQ(cuts[0]->plane.get(), c.planeActive ? s.cuttingPlane : nullptr);
    }
}

namespace {
// A dataset placed between A and B, as the first load and Visualize leave it.
const SceneObject* placeADataset(OverlapScene& s) {
    s.engine.runFrame();
    s.load(*s.dataset);
    s.anchorAt(kA, kB);
    s.vis->Visualize();
    // Lets the finished task run out, so that the caller starts with no wait pending.
    s.engine.runFrames(3);
    // Callers use the pointer only to tell whether the same instance is still shown, and do not
    // read through it after a replacement.
    return s.placed();
}
} // namespace

TEST(GeometrieOverlap_Visualizer, OneLoadIsWaitedForOnceAndPlacedOnce) {
    OverlapScene s;
    const SceneObject* before = placeADataset(s);
    ASSERT_NE(before, nullptr);

    // A load that takes 30 frames: one wait, however many frames see the flag set.
    const std::size_t mark = s.logSize();
    s.downloader().downloading = true;
    // The flag is seen set in every one of these frames, but only the first may start a wait; the
    // later ones find it already running.
    s.engine.runFrames(30);
    s.load(*s.dataset);
    s.engine.runFrames(10);
    const auto lines = s.logSince(mark);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "New Download Detected"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Waiting for downlaod"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Placing Object"), 1);
    EXPECT_EQ(rootsNamed(s.scene, "Dataset"), 1);
    EXPECT_NE(s.placed(), before);
}

TEST(GeometrieOverlap_Visualizer, ASaveRefusedBeforeItBeganLeavesThePlacedDatasetAsItWas) {
    OverlapScene s;
    const SceneObject* before = placeADataset(s);
    ASSERT_NE(before, nullptr);

    // The selection sets the flag for the prompt; "Save on device" is refused at once.
    s.downloader().downloading = true;
    s.engine.runFrames(5);
    // The refusal and the cleared flag are both set before the next frame, so the wait meets them
    // together and can tell a refused load from a finished one.
    s.downloader().refusal = "Another flowlens is using the data folder";
    s.downloader().downloading = false;
    const std::size_t mark = s.logSize();
    s.engine.runFrames(10);
    EXPECT_EQ(s.placed(), before) << "the shown dataset is neither destroyed nor placed again";
    const auto lines = s.logSince(mark);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Placing Object"), 0);
    EXPECT_FALSE(s.vis->getDownloading());

    // A placement asked for meanwhile still happens, and the next load is placed as usual.
    s.downloader().downloading = true;
    s.engine.runFrame();
    // Asks for a placement while the wait is running. Once the flag clears, this request leads to
    // a new copy, where the refusal above left the old one standing.
    s.vis->Visualize();
    s.downloader().downloading = false;
    s.engine.runFrames(10);
    EXPECT_NE(s.placed(), before);
    EXPECT_EQ(rootsNamed(s.scene, "Dataset"), 1);
}
