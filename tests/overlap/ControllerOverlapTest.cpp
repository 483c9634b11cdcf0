/*
 * Drives a ControllerOverlap with simulated AR input and checks the objects it leaves in the
 * scene. A test sets the point cloud, tracking state, planes, camera pose or a key, runs a frame,
 * and then reads the controller's lists and the scene. Markers for the point cloud come and go
 * with the frames, while planes and feature points are drawn by direct calls. Destroyed objects
 * vanish only when a frame runs, so tests run one before they look. Each test builds its own
 * OverlapScene and shares no state with the others.
 */
#include "overlap/TouchRecognition.h"
#include "platform/assets/AssetBundle.h"
#include "platform/engine/ArAnchor.h"
#include "tests/overlap/OverlapScene.h"

#include <gtest/gtest.h>

using namespace flowlens;
using namespace flowlens::test;

namespace {

// Points on a slanted line: cloud(3) gives (0, 0, 2), (0.1, 0.05, 2) and (0.2, 0.1, 2). A longer
// cloud begins with the points of a shorter one, and another z moves them all.
std::vector<Vec3> cloud(int count, float z = 2.0f) {
    std::vector<Vec3> points;
    for (int k = 0; k < count; ++k) {
        points.emplace_back(0.1f * static_cast<float>(k), 0.05f * static_cast<float>(k), z);
    }
    return points;
}

// Plain pointers, so that two frames can be compared for the very same objects and not just for
// equal positions.
std::vector<SceneObject*> markers(const ControllerOverlap& controller) {
    std::vector<SceneObject*> out;
    for (const auto& h : controller.getPointCloud()) {
        out.push_back(h.get());
    }
    return out;
}

// Every entry is a live root marker on its point, unturned, at scale 0.02.
void expectMarkersOn(const ControllerOverlap& controller, const std::vector<Vec3>& points) {
    const auto& list = controller.getPointCloud();
    // Must hold before the loop indexes the list. A fatal failure leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(list.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        SceneObject* m = list[i].get();
        ASSERT_NE(m, nullptr) << "marker " << i;
        EXPECT_EQ(m->parent(), nullptr);
        expectNear(m->transform().position(), points[i]);
        expectNear(m->transform().localScale(), Vec3(0.02f), 1e-7f);
        EXPECT_TRUE(sameRotation(m->transform().rotation(), math::identity()));
    }
}

// Counts in the scene and not in the controller's list, so a marker dropped from the list but left
// in the scene is noticed.
int liveMarkerObjects(const Scene& scene) {
    int count = 0;
    for (int r = 0; r < scene.rootCount(); ++r) {
        count += scene.root(r).name() == "PointMarker" ? 1 : 0;
    }
    return count;
}

} // namespace

TEST(ControllerOverlap, StartShowsTheStatusKeepsTheScreenAwakeAndLogs) {
    OverlapScene s;
    s.engine.runFrame();
    EXPECT_EQ(s.statusText->text, "Searching for the marker");
    EXPECT_EQ(s.screen.sleepTimeout(), SleepTimeout::NeverSleep);
    EXPECT_EQ(s.engine.log().texts(), std::vector<std::string>{"start"});
    EXPECT_EQ(s.controller->getDropdownSelectionScript(), s.selection);
    EXPECT_NE(s.controller->getTouchRecognition(), nullptr);
    // The touch recognition belongs to the controller directly and is not a component on a scene
    // object.
    EXPECT_FALSE(s.controller->getTouchRecognition()->hasSceneObject());
}

TEST(ControllerOverlap, MarkersFollowThePointCloudByIndexAndAreReused) {
    OverlapScene s;
    struct Step {
        const char* what;
        std::vector<Vec3> points;
        // For each marker of this frame, the index of the previous frame's marker that it must
        // be (reused), or -1 for a new one.
        std::vector<int> reusedFrom;
    };
    std::vector<Vec3> moved = cloud(3, 5.0f);
    // The steps build on each other, as each starts with the markers left by the one before. After
    // the empty cloud nothing remains to reuse, so the single point needs a new marker.
    const Step steps[] = {
        {"three points", cloud(3), {-1, -1, -1}},
        {"same count, points moved", moved, {0, 1, 2}},
        {"grows to five", cloud(5), {0, 1, 2, -1, -1}},
        {"shrinks to two", cloud(2), {0, 1}},
        {"empty cloud", {}, {}},
        {"back to one", cloud(1), {-1}},
    };
    std::vector<SceneObject*> previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        s.ar.setPointCloud(step.points);
        s.engine.runFrame();
        expectMarkersOn(*s.controller, step.points);
        const auto now = markers(*s.controller);
        // Relies on reusedFrom having one entry for each point of its step.
        for (std::size_t i = 0; i < now.size(); ++i) {
            const int from = step.reusedFrom[i];
            if (from >= 0) {
                EXPECT_EQ(now[i], previous[static_cast<std::size_t>(from)]) << "marker " << i;
            } else {
                for (SceneObject* old : previous) {
                    EXPECT_NE(now[i], old) << "marker " << i << " should be new";
                }
            }
        }
        // Markers beyond the cloud are gone in the same frame.
        EXPECT_EQ(liveMarkerObjects(s.scene), static_cast<int>(step.points.size()));
        previous = now;
    }
}

