/*
 * Runs a simulated AR world inside an engine, frame by frame, and checks its tracking state,
 * markers, planes, anchors, point cloud, hit tests and camera picture. A test steers the world,
 * for instance with a new camera pose, then runs a frame and reads the outcome. The pose flows
 * from the world to the scene's main camera, through which the tests cast rays and project points.
 * Image reports cover one frame, so they have to be collected before the next one runs. In the
 * default room, marker and plane results first need frames up to the tracking start at half a
 * second.
 */
#include "SimulatedArFixture.h"

#include "platform/backends/simulated_ar/CameraPath.h"
#include "platform/core/Errors.h"
#include "platform/engine/ArAnchor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace flowlens;
using flowlens::test::SimulatedArFixture;

namespace {

// These three positions repeat values of the default room, so a change to that room has to be made
// here as well.
constexpr Vec3 kStart{0.0f, 0.35f, 0.5f};    // the default camera position
constexpr Vec3 kMarker0{0.0f, 0.0f, 0.0f};   // marker 0 lies here
constexpr Vec3 kMarker1{0.55f, 0.0f, 0.15f}; // marker 1, out of view at the start

// Compares by straight-line distance, not per component, with a strict limit. The default of 1e-4
// is fine enough to tell a point 1 mm above the table from one on it.
bool near(Vec3 a, Vec3 b, float eps = 1e-4f) {
    return glm::length(a - b) < eps;
}

} // namespace

TEST_F(SimulatedArFixture, DefaultRoomTracksMarkerZeroFromHalfASecond) {
    std::vector<std::string> reports;
    for (int frame = 1; frame <= 40; ++frame) {
        engine.runFrame();
        // The frame times are sums of steps and may end a rounding error short of 0.5, hence the
        // 1e-9 allowance.
        EXPECT_EQ(world.isTracking(), engine.timeExact() >= 0.5 - 1e-9) << "frame " << frame;
        for (const auto& r : updatedImages()) {
            // to_string rounds to six decimals and substr keeps four characters, so 0.5 gives
            // "0.500000" and then "0.50". A time a rounding error below one half gives the same
            // text.
            reports.push_back("t=" + std::to_string(engine.timeExact()).substr(0, 4) + " " + r);
        }
    }
    // Marker 1 is out of view; marker 0 is reported once, in the first tracking frame.
    EXPECT_EQ(reports, (std::vector<std::string>{"t=0.50 0:Tracking"}));
}

// The world overwrites the camera component during a frame: the 90 degrees set by hand become the
// room's 60, and the position and direction come from the world too.
TEST_F(SimulatedArFixture, MainCameraTakesTheWorldsPoseAndFieldOfView) {
    camera.fieldOfView = 90.0f;
    engine.runFrame();
    EXPECT_TRUE(near(camera.transform().position(), kStart));
    EXPECT_TRUE(near(camera.transform().forward(), glm::normalize(kMarker0 - kStart)));
    EXPECT_FLOAT_EQ(camera.fieldOfView, 60.0f);

    // The second argument is a point to look at, not a direction: from (1, 2, 3) towards (1, 2, 4)
    // is a view along +z.
    world.setCameraPose(Vec3(1, 2, 3), Vec3(1, 2, 4));
    engine.runFrame();
    EXPECT_TRUE(near(camera.transform().position(), Vec3(1, 2, 3)));
    EXPECT_TRUE(near(camera.transform().forward(), Vec3(0, 0, 1)));

    // Moving along its own forward axis and turning a quarter about world up.
    world.moveCamera(Vec3(0, 0, 1), 90.0f, 0.0f);
    // The step uses the direction held before the turn: (1, 2, 3) moves along +z to (1, 2, 4).
    // Turning first would move it along +x and end at (2, 2, 3).
    engine.runFrame();
    EXPECT_TRUE(near(camera.transform().position(), Vec3(1, 2, 4)));
    EXPECT_TRUE(near(camera.transform().forward(), Vec3(1, 0, 0)));

    // Gives up the pose set by hand, so the next frame takes the camera from the environment's
    // path again.
    world.followPath();
    engine.runFrame();
    EXPECT_TRUE(near(camera.transform().position(), kStart));
}