TEST(ControllerOverlap, MarkersStayWhileTrackingIsLostAndGoOnceThePlacementIsSeen) {
    OverlapScene s;
    const auto first = cloud(4);
    s.ar.setPointCloud(first);
    s.engine.runFrame();
    const auto before = markers(*s.controller);

    // Lost tracking: neither moved nor removed, also when the scene leaves picking meanwhile.
    s.ar.setTracking(false);
    // A different cloud while tracking is lost: markers that followed it would now be two at z = 9
    // instead of four at z = 2.
    s.ar.setPointCloud(cloud(2, 9.0f));
    s.engine.runFrame();
    // Not the AR tracking switched off above: this flag of the visualizer is true while the user
    // is still picking and false once the dataset is placed.
    s.vis->tracking = false;
    s.engine.runFrame();
    expectMarkersOn(*s.controller, first);
    // The same objects, not new ones made at the old points.
    EXPECT_EQ(markers(*s.controller), before);

    // Tracking again while placed: every marker goes in that frame, the list is empty.
    s.ar.setTracking(true);
    s.engine.runFrame();
    EXPECT_TRUE(s.controller->getPointCloud().empty());
    EXPECT_EQ(liveMarkerObjects(s.scene), 0);
    // The cloud still holds two points, so this frame shows that no markers are made while the
    // dataset is placed.
    s.engine.runFrame();
    EXPECT_TRUE(s.controller->getPointCloud().empty());

    // Picking again: a full set of new markers in the next tracking frame.
    s.vis->tracking = true;
    s.engine.runFrame();
    // The cloud set while tracking was lost is still the current one, so the new markers stand on
    // its two points.
    expectMarkersOn(*s.controller, cloud(2, 9.0f));
}

TEST(ControllerOverlap, AMarkerDestroyedElsewhereIsMadeAgainAtItsPoint) {
    OverlapScene s;
    s.ar.setPointCloud(cloud(3));
    s.engine.runFrame();
    SceneObject* victim = markers(*s.controller)[1];
    s.scene.destroy(*victim);
    // The destruction is carried out in this frame, after the hooks; the next frame makes the
    // marker again.
    s.engine.runFrame();
    // The entry stays in the list with an empty handle, so the other markers keep their indices.
    EXPECT_FALSE(s.controller->getPointCloud()[1]);
    s.engine.runFrame();
    expectMarkersOn(*s.controller, cloud(3));
    // Three again, so the replacement neither leaves the old object behind nor adds one too many.
    EXPECT_EQ(liveMarkerObjects(s.scene), 3);
}

TEST(ControllerOverlap, BackKeyReleasesTheBundleAndReturnsToTheMenuAlsoWithoutTracking) {
    for (const bool tracking : {true, false}) {
        SCOPED_TRACE(tracking ? "tracking" : "not tracking");
        // Built inside the loop because the back key leaves the scene for "MainMenu".
        OverlapScene s;
        s.engine.runFrame();
        // Only the controller's rule: the visualizer's object is off (the catalogue's downloader
        // stays).
        s.scripts->setActive(false);
        const auto watch = s.watchBackKey();
        // An empty document is enough, as only the release of the bundle matters here.
        auto made = AssetBundle::create(gltf::GltfDocument{}, {});
        ASSERT_TRUE(made) << made.error();
        // The downloader takes over the bundle, which gives the controller something to release.
        s.downloader().objAsset = std::move(made).value();
        s.ar.setTracking(tracking);
        // Escape counts as the back key only with this capability. The next test leaves it unset
        // and the same key does nothing.
        s.input.setCapabilities({.backKey = true});
        s.input.setKey(Key::Escape, true);
        s.engine.runFrame();
        EXPECT_TRUE(watch->released);
        EXPECT_TRUE(watch->menuRequested);
        EXPECT_EQ(s.engine.scene().name(), "MainMenu");
    }
}

TEST(ControllerOverlap, EscapeOffAndroidDoesNothing) {
    OverlapScene s;
    s.engine.runFrame();
    s.input.setKey(Key::Escape, true);
    s.engine.runFrames(2);
    EXPECT_EQ(s.engine.scene().name(), "3DOverlap");
}

TEST(ControllerOverlap, PlanesAreDrawnOnAnchorsAndDeleteAllRemovesThem) {
    OverlapScene s;
    s.engine.runFrame();
    // Nothing to remove yet.
    s.controller->DestroyPlane();

    Pose centre;
    centre.position = Vec3(1.0f, -0.5f, 3.0f);
    centre.rotation = math::fromEuler(Vec3(0, 30, 0));
    // The two sides differ so that swapped axes would show: 2 and 0.5 must come out as scale (2,
    // 1, 0.5), with the height left at 1.
    FakeArPlane& plane = s.ar.addPlane(centre, 2.0f, 0.5f);
    s.controller->setPlanes({Handle<ArPlane>(plane)});
    const std::size_t mark = s.logSize();
    s.controller->colorPlanes();
    EXPECT_EQ(s.logSince(mark), std::vector<std::string>{"Plane set"});

    ASSERT_EQ(s.controller->getGameObjects().size(), 1u);
    SceneObject* primitive = s.controller->getGameObjects()[0].get();
    ASSERT_NE(primitive, nullptr);
    ASSERT_NE(primitive->parent(), nullptr);
    // The anchor sits on the parent and the drawn plane is its child, which is why position and
    // scale are compared in world terms.
    EXPECT_NE(primitive->parent()->getComponent<ArAnchor>(), nullptr);
    expectNear(primitive->transform().position(), centre.position);
    EXPECT_TRUE(sameRotation(primitive->transform().rotation(), centre.rotation));
    expectNear(primitive->transform().lossyScale(), Vec3(2.0f, 1.0f, 0.5f));

    ui::click(s.engine, *s.deleteAllButton);
    s.engine.runFrame();
    // The list keeps its entry after the deletion and only the handle becomes empty, so its size
    // does not tell how many planes are still drawn.
    ASSERT_EQ(s.controller->getGameObjects().size(), 1u);
    EXPECT_FALSE(s.controller->getGameObjects()[0]);
    // A second run finds only destroyed objects.
    s.controller->DestroyPlane();
    s.engine.runFrame();
    EXPECT_EQ(s.controller->getGameObjects().size(), 1u);
}

TEST(ControllerOverlap, FeaturePointsGetASphereEach) {
    OverlapScene s;
    s.engine.runFrame();
    Pose pose;
    pose.position = Vec3(0.0f, 1.0f, 2.0f);
    s.controller->setPoints({Handle<ArFeaturePoint>(s.ar.addFeaturePoint(pose))});
    s.controller->showPoints();
    // Fatal, because the first anchor is dereferenced on the next line.
    ASSERT_EQ(s.engine.anchors().objects().size(), 1u);
    SceneObject& anchor = *s.engine.anchors().objects()[0];
    ASSERT_EQ(anchor.childCount(), 1);
    EXPECT_EQ(anchor.child(0).name(), "Sphere");
    expectNear(anchor.child(0).transform().position(), pose.position);
}

TEST(ControllerOverlap, TouchToPlaneFindsNothingWithoutAPlaneUnderTheCorner) {
    OverlapScene s;
    s.engine.runFrame();
    EXPECT_FALSE(s.controller->TouchToPlane());
}

TEST(ControllerOverlap, TouchToPlaneReturnsThePlaneUnderTheScreenCorner) {
    OverlapScene s;
    // Looking straight down from 2 m: a small table under the screen centre, and a wide floor
    // that the ray through the corner (screen point 0, 0) meets.
    s.ar.setCameraPose(Pose{Vec3(0.0f, 2.0f, 0.0f), math::fromEuler(Vec3(90.0f, 0.0f, 0.0f))});
    FakeArPlane& table = s.ar.addPlane(Pose{Vec3(0.0f, 0.8f, 0.0f)}, 0.2f, 0.2f);
    FakeArPlane& floor = s.ar.addPlane(Pose{Vec3(0.0f)}, 20.0f, 20.0f);
    s.engine.runFrame();
    // A check of the setup: the table, 1.2 m below the camera, hides the floor at 2 m in the
    // centre. A controller that used the centre would return the table, so getting the floor
    // proves that it used the corner.
    const auto centre =
        s.ar.hitTestPlanes(s.camera->screenPointToRay(s.camera->pixelSize() * 0.5f));
    ASSERT_TRUE(centre);
    ASSERT_EQ(centre->trackable.get(), &table);
    const Handle<ArPlane> hit = s.controller->TouchToPlane();
    EXPECT_EQ(hit.get(), &floor);
}

TEST(ControllerOverlap, ACopyGetsATouchRecognitionOfItsOwn) {
    OverlapScene s;
    SceneObject& tmpl = s.scene.createTemplate("ControllerTemplate");
    ControllerOverlap& original = tmpl.addComponent<ControllerOverlap>();
    // The text lies outside the template, so the copy must refer to the same object instead of
    // getting one of its own.
    original.statusText = Handle<Text>(*s.statusText);
    SceneObject& copy = s.scene.instantiate(tmpl, nullptr);
    const auto* cloned = copy.getComponent<ControllerOverlap>();
    ASSERT_NE(cloned, nullptr);
    ASSERT_NE(cloned->getTouchRecognition(), nullptr);
    // Sharing one touch recognition would tie the copy to the state and the lifetime of the
    // original.
    EXPECT_NE(cloned->getTouchRecognition(), original.getTouchRecognition());
    EXPECT_EQ(cloned->statusText.get(), s.statusText);
}