// A missing main camera must neither stop the world nor make it add one to the scene: the root
// count stays 0 after 40 frames, well past the tracking start.
TEST(SimulatedArWorldAlone, SceneWithoutCameraGetsNoObjects) {
    SimulatedArWorld world;
    Services services;
    services.ar = &world;
    Engine engine(services);
    Scene& scene = engine.createEmptyScene();
    engine.runFrames(40);
    EXPECT_EQ(scene.rootCount(), 0);
    // The world still tracks from its own camera pose.
    EXPECT_TRUE(world.isTracking());
    EXPECT_GT(world.pointCloudCount(), 0);
}

// The keyframes lie at 1 s and 3 s. Time 0 is before the first and gives its position, 9 s is past
// the last and gives that one, and 2 s is halfway, so x is 1.
TEST(CameraPathTest, InterpolatesPositionsAndHoldsTheEnds) {
    EnvironmentCamera cam;
    cam.path = {{1.0f, Vec3(0, 0, 0), Vec3(0, 0, 1)}, {3.0f, Vec3(2, 0, 0), Vec3(3, 0, 0)}};
    EXPECT_TRUE(near(CameraPath::poseAt(cam, 0.0).position, Vec3(0, 0, 0)));
    EXPECT_TRUE(near(CameraPath::poseAt(cam, 2.0).position, Vec3(1, 0, 0)));
    EXPECT_TRUE(near(CameraPath::poseAt(cam, 9.0).position, Vec3(2, 0, 0)));
    // Halfway between looking along +z and along +x.
    const Vec3 f = math::forward(CameraPath::poseAt(cam, 2.0).rotation);
    EXPECT_TRUE(near(f, glm::normalize(Vec3(1, 0, 1)), 1e-3f));
    // Looping repeats the span between the first and last keyframes, 3 - 1 = 2 s, so 4 s shows
    // what 2 s shows. Wrapping by the last time instead would turn 4 s into 1 s and give x = 0.
    cam.loop = true;
    EXPECT_TRUE(near(CameraPath::poseAt(cam, 4.0).position, Vec3(1, 0, 0)));
}

// The marker state machine, driven by a camera that looks at marker 0, away, back, and so on.
TEST_F(SimulatedArFixture, MarkerTransitionsFollowTheView) {
    // This stops in the very frame that starts tracking, so the first report of marker 0 can still
    // be read here. One more frame would leave the list empty.
    runUntilTracking();
    EXPECT_EQ(updatedImages(), (std::vector<std::string>{"0:Tracking"}));

    // One step runs its action, then a single frame. The expected state of marker 0 is given
    // separately because a marker that does not change is missing from the reports.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> reported;
        TrackingState state0;
    };
    // The target is captured by copy because the returned function runs after this call has ended,
    // when a reference to the parameter would dangle.
    auto look = [&](Vec3 target) { return [&, target] { world.setCameraPose(kStart, target); }; };
    // The steps form one sequence: each starts from the state the step before it left, so they
    // cannot be reordered or removed singly. A marker stopped in view has to leave the view before
    // it can track again, which the three steps after the stop show.
    const Step steps[] = {
        {"still in view: nothing changes", [] {}, {}, TrackingState::Tracking},
        {"look at marker 1: 0 pauses, 1 tracks",
         look(kMarker1),
         {"0:Paused", "1:Tracking"},
         TrackingState::Paused},
        {"back to marker 0", look(kMarker0), {"0:Tracking", "1:Paused"}, TrackingState::Tracking},
        {"stop while in view", [&] { world.stopMarker(0); }, {"0:Stopped"}, TrackingState::Stopped},
        {"still in view: stays stopped", [] {}, {}, TrackingState::Stopped},
        {"out of view: stays stopped, nothing reported",
         look(Vec3(0, 2, 3)),
         {},
         TrackingState::Stopped},
        {"seen again after leaving the view",
         look(kMarker0),
         {"0:Tracking"},
         TrackingState::Tracking},
        {"tracking off: paused",
         [&] { world.setTracking(false); },
         {"0:Paused"},
         TrackingState::Paused},
        {"tracking on again",
         [&] { world.setTracking(true); },
         {"0:Tracking"},
         TrackingState::Tracking},
        {"stopped while out of view",
         [&] {
             // The trailing parentheses run the look at once, so leaving the view and stopping
             // fall into the same frame. The marker is reported once, as Stopped and not as
             // Paused, and having been out of view already it tracks as soon as it is seen.
             look(Vec3(0, 2, 3))();
             world.stopMarker(0);
         },
         {"0:Stopped"},
         TrackingState::Stopped},
        {"seen again: tracks at once", look(kMarker0), {"0:Tracking"}, TrackingState::Tracking},
    };
    for (const Step& step : steps) {
        step.act();
        engine.runFrame();
        // The whole list is compared, so the order counts too: marker 0 comes before marker 1 when
        // both change in a frame.
        EXPECT_EQ(updatedImages(), step.reported) << step.what;
        EXPECT_EQ(world.image(0)->trackingState(), step.state0) << step.what;
        // The start time has passed by now, so the switch alone decides whether the world tracks.
        EXPECT_EQ(world.isTracking(), world.trackingEnabled()) << step.what;
    }
    // The room has no marker 7; an unknown index is answered with false.
    EXPECT_FALSE(world.stopMarker(7));
}

// The marker lies flat and faces up, so height and sideways distance set the angle. From (0, 0.05,
// -0.5) the view is atan(0.5 / 0.05), about 84 degrees, off its normal. The range limit lies
// between 2.9 m and 3.2 m.
TEST_F(SimulatedArFixture, MarkerMustFaceTheCameraAndBeNearEnough) {
    runUntilTracking();
    struct Case {
        const char* what;
        Vec3 position;
        bool seen;
    };
    // The 1 cm offset in z keeps the two overhead views from being exactly vertical, where world
    // up would no longer define which way the picture is turned.
    const Case cases[] = {
        {"from above at 60 cm", kStart, true},
        {"from below the table (its back)", Vec3(0, -0.3f, -0.3f), false},
        {"at a grazing angle (about 84 degrees)", Vec3(0, 0.05f, -0.5f), false},
        {"straight above at 2.9 m", Vec3(0, 2.9f, -0.01f), true},
        {"straight above at 3.2 m (beyond the distance)", Vec3(0, 3.2f, -0.01f), false},
    };
    for (const Case& c : cases) {
        world.setCameraPose(c.position, kMarker0);
        engine.runFrame();
        EXPECT_EQ(world.image(0)->trackingState() == TrackingState::Tracking, c.seen) << c.what;
    }
}

// An anchor has two duties per frame: it takes over its trackable's pose, and it switches its
// direct children when the tracking state changes.
TEST_F(SimulatedArFixture, AnchorsFollowTheirTrackableAndShowChildrenWhileTracking) {
    runUntilTracking();
    std::vector<Handle<ArImage>> images;
    world.getUpdatedImages(images);
    ASSERT_EQ(images.size(), 1u);
    SceneObject& anchor = engine.anchors().create(scene, images[0], images[0]->centerPose());
    EXPECT_EQ(anchor.name(), "Anchor");
    EXPECT_EQ(anchor.parent(), nullptr);
    ASSERT_NE(anchor.getComponent<ArAnchor>(), nullptr);
    SceneObject& child = anchor.createChild("visualizer");
    SceneObject& grandchild = child.createChild("model");
    // Switched off beforehand, so that a switch reaching deeper than the direct children would
    // show at the end.
    grandchild.setActive(false);

    // The anchor is kept on its trackable's pose every frame.
    anchor.transform().setPosition(Vec3(5, 5, 5));
    // The frame undoes the move to (5, 5, 5). The marker's centre pose is 1 mm above the table,
    // which the tolerance of near() tells apart from height 0.
    engine.runFrame();
    EXPECT_TRUE(near(anchor.transform().position(), Vec3(0, 0.001f, 0)));
    EXPECT_TRUE(child.activeSelf());

    world.setCameraPose(kStart, Vec3(0, 2, 3));
    engine.runFrame();
    EXPECT_EQ(anchor.getComponent<ArAnchor>()->state, TrackingState::Paused);
    EXPECT_FALSE(child.activeSelf());

    // Set only when the state changes: a child shown by someone meanwhile stays shown.
    child.setActive(true);
    engine.runFrame();
    EXPECT_TRUE(child.activeSelf());
    // Hidden by hand first; otherwise the child would already be active and its return would prove
    // nothing about the anchor.
    child.setActive(false);

    world.setCameraPose(kStart, kMarker0);
    engine.runFrame();
    EXPECT_TRUE(child.activeSelf());
    // Only direct children are switched.
    EXPECT_FALSE(grandchild.activeSelf());

    EXPECT_THROW(engine.anchors().create(scene, Handle<ArTrackable>(), Pose{}), NullReferenceError);
}

// Creating the anchor does not hide anything by itself. The child is attached later, so its state
// can only be settled in the following frame.
TEST_F(SimulatedArFixture, AnchorCreatedOnAPausedTrackableHidesItsChildrenNextFrame) {
    runUntilTracking();
    world.setTracking(false);
    engine.runFrame();
    std::vector<Handle<ArPlane>> planes;
    // Planes stay in this list while tracking is off, which lets a test get hold of a paused
    // trackable.
    world.getPlanes(planes);
    ASSERT_EQ(planes.size(), 2u);
    SceneObject& anchor = engine.anchors().create(scene, planes[0], planes[0]->centerPose());
    SceneObject& child = anchor.createChild("primitive");
    EXPECT_TRUE(child.activeSelf());
    engine.runFrame();
    EXPECT_FALSE(child.activeSelf());
}

TEST_F(SimulatedArFixture, PointCloudHoldsThePointsInViewInTheEnvironmentsOrder) {
    engine.runFrame();
    EXPECT_EQ(world.pointCloudCount(), 0) << "not tracking yet";
    runUntilTracking();

    const auto& all = world.environment().featurePoints;
    const int count = world.pointCloudCount();
    // Both bounds matter: some points must be in view, and fewer than the environment holds, or
    // the culling would not be exercised.
    ASSERT_GT(count, 10);
    EXPECT_LT(count, static_cast<int>(all.size()));
    // The search goes on behind the previous match, so a point out of order or listed twice runs
    // the cursor to the end. With a, b, c in the environment, a cloud of c, a fails at a. Points
    // are compared exactly, so the cloud must pass them on unchanged.
    std::size_t cursor = 0;
    for (int i = 0; i < count; ++i) {
        const Vec3 p = world.pointCloudPoint(i);
        const Vec3 v = camera.worldToViewportPoint(p);
        EXPECT_TRUE(v.x >= 0 && v.x <= 1 && v.y >= 0 && v.y <= 1 && v.z > 0) << "point " << i;
        EXPECT_LE(glm::length(p - kStart), 5.0f);
        // A subsequence of the environment's list.
        while (cursor < all.size() && all[cursor] != p) {
            ++cursor;
        }
        EXPECT_LT(cursor, all.size()) << "point " << i << " out of order";
        ++cursor;
    }
    EXPECT_THROW(world.pointCloudPoint(count), IndexError);
    EXPECT_THROW(world.pointCloudPoint(-1), IndexError);

    // The same view gives the same cloud.
    std::vector<Vec3> first;
    for (int i = 0; i < count; ++i) {
        first.push_back(world.pointCloudPoint(i));
    }
    engine.runFrame();
    // A fatal check, since the loop below reads by index and a smaller cloud would throw.
    ASSERT_EQ(world.pointCloudCount(), count);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(world.pointCloudPoint(i), first[static_cast<std::size_t>(i)]);
    }

    world.setCameraPose(kStart, kStart + Vec3(0, 1, 0.01f));
    engine.runFrame();
    EXPECT_EQ(world.pointCloudCount(), 0) << "looking at the ceiling";

    // The view goes back to one known to hold points, so an empty cloud can only come from
    // tracking being off.
    world.setCameraPose(kStart, kMarker0);
    world.setTracking(false);
    engine.runFrame();
    EXPECT_EQ(world.pointCloudCount(), 0) << "tracking off";
}

TEST_F(SimulatedArFixture, HitTestFindsTheNearestPlaneInsideItsPolygon) {
    engine.runFrame();
    EXPECT_FALSE(world.hitTestPlanes(camera.screenPointToRay(Vec2(540, 960))))
        << "not tracking yet";
    runUntilTracking();

    std::vector<Handle<ArPlane>> planes;
    world.getPlanes(planes);
    ASSERT_EQ(planes.size(), 2u);

    struct Case {
        const char* what;
        Vec2 screen;
        int plane; // -1: no hit
    };
    // Plane 0 is the table and plane 1 the floor, 0.75 m lower. Screen coordinates start at the
    // bottom left, and (540, 960) is the middle of the 1080 × 1920 screen. The floor's case
    // projects a world point to find its pixel, so it does not depend on the field of view.
    const Case cases[] = {
        {"screen centre: the table at the marker", Vec2(540, 960), 0},
        {"the floor beyond the table's far edge",
         Vec2(camera.worldToScreenPoint(Vec3(0, -0.75f, -2.6f))), 1},
        {"bottom left: the table", Vec2(10, 10), 0},
    };
    for (const Case& c : cases) {
        const auto hit = world.hitTestPlanes(camera.screenPointToRay(c.screen));
        // Has to be fatal because the next check dereferences the hit.
        ASSERT_TRUE(hit.has_value()) << c.what;
        EXPECT_EQ(hit->trackable, Handle<ArTrackable>(planes[static_cast<std::size_t>(c.plane)]))
            << c.what;
    }
    // The camera looks straight at marker 0, so the middle ray must meet the table at the origin.
    // Followed further it reaches floor height near z = -1.07, so the nearer surface has to win.
    const auto centre = world.hitTestPlanes(camera.screenPointToRay(Vec2(540, 960)));
    EXPECT_TRUE(near(centre->pose.position, kMarker0, 1e-3f));

    world.setCameraPose(kStart, kStart + Vec3(0, 1, 0.01f));
    engine.runFrame();
    EXPECT_FALSE(world.hitTestPlanes(camera.screenPointToRay(Vec2(540, 960))))
        << "looking at the ceiling";
}

TEST(SimulatedArWorldPolygon, HitOutsideAPlanesPolygonDoesNotCount) {
    // A triangle covering only the +x half of its extents, seen from straight above.
    const char* json = R"({
      "planes": [{"extents": [2, 2], "polygon": [[0, -1], [1, 1], [0, 1]]}],
      "camera": {"path": [{"position": [0, 1, 0], "lookAt": [0, 0, 0.001]}]},
      "tracking": {"start": 0}
    })";
    Result<SimulatedEnvironment> env = parseEnvironment(json, "test", ".");
    ASSERT_TRUE(env.ok()) << env.error();
    SimulatedArWorld world(std::move(env).value());
    Services services;
    services.ar = &world;
    Engine engine(services);
    Scene& scene = engine.createEmptyScene();
    Camera& camera = scene.createObject("Main Camera").addComponent<Camera>();
    // One frame is enough here because this environment sets its tracking start to 0.
    engine.runFrame();
    // At z = 0.5 the triangle spans x from 0 to (0.5 + 1) / 2 = 0.75. So x = 0.3 is inside and x =
    // -0.3 outside, though both lie within the 2 × 2 extents.
    const Vec3 inside = camera.worldToScreenPoint(Vec3(0.3f, 0, 0.5f));
    const Vec3 outside = camera.worldToScreenPoint(Vec3(-0.3f, 0, 0.5f));
    EXPECT_TRUE(world.hitTestPlanes(camera.screenPointToRay(Vec2(inside))));
    EXPECT_FALSE(world.hitTestPlanes(camera.screenPointToRay(Vec2(outside))));
}

// A scene switch brings a new main camera: the world starts a new session, so the new scene's
// components see the marker start being tracked.
TEST(SimulatedArWorldSession, NewSceneStartsANewSession) {
    SimulatedArWorld world;
    Screen screen;
    Services services;
    services.ar = &world;
    services.screen = &screen;
    Engine engine(services);
    auto withCamera = [](Scene& scene) {
        scene.createObject("Main Camera").addComponent<Camera>();
    };
    engine.registerScene("A", withCamera);
    engine.registerScene("B", withCamera);
    engine.loadSceneNow("A");
    engine.runFrames(60);
    ASSERT_TRUE(world.isTracking());
    world.setCameraPose(kStart, kMarker0);
    // The load is only requested here and carried out in the next frame, which is why that frame
    // is run before counting starts.
    engine.loadScene("B");
    engine.runFrame(); // the switch
    std::vector<std::string> reports;
    for (int i = 0; i < 40; ++i) {
        engine.runFrame();
        std::vector<Handle<ArImage>> images;
        world.getUpdatedImages(images);
        for (const auto& im : images) {
            reports.push_back(std::to_string(i) + ":" + std::to_string(im->databaseIndex()));
        }
        if (i == 0) {
            EXPECT_FALSE(world.isTracking()) << "the new session waits for its start time";
        }
    }
    // The marker is reported again although it was tracked in scene A, so its state was reset.
    // With frames of 1/60 s and a session clock at 0 for i = 0, the start at 0.5 s falls on i =
    // 30.
    EXPECT_EQ(reports, (std::vector<std::string>{"30:0"}));
    // The camera set by hand is kept across sessions.
    EXPECT_TRUE(near(world.cameraPose().position, kStart));
}

TEST_F(SimulatedArFixture, CameraImageIsRedrawnOnlyWhenTheCameraMoves) {
    engine.runFrame();
    const ArCameraImage first = world.cameraImage();
    ASSERT_EQ(first.width, 270);
    ASSERT_EQ(first.height, 480);
    ASSERT_EQ(first.format, CameraImageFormat::Rgba8);
    ASSERT_NE(first.planes[0].data, nullptr);
    ASSERT_EQ(first.planes[0].size, 270u * 480u * 4u);
    // The picture hands out a plain pointer, so the bytes are copied to keep the later comparison
    // independent of what happens to that memory when a new picture is drawn.
    const std::vector<unsigned char> before(first.planes[0].data,
                                            first.planes[0].data + first.planes[0].size);

    // The marker sits at the centre of the view: its pattern puts dark and light pixels there.
    int dark = 0;
    int light = 0;
    // A window of 40 × 40 pixels around the centre (135, 240) of the 270 × 480 picture. Of its
    // 1600 pixels, more than 50 have to be dark and more than 50 light, judged by the red byte.
    for (int y = 220; y < 260; ++y) {
        for (int x = 115; x < 155; ++x) {
            const unsigned char v = before[(static_cast<std::size_t>(y) * 270 + x) * 4];
            dark += v < 60;
            light += v > 180;
        }
    }
    EXPECT_GT(dark, 50);
    EXPECT_GT(light, 50);

    engine.runFrame();
    EXPECT_EQ(world.cameraImage().version, first.version) << "same pose, same picture";

    world.setCameraPose(kStart + Vec3(0.2f, 0, 0), kMarker1);
    engine.runFrame();
    const ArCameraImage moved = world.cameraImage();
    EXPECT_GT(moved.version, first.version);
    std::size_t differing = 0;
    // Steps from pixel to pixel and compares the red bytes. More than a tenth of the 129600
    // pixels, 12960, must differ, so a few changed edges would not pass for a new view.
    for (std::size_t i = 0; i < before.size(); i += 4) {
        differing += before[i] != moved.planes[0].data[i];
    }
    EXPECT_GT(differing, before.size() / 4 / 10);
}
